// The R side of hapfreq: a genotype matrix in, the estimate out as plain R
// vectors. Everything here runs on the R thread; the library calls its
// callbacks on that same thread, so calling back into R from them is safe.
// Nothing is printed: progress goes to the caller's R function, warnings
// and failures are handed back for the R code to raise as conditions.
#include <Rcpp.h>
#include <R_ext/Utils.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <hapfreq/association.hpp>
#include <hapfreq/hapfreq.hpp>
#include <hapfreq/locus_statistics.hpp>
#include <hapfreq/outputs.hpp>
#include <hapfreq/regression.hpp>

namespace {

// Turns R vectors into the library's types, runs one analysis per exported function, and copies
// the outcome into R lists. An exported function makes a SessionCall and works inside its run(),
// so that a library error comes back as a list instead of an exception. The usual path there is
// genotypesFrom, settingsFrom, the library call with the session's callbacks, then the result
// list; the Hardy–Weinberg test takes options of its own instead of settings. Warnings gather in
// the SessionCall while the library runs, so they may be read only after it has returned.
void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// R_CheckUserInterrupt leaves its caller by a long jump when the user has
// pressed Ctrl-C. Run under R_ToplevelExec the jump ends at that call, so no
// frame of the estimation is skipped: the library is told to stop, unwinds
// by its own exception, and the interrupt is raised once it has.
bool interruptPending() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

// Gathers the pieces R passes separately into one matrix description and lets the library build
// the genotypes from it. Called inside run(), so that a hapfreq::Error thrown for bad input
// reaches R as a condition class.
hapfreq::Genotypes genotypesFrom(const Rcpp::IntegerVector& alleles, int individuals, int loci,
                                 const Rcpp::CharacterVector& locusNames, const Rcpp::List& alleleLabels,
                                 const Rcpp::IntegerVector& alleleCounts) {
  // A vector of this function's own, alive until fromMatrix has returned, so the matrix never
  // depends on R's memory.
  const std::vector<int> values(alleles.begin(), alleles.end());
  hapfreq::GenotypeMatrix matrix;
  matrix.alleles = values;
  matrix.individuals = individuals;
  matrix.loci = loci;
  for (const auto& name : locusNames) matrix.locusNames.emplace_back(Rcpp::as<std::string>(name));
  // The R list has one character vector per entry, and the order is kept: entry l of the list
  // becomes entry l of alleleLabels.
  for (R_xlen_t l = 0; l < alleleLabels.size(); ++l) {
    matrix.alleleLabels.push_back(Rcpp::as<std::vector<std::string>>(alleleLabels[l]));
  }
  matrix.alleleCounts.assign(alleleCounts.begin(), alleleCounts.end());
  return hapfreq::Genotypes::fromMatrix(matrix);
}

// Starts from the preset or the defaults and lays the caller's options over it, so an option named
// by the caller changes the preset's value and the rest of the preset stands. Names and values are
// parallel: values[k] belongs to names[k].
hapfreq::Settings settingsFrom(bool best, const Rcpp::CharacterVector& names, const Rcpp::CharacterVector& values) {
  hapfreq::Settings settings = best ? hapfreq::Settings::best() : hapfreq::Settings{};
  for (R_xlen_t k = 0; k < names.size(); ++k) {
    settings.set(Rcpp::as<std::string>(names[k]), Rcpp::as<std::string>(values[k]));
  }
  // Checked once, after the last option, so that the settings are judged as a whole and the order
  // in which the options were given does not make a passing state fail halfway.
  settings.validate();
  return settings;
}

// Adapts the library's writers, which push text to a sink, to a function that returns a string.
// The writer may call the sink many times; the pieces are joined in call order with nothing
// between them. The sink refers to the local text, so a writer must not keep it after returning.
std::string textOf(const std::function<void(const hapfreq::TextSink&)>& write) {
  std::string text;
  write([&](std::string_view piece) { text.append(piece); });
  return text;
}

// Every individual's pairs in list order, with the individual (from 1) and
// both haplotypes (rows from 1) of each.
Rcpp::List allPairs(const hapfreq::Result& result) {
  // Four parallel vectors, one entry per pair. If the first individual has two pairs and the
  // second has one, individual reads 1, 1, 2. An individual without pairs adds no entry, so the
  // length cannot be taken as the number of individuals.
  std::vector<int> individual, first, second;
  std::vector<double> share;
  for (int i = 0; i < result.individuals(); ++i) {
    for (const hapfreq::HaplotypePair& p : result.pairs(static_cast<std::size_t>(i))) {
      individual.push_back(i + 1);
      // The library counts haplotypes from 0; adding 1 gives the row of the labels matrix that
      // haplotypesOf fills, so index 0 becomes row 1.
      first.push_back(static_cast<int>(p.first) + 1);
      second.push_back(static_cast<int>(p.second) + 1);
      share.push_back(p.share);
    }
  }
  return Rcpp::List::create(Rcpp::Named("individual") = individual, Rcpp::Named("first") = first,
                            Rcpp::Named("second") = second, Rcpp::Named("share") = share);
}

// Writes haplotype h to row h of the labels and to entry h of the frequencies, in the library's
// order. The haplotype numbers in allPairs point into these rows, so sorting or filtering here
// would break that link.
Rcpp::List haplotypesOf(const hapfreq::Result& result) {
  const std::size_t count = result.haplotypeCount();
  const int loci = result.genotypes().loci();
  Rcpp::CharacterMatrix labels(static_cast<int>(count), loci);
  Rcpp::NumericVector frequency(static_cast<R_xlen_t>(count));
  for (std::size_t h = 0; h < count; ++h) {
    const std::vector<std::string> row = result.alleleLabels(h);
    for (int l = 0; l < loci; ++l) labels(static_cast<int>(h), l) = row[static_cast<std::size_t>(l)];
    frequency[static_cast<R_xlen_t>(h)] = result.frequency(h);
  }
  return Rcpp::List::create(Rcpp::Named("labels") = labels, Rcpp::Named("frequency") = frequency);
}

// Builds the list shared by the estimate and the phasing under given frequencies. The names and
// values are the options as the caller wrote them and serve only as context for the summary text;
// minShare bears only on the pair table's text, while the pairs entry holds every pair whatever
// its share.
Rcpp::List resultOf(const hapfreq::Result& result, const std::vector<std::string>& warnings,
                    const Rcpp::CharacterVector& names, const Rcpp::CharacterVector& values, double minShare,
                    bool tables) {
  // One flag per individual of the input, used or not, so the vector lines up with the rows of the
  // genotype matrix.
  Rcpp::LogicalVector used(result.individuals());
  for (int i = 0; i < result.individuals(); ++i) used[i] = result.used(static_cast<std::size_t>(i));
  hapfreq::SummaryContext context;
  for (R_xlen_t k = 0; k < names.size(); ++k) {
    context.settings.emplace_back(Rcpp::as<std::string>(names[k]), Rcpp::as<std::string>(values[k]));
  }
  const hapfreq::RunStatistics& stats = result.statistics();
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("haplotypes") = haplotypesOf(result), Rcpp::Named("pairs") = allPairs(result),
      Rcpp::Named("used") = used, Rcpp::Named("lnlike") = result.logLikelihood(),
      Rcpp::Named("final_em") = stats.finalEm, Rcpp::Named("final_iterations") = stats.finalIterations,
      Rcpp::Named("em_capped") = static_cast<double>(stats.emCapped),
      Rcpp::Named("max_iterations") = result.settings().finalMaxIterations, Rcpp::Named("warnings") = warnings);
  // The program's tables and summary as text, for the data frames of
  // hapfreq(); a call that returns haplo.em's fields only does without them.
  if (tables) {
    // The writers run here, while result is alive; textOf returns finished strings, so nothing in
    // the list refers back to the result.
    out["haplotype_table"] = textOf([&](const hapfreq::TextSink& sink) { hapfreq::writeHaplotypeTable(result, sink); });
    out["pair_table"] = textOf([&](const hapfreq::TextSink& sink) { hapfreq::writePairTable(result, sink, minShare); });
    out["summary"] = textOf([&](const hapfreq::TextSink& sink) { hapfreq::writeSummary(result, sink, context); });
  }
  return out;
}

