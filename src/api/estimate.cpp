// An estimation as the library's callers make it: the settings checked,
// the genotypes taken as the settings say (the partly typed left out or
// kept, the alleles renumbered), the estimate made on threads of its own,
// and what it should not pass over in silence said.
#include <algorithm>
#include <optional>

#include "api/access.hpp"
#include "api/caller_thread.hpp"
#include "api/sample_use.hpp"
#include "base/sizes.hpp"
#include "base/thread_pool.hpp"
#include "base/version.hpp"
#include "estimation/likelihood.hpp"
#include "model/genotype_constraint.hpp"
#include "pipeline/memory_plan.hpp"
#include "pipeline/resources.hpp"

namespace hapfreq {

// The genotypes without their partly typed individuals, as reading them
// with missing alleles dropped forms them: the complete classes in their
// order, each individual of another class left out.
GenotypeData withoutPartlyTyped(const GenotypeData& source) {
  std::vector<std::size_t> partlyTyped;
  for (std::size_t c = 0; c < source.classes.size(); ++c) {
    if (source.constraintOf(c).missesAlleles()) partlyTyped.push_back(c);
  }
  return withoutClasses(source, partlyTyped);
}

GenotypeData withoutClasses(const GenotypeData& source, const std::vector<std::size_t>& classes) {
  GenotypeData out;
  out.nloci = source.nloci;
  out.nAllele = source.nAllele;
  out.nSample = source.nSample;
  out.allelesLine = source.allelesLine;
  out.typings = source.typings;
  std::vector<ClassId> renumbered(source.classes.size(), ClassId{});
  auto left = classes.begin();
  for (std::size_t c = 0; c < source.classes.size(); ++c) {
    if (left != classes.end() && *left == c) {
      ++left;
      continue;
    }
    renumbered[c] = ClassId::of(out.nClass());
    out.classes.push_back(source.classes[c]);
    out.classCount.push_back(source.classCount[c]);
    out.totalCount += source.classCount[c];
    if (!source.constraintOf(c).missesAlleles()) out.completeCount += source.classCount[c];
  }
  out.classOfSample.reserve(source.classOfSample.size());
  for (const ClassId id : source.classOfSample) out.classOfSample.push_back(id.isNone() ? id : renumbered[id.at()]);
  return out;
}

bool hasPartlyTyped(const GenotypeData& data) { return data.completeCount != data.totalCount; }

PreparedSample preparedSample(const Genotypes& genotypes, const Settings& settings) {
  const Genotypes::Data& read = dataOf(genotypes);
  if (settings.missing == MissingAlleles::Use && read.readAs == MissingAlleles::Drop && read.input.data.nSample > 0) {
    throw UsageError("the genotypes of " + read.source +
                     " were read with missing alleles dropped; read them with missing alleles kept to use them");
  }
  PreparedSample prepared;
  prepared.result = std::make_shared<Result::Data>(genotypes);
  prepared.result->settings = settings;
  prepared.result->maxMemory = memoryLimitOf(settings.maxMemory);
  const GenotypeData& asRead = read.input.data;
  prepared.reduced = settings.missing == MissingAlleles::Drop && hasPartlyTyped(asRead);
  // A reduced copy is held beside the genotypes read until the end.
  prepared.budget = MemoryPlan::forPreparing(prepared.result->maxMemory, read.input.genoText.size(), asRead).budget();
  if (prepared.reduced) {
    if (!prepared.budget.allows(bytesOfGenotypes(asRead))) {
      throw CapacityError(
          overBudget("leaving out the partly typed individuals", bytesOfGenotypes(asRead), 0, prepared.budget));
    }
    prepared.result->estimated = withoutPartlyTyped(asRead);
  }
  return prepared;
}

// More than half of the sample left out for missing alleles: the estimate
// then describes a minority picked by having complete calls (or nobody),
// which a long region or many samples make common under --missing drop.
// Half or fewer is an ordinary dataset's share and stays silent.
std::optional<std::string> exclusionWarning(const GenotypeData& data, MissingAlleles missing, int tooManyMissing) {
  const int excluded = data.nSample - data.totalCount - tooManyMissing;
  if (2 * excluded <= data.nSample) return std::nullopt;
  const std::string share = std::to_string(excluded) + " of " + std::to_string(data.nSample) + " individuals";
  const std::string rest = data.totalCount == 0 ? "the report lists no haplotype"
                                                : "the estimate rests on the other " + std::to_string(data.totalCount);
  if (missing == MissingAlleles::Use) return share + " have no allele typed and are left out; " + rest;
  return share + " have a missing allele and are left out (--missing drop); " + rest +
         "; --missing use keeps them, each missing allele standing for any allele of its locus";
}

namespace {

// Numbering alleles by their counts keeps the numbering and a renumbered
// copy of the genotypes beside those read, until the end of the run: both
// are counted before either is made.
std::uint64_t renumberingBytes(AlleleOrdering ordering, const GenotypeData& data) {
  if (ordering == AlleleOrdering::Input) return 0;
  return AlleleOrder::bytesAtMost(data.classes.size(), data.nAllele) + bytesOfGenotypes(data);
}

void checkRenumberingMemory(AlleleOrdering ordering, const GenotypeData& data, const MemoryBudget& budget) {
  const std::uint64_t bytes = renumberingBytes(ordering, data);
  if (budget.allows(bytes)) return;
  throw CapacityError(overBudget("numbering the alleles of " + std::to_string(data.nloci) +
                                     " loci by their counts (--allele-order frequency)",
                                 bytes, 0, budget));
}

// The first individual (from 1) of class c.
std::size_t firstIndividualOf(const GenotypeData& data, std::size_t c) {
  std::size_t i = 0;
  while (data.classOfSample[i] != ClassId::of(static_cast<int>(c))) ++i;
  return i + 1;
}

// The individuals left out for more phasings than the estimation holds,
// their classes among those read (in increasing order), and why the first
// of them was.
struct LeftOut {
  int individuals = 0;
  std::vector<std::size_t> classes;
  std::size_t first = SIZE_MAX;  // its number, from 1
  std::string reason;