// Maps the library's exit status to the class name that run() puts beside the error message. A
// status without a case of its own falls to the general hapfreq_error, so a new status still gives
// a usable class.
const char* conditionClass(hapfreq::ExitStatus status) {
  switch (status) {
    case hapfreq::kExitFile: return "hapfreq_file_error";
    case hapfreq::kExitUsage: return "hapfreq_usage_error";
    case hapfreq::kExitMalformed: return "hapfreq_input_error";
    case hapfreq::kExitCapacity: return "hapfreq_capacity_error";
    default: return "hapfreq_error";
  }
}

// A call into the library from the session: the warnings it gives, kept
// for the R code to raise as conditions, and the session's interrupt as
// its cancellation check. run() turns a library failure into the error
// and its condition class, and a cancellation the session asked for into
// the session's interrupt.
class SessionCall {
 public:
  SessionCall() {
    // Both callbacks capture this, so they write to the very object that run() and the result list
    // read from.
    callbacks.warning = [this](const std::string& text) { warnings.push_back(text); };
    callbacks.cancelled = [this] {
      // The answer is remembered because R forgets an interrupt once it has been raised: a second
      // question would find none pending. Once true it stays true, so the library gets the same
      // answer however often it asks, and run() can still tell why the estimation stopped.
      if (!interrupted_) interrupted_ = interruptPending();
      return interrupted_;
    };
  }
  // A copied object would carry callbacks that still point at the original: its warnings would
  // land in the wrong vector, or in one already destroyed.
  SessionCall(const SessionCall&) = delete;
  SessionCall& operator=(const SessionCall&) = delete;

  // Runs the body and returns its list, or a list of error and class when the library throws. None
  // of the bodies' lists has an entry called error, so that name tells the two apart. Exceptions
  // other than the two caught here pass through to the wrapper Rcpp generates.
  template <class Body>
  Rcpp::List run(Body&& body) {
    try {
      return body();
    } catch (const hapfreq::Cancelled&) {
      // By now the library's frames have unwound and their destructors have run, so the interrupt
      // can be raised. Rcpp's wrapper turns this exception into R's own interrupt. A cancellation
      // without the flag did not come from the user and is reported as an ordinary error.
      if (interrupted_) throw Rcpp::internal::InterruptedException();
      return Rcpp::List::create(Rcpp::Named("error") = "cancelled", Rcpp::Named("class") = "hapfreq_error");
    } catch (const hapfreq::Error& e) {
      return Rcpp::List::create(Rcpp::Named("error") = std::string(e.what()),
                                Rcpp::Named("class") = conditionClass(e.exitStatus()));
    }
  }

  std::vector<std::string> warnings;
  hapfreq::Callbacks callbacks;

 private:
  // Set by the cancellation callback and read by run() after the library has thrown.
  bool interrupted_ = false;
};

}  // namespace

// [[Rcpp::export(.hapfreq_estimate)]]
Rcpp::List hapfreqEstimate(Rcpp::IntegerVector alleles, int individuals, int loci, Rcpp::CharacterVector locusNames,
                           Rcpp::List alleleLabels, Rcpp::IntegerVector alleleCounts, bool best,
                           Rcpp::CharacterVector optionNames, Rcpp::CharacterVector optionValues,
                           Rcpp::Nullable<Rcpp::Function> progress, double minShare, bool tables) {
  SessionCall call;
  if (progress.isNotNull()) {
    const Rcpp::Function report(progress);
    // The R function is captured by value, because report ends with this block while the callback
    // is called later, during the estimation. Without a progress function the callback keeps its
    // initial state.
    call.callbacks.progress = [report](const std::string& line) { report(line); };
  }
  return call.run([&]() -> Rcpp::List {
    const hapfreq::Genotypes genotypes =
        genotypesFrom(alleles, individuals, loci, locusNames, alleleLabels, alleleCounts);
    const hapfreq::Settings settings = settingsFrom(best, optionNames, optionValues);
    const hapfreq::Result result = hapfreq::estimate(genotypes, settings, call.callbacks);
    // call.warnings is read after estimate() has returned, when the list is complete. The captures
    // by reference hold because run() calls the body before this function returns.
    return resultOf(result, call.warnings, optionNames, optionValues, minShare, tables);
  });
}