  // Class c of the genotypes `source` read without the classes left out
  // so far (those kept, in order); `why` names its first individual, and
  // is the reason given when that individual is the first left out (empty:
  // a class of the same refusal as one given).
  void add(const GenotypeData& source, std::size_t c, const std::string& why) {
    std::size_t read = c;
    for (const std::size_t out : classes) {
      if (out <= read) ++read;
    }
    const std::size_t individual = firstIndividualOf(source, read);
    if (!why.empty() && individual < first) {
      first = individual;
      reason = why;
    }
    individuals += source.classCount[read];
    classes.insert(std::upper_bound(classes.begin(), classes.end(), read), read);
  }
};

std::string leftOutWarning(const LeftOut& leftOut) {
  const std::string who = leftOut.individuals == 1 ? "1 individual" : std::to_string(leftOut.individuals) + " individuals";
  return who + " with too many alleles missing together to phase " + (leftOut.individuals == 1 ? "is" : "are") +
         " left out of the estimation (--too-many-missing leave-out), as a sample without " +
         (leftOut.individuals == 1 ? "it" : "them") + " would be estimated; the first: " + leftOut.reason;
}

// The genotypes read without the classes left out so far and those the
// estimation would refuse up front for their missing alleles (nothing when
// none is left out). Whether a class is refused is decided on the
// genotypes numbered as the estimation will number them, and a numbering
// by counts is that of the classes kept: each round leaves out what the
// numbering of the rest refuses, until nothing is (for unambiguous typings
// the numbering changes no count, and one round decides).
std::optional<GenotypeData> leaveOutTooManyMissing(const GenotypeData& source, const Settings& settings,
                                                   std::uint64_t maxMemory,
                                                   const std::vector<std::vector<std::string>>& labels,
                                                   const MemoryBudget& budget, LeftOut& leftOut) {
  std::optional<GenotypeData> kept;
  if (!leftOut.classes.empty()) kept = withoutClasses(source, leftOut.classes);
  for (;;) {
    const GenotypeData& current = kept ? *kept : source;
    checkRenumberingMemory(settings.alleleOrder, current, budget.beside(kept ? bytesOfGenotypes(*kept) : 0));
    const AlleleOrder order = AlleleOrder::of(settings.alleleOrder, current, labels);
    MissingRefusals refused;
    if (order.identity()) {
      refused = refusedForMissing(current, maxMemory);
    } else {
      GenotypeData renumbered = current;
      order.recodeInPlace(renumbered);
      refused = refusedForMissing(renumbered, maxMemory);
    }
    if (refused.classes.empty()) return kept;
    // Each class left out is named by its place among those kept, so the
    // later ones go first.
    for (auto c = refused.classes.rbegin(); c != refused.classes.rend(); ++c) {
      leftOut.add(source, *c, *c == refused.classes.front() ? refused.first : "");
    }
    // The copy is held beside the genotypes read until the end; the one
    // before it goes first.
    const std::uint64_t copy = bytesOfGenotypes(source);
    kept.reset();
    if (!budget.allows(copy)) {
      throw CapacityError(overBudget("leaving out the individuals with too many missing alleles", copy, 0, budget));
    }
    kept = withoutClasses(source, leftOut.classes);
  }
}

// What a successful run should not pass over in silence: most individuals
// left out, or an estimate that explains none, or not all, of the
// individuals it was given.
std::vector<std::string> estimateWarnings(const Estimate& result, const GenotypeData& data, MissingAlleles missing,
                                          const LeftOut& leftOut) {
  std::vector<std::string> warnings;
  if (leftOut.individuals > 0) warnings.push_back(leftOutWarning(leftOut));
  if (auto excluded = exclusionWarning(data, missing, leftOut.individuals)) warnings.push_back(std::move(*excluded));
  if (data.totalCount == 0) return warnings;
  // With --missing use the estimation also takes partly typed individuals.
  const std::string who = data.completeCount == data.totalCount ? " complete individuals" : " individuals used";
  if (result.block.table.rowCount() == 0) {
    warnings.push_back("no haplotype survived the estimation of " + std::to_string(data.totalCount) + who +
                       "; the report lists none (too many loci for so few individuals, or "
                       "--min-freq too high?)");
    return warnings;
  }
  int unexplained = 0;
  for (int c = 0; c < data.nClass(); ++c) {
    if (result.block.lists[static_cast<std::size_t>(c)].empty()) unexplained += data.classCount[c];
  }
  if (unexplained > 0) {
    warnings.push_back(std::to_string(unexplained) + " of " + std::to_string(data.totalCount) + who +
                       " have no haplotype pair left in the final table; the report lists "
                       "no pair for them");
  }
  return warnings;
}

RunStatistics statisticsOf(const Result::Data& r, const EmStats& stats) {
  const GenotypeData& data = r.data();
  RunStatistics s;
  s.individuals = data.nSample;
  s.complete = dataOf(r.genotypes).input.data.completeCount;
  s.used = data.totalCount;
  s.leftOutTooManyMissing = r.leftOutTooManyMissing;
  s.genotypeClasses = data.nClass();
  s.loci = data.nloci;
  s.segments = static_cast<int>(r.estimate.bounds.size()) - 1;
  s.ligationStrategy = ligationStrategyName(r.estimate.strategy);
  s.ligationPasses = r.estimate.ligationPasses;
  s.largestStepBytes = r.estimate.largestStepBytes;
  s.emRuns = stats.runs;
  s.emIterations = stats.iterations;
  s.emCapped = stats.capped;
  s.pairUpdates = stats.pairUpdates;
  s.emSeconds = static_cast<double>(stats.nanoseconds.load()) * 1e-9;
  s.haplotypes = r.estimate.block.table.rowCount();
  s.logLikelihood = logLikelihood(r.estimate.block, ClassCounts{data.classCount, data.totalCount});
  s.ligationLogLikelihood = r.estimate.ligationLogLikelihood;
  s.finalEm = r.estimate.finalEm;
  s.finalStarts = r.estimate.finalEmOutcome.starts;
  s.finalStartsRun = r.estimate.finalEmOutcome.startsRun;
  s.finalBestStart = r.estimate.finalEmOutcome.bestStart;
  s.finalIterations = r.estimate.finalEmOutcome.iterations;
  s.finalPairs = r.estimate.finalEmOutcome.pairs;
  s.finalCandidates = r.estimate.finalEmOutcome.candidates;
  s.finalPruned = r.estimate.finalEmOutcome.pruned;
  s.finalLogLikelihoodBeforePruning = r.estimate.finalEmOutcome.logLikelihoodBeforePruning;
  return s;
}

}  // namespace

// The estimation itself, on the thread runServed gives it, on `pool` when
// given (an estimation among others of one call) or on threads of its own.
std::shared_ptr<Result::Data> estimated(const Genotypes& genotypes, const Settings& settings,
                                        const RunControl* control, const ThreadPool* pool) {
  const Genotypes::Data& read = dataOf(genotypes);
  PreparedSample prepared = preparedSample(genotypes, settings);
  std::shared_ptr<Result::Data> result = std::move(prepared.result);
  const MemoryBudget budget = prepared.budget;
  const GenotypeData& asRead = read.input.data;
  bool reduce = prepared.reduced;
  // HLA typings are numbered in the nomenclature's order, which their
  // labels' bytes do not follow (A*02:100 before A*02:11): equal counts keep
  // that order, as numbers that are their own labels do.
  const bool numberedByName = read.input.format == InputFormat::Gl || read.input.format == InputFormat::HlaTable;
  const std::vector<std::vector<std::string>> noLabels;
  const std::vector<std::vector<std::string>>& labels = numberedByName ? noLabels : read.input.alleleLabels;
  // Under TooManyMissing::LeaveOut what the estimation refuses for one
  // partly typed class (up front, or ahead of a stage) leaves the class
  // out, and the genotypes without it are estimated afresh.
  const bool leaveOut = !reduce && settings.tooManyMissing == TooManyMissing::LeaveOut && hasPartlyTyped(asRead);
  LeftOut leftOut;
  std::optional<ThreadPool> own;
  if (pool == nullptr) pool = &own.emplace(resolveThreadCount(settings.threads), control);
  ProgressSink progress;
  if (control != nullptr && control->wantsProgress()) {
    progress = [control](const std::string& line) { control->progress(line); };
  }
  std::optional<EmStats> stats;
  for (;;) {
    if (leaveOut) {
      result->estimated.reset();
      result->estimated = leaveOutTooManyMissing(asRead, settings, result->maxMemory, labels, budget, leftOut);
      reduce = result->estimated.has_value();
    }
    result->leftOutTooManyMissing = leftOut.individuals;
    const GenotypeData& used = reduce ? *result->estimated : asRead;
    const std::uint64_t reduced = reduce ? bytesOfGenotypes(used) : 0;
    checkRenumberingMemory(settings.alleleOrder, used, budget.beside(reduced));
    result->order = AlleleOrder::of(settings.alleleOrder, used, labels);
    // Renumbering keeps the classes in their places: a refusal's class is
    // one of those kept.
    if (!result->order.identity()) {
      if (!reduce) result->estimated = asRead;
      result->order.recodeInPlace(*result->estimated);
    }
    // What the estimation's plan holds beside the genotypes it estimates
    // (MemoryPlan::forEstimation counts those itself): the text kept for
    // --geno-out, the genotypes as read wherever a copy of them (reduced or
    // renumbered, the one renumbered in place) is estimated, and the
    // numbering.
    const bool copied = reduce || settings.alleleOrder != AlleleOrdering::Input;
    const std::uint64_t numbering = settings.alleleOrder == AlleleOrdering::Input
                                        ? 0
                                        : AlleleOrder::bytesAtMost(result->data().classes.size(), result->data().nAllele);
    result->memoryHeld = read.input.genoText.size() + (copied ? bytesOfGenotypes(asRead) : 0) + numbering;
    EstimationOptions options = result->options();
    // The caller's cancellation is asked at every EM update and stage.
    options.control = control;
    stats.emplace();
    try {
      result->estimate = estimate(result->data(), options, progress, &*stats, pool);
      break;
    } catch (const MissingAllelesCapacityError& e) {
      if (!leaveOut) throw;
      leftOut.add(asRead, e.genotypeClass(), e.reason());
    }
  }
  std::vector<std::string> warnings = estimateWarnings(result->estimate, result->data(), settings.missing, leftOut);
  for (const std::string& w : warnings) {
    if (control != nullptr) control->warning(w);
  }
  result->warnings = read.input.warnings;
  result->warnings.insert(result->warnings.end(), warnings.begin(), warnings.end());
  result->statistics = statisticsOf(*result, *stats);
  return result;
}

const char* version() { return kVersion; }
const char* buildCommit() { return kGitCommit; }

const GenotypeData& Result::Data::data() const {
  return estimated ? *estimated : dataOf(genotypes).input.data;
}

const LoadedInput& Result::Data::input() const { return dataOf(genotypes).input; }

EstimationOptions Result::Data::options() const {
  EstimationOptions options = estimationOptionsOf(settings, maxMemory, dataOf(genotypes).source);
  options.memoryHeld = memoryHeld;
  return options;
}

Result::Result(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

const Result::Data& dataOf(const Result& result) { return *result.data_; }

Result estimate(const Genotypes& genotypes, const Settings& settings, const Callbacks& callbacks) {
  settings.validate();
  return Result(runServedFor<std::shared_ptr<const Result::Data>>(
      callbacks, [&](const RunControl* control) { return estimated(genotypes, settings, control, nullptr); }));
}

Result resultOf(std::shared_ptr<const Result::Data> data) { return Result(std::move(data)); }

}  // namespace hapfreq