// Populations compared: `populations` names each individual's ("" for
// none); the long table as text, G with its permutation p-value and
// Hudson's F_ST overall and per pair, and each population's
// log-likelihood.
// [[Rcpp::export(.hapfreq_strata)]]
Rcpp::List hapfreqStrata(Rcpp::IntegerVector alleles, int individuals, int loci, Rcpp::CharacterVector locusNames,
                         Rcpp::List alleleLabels, Rcpp::IntegerVector alleleCounts, Rcpp::CharacterVector populations,
                         int permutations, bool best, Rcpp::CharacterVector optionNames,
                         Rcpp::CharacterVector optionValues) {
  SessionCall call;
  return call.run([&]() -> Rcpp::List {
    const hapfreq::Genotypes genotypes =
        genotypesFrom(alleles, individuals, loci, locusNames, alleleLabels, alleleCounts);
    const hapfreq::Settings settings = settingsFrom(best, optionNames, optionValues);
    // One name per individual, in the order of the genotype rows.
    const std::vector<std::string> of = Rcpp::as<std::vector<std::string>>(populations);
    const hapfreq::PopulationComparison c = hapfreq::comparePopulations(genotypes, of, settings, permutations, call.callbacks);
    std::vector<std::string> first, second;
    std::vector<double> g, p, fst, lnlike;
    for (const hapfreq::PopulationPair& pair : c.pairs) {
      // A pair stores positions in c.names, not the names themselves: with names A, B, C, a pair
      // of 0 and 2 gives A in first and C in second. The five vectors grow together and become the
      // columns of one data frame.
      first.push_back(c.names[pair.first]);
      second.push_back(c.names[pair.second]);
      g.push_back(pair.g);
      p.push_back(pair.pValue);
      fst.push_back(pair.fst);
    }
    for (const hapfreq::Result& r : c.populations) lnlike.push_back(r.logLikelihood());
    return Rcpp::List::create(
        Rcpp::Named("table") = textOf([&](const hapfreq::TextSink& out) { hapfreq::writePopulationTable(c, out); }),
        Rcpp::Named("names") = c.names, Rcpp::Named("lnlike") = lnlike,
        Rcpp::Named("pooled_lnlike") = c.pooled.logLikelihood(), Rcpp::Named("g") = c.g,
        Rcpp::Named("permutations") = c.permutations, Rcpp::Named("p_value") = c.pValue,
        Rcpp::Named("fst") = c.fst,
        Rcpp::Named("pairs") = Rcpp::DataFrame::create(Rcpp::Named("first") = first, Rcpp::Named("second") = second,
                                                       Rcpp::Named("g") = g, Rcpp::Named("p.value") = p,
                                                       Rcpp::Named("fst") = fst,
                                                       Rcpp::Named("stringsAsFactors") = false),
        Rcpp::Named("warnings") = call.warnings);
  });
}

// The estimate, then the regression of y on its haplotypes and the
// covariates (a column-major matrix, individuals × names); NA in y or a
// covariate leaves the individual out. The fit comes back as the program's
// --glm table and its summary object.
// [[Rcpp::export(.hapfreq_glm)]]
Rcpp::List hapfreqGlm(Rcpp::IntegerVector alleles, int individuals, int loci, Rcpp::CharacterVector locusNames,
                      Rcpp::List alleleLabels, Rcpp::IntegerVector alleleCounts, bool best,
                      Rcpp::CharacterVector optionNames, Rcpp::CharacterVector optionValues,
                      Rcpp::NumericVector y, Rcpp::NumericVector covariates, Rcpp::CharacterVector covariateNames,
                      bool binomial, std::string effect, double minFrequency) {
  SessionCall call;
  return call.run([&]() -> Rcpp::List {
    const hapfreq::Genotypes genotypes =
        genotypesFrom(alleles, individuals, loci, locusNames, alleleLabels, alleleCounts);
    const hapfreq::Settings settings = settingsFrom(best, optionNames, optionValues);
    hapfreq::Trait trait;
    trait.type = binomial ? hapfreq::TraitType::Binomial : hapfreq::TraitType::Gaussian;
    trait.name = "y";
    for (R_xlen_t k = 0; k < covariateNames.size(); ++k) trait.covariateNames.emplace_back(covariateNames[k]);
    const std::size_t n = static_cast<std::size_t>(y.size()), k = trait.covariateNames.size();
    // Must come before the loops below, which index y and covariates without further checks. With
    // 3 individuals and 2 covariates, y needs 3 values and covariates 6; without covariates k is 0
    // and the vector must be empty.
    if (n != static_cast<std::size_t>(individuals) || static_cast<std::size_t>(covariates.size()) != n * k) {
      throw hapfreq::UsageError("y needs one value and x one row per individual of geno");
    }
    trait.values.assign(n, 0.0);
    // Everyone starts as usable with zeros. An individual with a missing value keeps those zeros
    // and only loses the flag, so the arrays stay aligned with the genotypes instead of being
    // shortened.
    trait.usable.assign(n, 1);
    trait.covariates.assign(n * k, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      // is_na is true for NaN as well as NA, so either one leaves the individual out.
      bool missing = Rcpp::NumericVector::is_na(y[i]);
      for (std::size_t j = 0; j < k; ++j) missing = missing || Rcpp::NumericVector::is_na(covariates[j * n + i]);
      if (missing) {
        trait.usable[i] = 0;
        continue;
      }
      trait.values[i] = y[i];
      // Turns R's column-major order into one row per individual. With n = 3 and k = 2, covariate
      // j = 1 of individual i = 1 is read from 1 * 3 + 1 = 4 and stored at 1 * 2 + 1 = 3.
      for (std::size_t j = 0; j < k; ++j) trait.covariates[i * k + j] = covariates[j * n + i];
    }
    // The effect is settled before the estimation starts, so a misspelt word fails at once and not
    // after a long run.
    hapfreq::RegressionSettings regression;
    if (effect == "additive") regression.effect = hapfreq::HaploEffect::Additive;
    else if (effect == "dominant") regression.effect = hapfreq::HaploEffect::Dominant;
    else if (effect == "recessive") regression.effect = hapfreq::HaploEffect::Recessive;
    else throw hapfreq::UsageError("effect needs additive, dominant or recessive, not '" + effect + "'");
    regression.minFrequency = minFrequency;
    const hapfreq::Result result = hapfreq::estimate(genotypes, settings, call.callbacks);
    // The result comes from the same genotypes that y was checked against, so entry i of the trait
    // and individual i of the result are the same person.
    const hapfreq::Regression fit = hapfreq::regress(result, trait, regression);
    return Rcpp::List::create(
        Rcpp::Named("table") =
            textOf([&](const hapfreq::TextSink& out) { hapfreq::writeRegressionTable(result, fit, out); }),
        Rcpp::Named("summary") = hapfreq::regressionJson(result, fit, trait), Rcpp::Named("warnings") = call.warnings);
  });
}

// The pairs under frequencies given rather than estimated: the table's
// haplotypes (row-major, one allele code a locus, in the genotypes'
// numbering) with their frequencies.
// [[Rcpp::export(.hapfreq_phase)]]
Rcpp::List hapfreqPhase(Rcpp::IntegerVector alleles, int individuals, int loci, Rcpp::CharacterVector locusNames,
                        Rcpp::List alleleLabels, Rcpp::IntegerVector alleleCounts, Rcpp::IntegerVector tableAlleles,
                        Rcpp::NumericVector frequencies, Rcpp::CharacterVector optionNames,
                        Rcpp::CharacterVector optionValues) {
  SessionCall call;
  return call.run([&]() -> Rcpp::List {
    const hapfreq::Genotypes genotypes =
        genotypesFrom(alleles, individuals, loci, locusNames, alleleLabels, alleleCounts);
    // There is no choice of preset here: the options are laid over the default settings.
    const hapfreq::Settings settings = settingsFrom(false, optionNames, optionValues);
    hapfreq::HaplotypeTable table;
    const auto width = static_cast<R_xlen_t>(loci);
    for (R_xlen_t h = 0; h < frequencies.size(); ++h) {
      hapfreq::Haplotype haplotype;
      // Haplotype h takes the width codes that start at h * width: with 3 loci, haplotype 2 reads
      // entries 6, 7 and 8. The number of haplotypes comes from frequencies, so tableAlleles must
      // hold that many full rows.
      for (R_xlen_t l = 0; l < width; ++l) haplotype.alleles.push_back(tableAlleles[h * width + l]);
      haplotype.frequency = frequencies[h];
      table.haplotypes.push_back(std::move(haplotype));
    }
    const hapfreq::Result result = hapfreq::phase(genotypes, table, settings, call.callbacks);
    // With tables false the share of 0.1 is not read; it only fills the parameter.
    Rcpp::List out = resultOf(result, call.warnings, optionNames, optionValues, 0.1, false);
    out["unexplained"] = result.statistics().unexplained;
    return out;
  });
}

// The Hardy–Weinberg test of every locus, as the program's --hwe: columns
// for a data frame, or the error and its condition class.
// [[Rcpp::export(.hapfreq_hwe)]]
Rcpp::List hapfreqHwe(Rcpp::IntegerVector alleles, int individuals, int loci, Rcpp::CharacterVector locusNames,
                      Rcpp::List alleleLabels, Rcpp::IntegerVector alleleCounts, double draws, double seed,
                      int threads) {
  SessionCall call;
  return call.run([&]() -> Rcpp::List {
    // R passes these counts as doubles. Written as !(draws >= 1), the test also refuses NaN, for
    // which every ordered comparison is false; floor refuses fractions such as 2.5, and the upper
    // bound refuses infinity. After it the cast to an unsigned integer is exact.
    if (!(draws >= 1) || draws != std::floor(draws) || draws > 1e15) {
      throw hapfreq::UsageError("draws needs a whole number of at least 1");
    }
    // The same pattern with 0 allowed. The bound is 2 to the power 53, up to which a double
    // represents every whole number exactly, so the seed used is the number the caller gave.
    if (!(seed >= 0) || seed != std::floor(seed) || seed > 9007199254740992.0) {
      throw hapfreq::UsageError("seed needs a whole number of at least 0");
    }
    const hapfreq::Genotypes genotypes =
        genotypesFrom(alleles, individuals, loci, locusNames, alleleLabels, alleleCounts);
    hapfreq::HweOptions options;
    options.draws = static_cast<std::uint64_t>(draws);
    options.seed = static_cast<std::uint64_t>(seed);
    options.threads = threads;
    // No callbacks are passed, so no warnings are collected and the list below has no warnings
    // entry.
    const std::vector<hapfreq::LocusHwe> tests = hapfreq::hardyWeinberg(genotypes, options);
    const auto n = static_cast<R_xlen_t>(tests.size());
    Rcpp::CharacterVector locus(n), method(n);
    Rcpp::IntegerVector typed(n), seen(n);
    Rcpp::NumericVector observed(n), expected(n), p(n), drawn(n);
    for (R_xlen_t k = 0; k < n; ++k) {
      const hapfreq::LocusHwe& t = tests[static_cast<std::size_t>(k)];
      // The name is looked up through the test's own locus index, so the rows need not follow the
      // order of the loci.
      locus[k] = genotypes.locusNames()[static_cast<std::size_t>(t.locus)];
      method[k] = hapfreq::hweMethodName(t.method);
      typed[k] = t.typed;
      seen[k] = t.alleles;
      // NaN where nobody is typed, NA to R.
      observed[k] = std::isnan(t.observedHeterozygosity) ? NA_REAL : t.observedHeterozygosity;
      expected[k] = std::isnan(t.expectedHeterozygosity) ? NA_REAL : t.expectedHeterozygosity;
      p[k] = std::isnan(t.pValue) ? NA_REAL : t.pValue;
      // Returned as a double because up to 1e15 draws can be asked for, far more than R's 32-bit
      // integers hold.
      drawn[k] = static_cast<double>(t.draws);
    }
    return Rcpp::List::create(Rcpp::Named("locus") = locus, Rcpp::Named("typed") = typed,
                              Rcpp::Named("alleles") = seen, Rcpp::Named("observed_het") = observed,
                              Rcpp::Named("expected_het") = expected, Rcpp::Named("p_value") = p,
                              Rcpp::Named("method") = method, Rcpp::Named("draws") = drawn);
  });
}

// The score test on an estimate of the same genotypes: the trait per
// individual (NA left out), the covariates as a matrix with one row per
// individual (0 columns for none).
// [[Rcpp::export(.hapfreq_score)]]
Rcpp::List hapfreqScore(Rcpp::IntegerVector alleles, int individuals, int loci, Rcpp::CharacterVector locusNames,
                        Rcpp::List alleleLabels, Rcpp::IntegerVector alleleCounts, bool best,
                        Rcpp::CharacterVector optionNames, Rcpp::CharacterVector optionValues, Rcpp::NumericVector y,
                        Rcpp::NumericMatrix x, std::string traitType, std::string effect, double minCount,
                        int permutations) {
  SessionCall call;
  return call.run([&]() -> Rcpp::List {
    const hapfreq::Genotypes genotypes =
        genotypesFrom(alleles, individuals, loci, locusNames, alleleLabels, alleleCounts);
    const hapfreq::Settings settings = settingsFrom(best, optionNames, optionValues);
    hapfreq::Trait trait;
    trait.name = "y";
    // Only binomial is assigned; for gaussian the type stays at the Trait's initial value. The
    // effect below works likewise, with additive as the initial value. Both rely on those defaults
    // in the library's header.
    if (traitType == "binomial") {
      trait.type = hapfreq::TraitType::Binomial;
    } else if (traitType != "gaussian") {
      throw hapfreq::UsageError("trait.type is gaussian or binomial, not '" + traitType + "'");
    }
    hapfreq::ScoreSettings score;
    if (effect == "dominant") {
      score.effect = hapfreq::HaploEffect::Dominant;
    } else if (effect == "recessive") {
      score.effect = hapfreq::HaploEffect::Recessive;
    } else if (effect != "additive") {
      throw hapfreq::UsageError("haplo.effect is additive, dominant or recessive, not '" + effect + "'");
    }
    // Guards the loop below, which reads y[i] and row i of x for each individual.
    if (y.size() != individuals || x.nrow() != individuals) {
      throw hapfreq::UsageError("y and x.adj need one value (row) per individual of geno");
    }
    score.minCount = minCount;
    score.permutations = permutations;
    // The permutations take their seed and thread count from the estimation's settings, so the
    // caller's options govern both steps.
    score.seed = settings.seed;
    score.threads = settings.threads;
    const auto k = static_cast<std::size_t>(x.ncol());
    // Columns are named by position, x1, x2 and so on, whatever column names the R matrix has.
    // With 0 columns k is 0: there are no names, and only y decides who is missing.
    for (std::size_t j = 0; j < k; ++j) trait.covariateNames.push_back("x" + std::to_string(j + 1));
    trait.values.assign(static_cast<std::size_t>(individuals), 0.0);
    trait.usable.assign(static_cast<std::size_t>(individuals), 1);
    trait.covariates.assign(static_cast<std::size_t>(individuals) * k, 0.0);
    for (int i = 0; i < individuals; ++i) {
      // ISNAN is true for both NA and NaN.
      bool missing = ISNAN(y[i]);
      for (std::size_t j = 0; j < k; ++j) missing = missing || ISNAN(x(i, static_cast<int>(j)));
      if (missing) {
        trait.usable[static_cast<std::size_t>(i)] = 0;
        continue;
      }
      // Comes after the missing check, so an NA is left out rather than refused. A value of 2 for
      // i = 4 stops the call with a message naming individual 5, before any estimation.
      if (trait.type == hapfreq::TraitType::Binomial && y[i] != 0.0 && y[i] != 1.0) {
        throw hapfreq::UsageError("a binomial y is coded 0 or 1; individual " + std::to_string(i + 1) + " has " +
                                  std::to_string(y[i]));
      }
      trait.values[static_cast<std::size_t>(i)] = y[i];
      for (std::size_t j = 0; j < k; ++j) trait.covariates[static_cast<std::size_t>(i) * k + j] = x(i, static_cast<int>(j));
    }
    const hapfreq::Result result = hapfreq::estimate(genotypes, settings, call.callbacks);
    // Needs the finished estimate, since it scores the haplotypes of that result; both steps share
    // the callbacks, so an interrupt can stop either.
    const hapfreq::ScoreTest t = hapfreq::scoreTest(result, trait, score, call.callbacks);
    const auto h = static_cast<R_xlen_t>(t.haplotypes.size());
    Rcpp::IntegerVector rows(h);
    Rcpp::NumericVector frequency(h), scores(h), p(h), pPerm(h);
    Rcpp::CharacterMatrix labels(h, loci);
    for (R_xlen_t r = 0; r < h; ++r) {
      const hapfreq::HaplotypeScore& s = t.haplotypes[static_cast<std::size_t>(r)];
      // Row r is the r-th haplotype scored, not haplotype r of the estimate. The row number kept
      // here, from 1, leads back to the estimate's list, and the labels below are fetched by
      // s.haplotype for the same reason.
      rows[r] = static_cast<int>(s.haplotype) + 1;
      frequency[r] = s.frequency;
      scores[r] = s.score;
      p[r] = s.p;
      pPerm[r] = std::isnan(s.pPermutation) ? NA_REAL : s.pPermutation;
      const std::vector<std::string> a = result.alleleLabels(s.haplotype);
      for (int l = 0; l < loci; ++l) labels(r, l) = a[static_cast<std::size_t>(l)];
    }
    // Gives the two overall permutation p-values the same treatment as the per-haplotype ones: NaN
    // becomes R's own NA.
    const auto orNa = [](double v) { return std::isnan(v) ? NA_REAL : v; };
    return Rcpp::List::create(
        Rcpp::Named("score.global") = t.global, Rcpp::Named("df") = t.df, Rcpp::Named("score.global.p") = t.p,
        Rcpp::Named("row") = rows, Rcpp::Named("haplotype") = labels, Rcpp::Named("hap.prob") = frequency,
        Rcpp::Named("score.haplo") = scores, Rcpp::Named("score.haplo.p") = p,
        Rcpp::Named("score.haplo.p.sim") = pPerm, Rcpp::Named("score.global.p.sim") = orNa(t.pGlobalPermutation),
        Rcpp::Named("score.max.p.sim") = orNa(t.pMaxPermutation), Rcpp::Named("n.sim") = t.permutations,
        Rcpp::Named("rare.haplotypes") = static_cast<int>(t.rareHaplotypes),
        Rcpp::Named("n.individuals") = t.individuals, Rcpp::Named("warnings") = call.warnings);
  });
}
