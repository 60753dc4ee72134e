// Hardy–Weinberg tests of each locus, and linkage of each pair of loci
// estimated over those two loci alone.
#include "hapfreq/locus_statistics.hpp"

#include <cmath>
#include <map>

#include "api/access.hpp"
#include "base/thread_pool.hpp"
#include "io/tables.hpp"
#include "io/text_buffer.hpp"
#include "pipeline/resources.hpp"
#include "stats/hardy_weinberg.hpp"

namespace hapfreq {

// Tests each locus for Hardy–Weinberg proportions, estimates linkage for each pair of loci, and
// writes both results as tab-separated tables. hardyWeinberg reduces a locus to counts with
// typedLocus, and testLocus then chooses the test by how many alleles were seen. pairwiseLinkage
// instead has twoLoci build a complete two-locus data set and runs the ordinary estimate on it.
// Results refer to loci by index alone, so the table writers need the genotypes the results were
// computed from.
const char* hweMethodName(HweMethod method) {
  switch (method) {
    case HweMethod::None: return "none";
    case HweMethod::Monomorphic: return "monomorphic";
    case HweMethod::Exact: return "exact";
    case HweMethod::MonteCarlo: return "monte-carlo";
  }
  return "none";
}

namespace {

// The typed genotypes of one locus: each individual typed there with both
// alleles, as allele places among the alleles seen (in increasing number).
struct TypedLocus {
  std::int64_t individuals = 0;
  std::int64_t heterozygotes = 0;
  std::vector<std::int64_t> alleleCopies;  // by place
  std::vector<std::int64_t> genotypeCounts;  // K x K by place, lower place first
  int seen() const { return static_cast<int>(alleleCopies.size()); }
};

// Counts by allele number first, then renumbers the alleles that occur to consecutive places. With
// alleles 2 and 5 seen out of 5, they become places 0 and 1, and alleleCopies has two entries,
// both above zero. The copies add up to twice the individuals.
TypedLocus typedLocus(const GenotypeData& data, int locus) {
  const auto l = static_cast<std::size_t>(locus);
  // Alleles are numbered from 1, so the extra slot lets the number itself be the index; slot 0
  // stays unused.
  const auto range = static_cast<std::size_t>(data.nAllele[l]) + 1;
  std::vector<std::int64_t> copies(range, 0);
  std::map<std::pair<int, int>, std::int64_t> pairs;
  for (std::size_t c = 0; c < data.classes.size(); ++c) {
    const AllelePair stored = data.classes[c][l];
    // A code of an ambiguous typing is negative, a missing allele 0: only a
    // locus typed as one pair of alleles counts.
    if (stored.first <= 0 || stored.second <= 0) continue;
    const std::int64_t n = data.classCount[c];
    // Ordering the pair makes 3/1 and 1/3 the same genotype in the map.
    const int low = std::min(stored.first, stored.second);
    const int high = std::max(stored.first, stored.second);
    // A homozygote adds to the same allele twice: a class of 4 individuals typed 2/2 gives allele
    // 2 eight copies.
    copies[static_cast<std::size_t>(low)] += n;
    copies[static_cast<std::size_t>(high)] += n;
    pairs[{low, high}] += n;
  }
  TypedLocus out;
  std::vector<int> placeOf(range, -1);
  // Places are given in increasing allele number, so a pair ordered low to high keeps that order
  // by place and the counts below fall on or above the diagonal.
  for (std::size_t a = 1; a < range; ++a) {
    if (copies[a] == 0) continue;
    placeOf[a] = out.seen();
    out.alleleCopies.push_back(copies[a]);
  }
  const auto k = static_cast<std::size_t>(out.seen());
  out.genotypeCounts.assign(k * k, 0);
  for (const auto& [pair, n] : pairs) {
    // The lookup relies on each class holding at least one individual: then both alleles of a pair
    // have copies and therefore a place other than -1.
    const auto i = static_cast<std::size_t>(placeOf[static_cast<std::size_t>(pair.first)]);
    const auto j = static_cast<std::size_t>(placeOf[static_cast<std::size_t>(pair.second)]);
    out.genotypeCounts[i * k + j] += n;
    out.individuals += n;
    if (i != j) out.heterozygotes += n;
  }
  return out;
}

LocusHwe testLocus(const TypedLocus& t, int locus, const HweOptions& options, const ThreadPool& threads) {
  LocusHwe out;
  out.locus = locus;
  out.typed = static_cast<int>(t.individuals);
  out.alleles = t.seen();
  if (t.individuals == 0) {
    // With nobody typed the shares would divide by zero; NaN marks the values as undefined, and
    // writeHweTable shows them as NA.
    out.pValue = std::nan("");
    out.observedHeterozygosity = std::nan("");
    out.expectedHeterozygosity = std::nan("");
    return out;
  }
  const double chromosomes = 2.0 * static_cast<double>(t.individuals);
  double homozygosity = 0.0;
  for (const std::int64_t c : t.alleleCopies) {
    const double share = static_cast<double>(c) / chromosomes;
    homozygosity += share * share;
  }
  out.observedHeterozygosity = static_cast<double>(t.heterozygotes) / static_cast<double>(t.individuals);
  // The chance that two alleles drawn by their shares differ. With 10 individuals and copies 12
  // and 8, the shares are 0.6 and 0.4, giving 1 - (0.36 + 0.16) = 0.48.
  out.expectedHeterozygosity = 1.0 - homozygosity;
  // One allele allows one genotype only, so the counts cannot depart from expectation and the
  // p-value is 1.
  if (t.seen() == 1) {
    out.method = HweMethod::Monomorphic;
    out.pValue = 1.0;
    return out;
  }
  // With two alleles and their copies fixed, the number of heterozygotes determines the whole
  // genotype table, so one allele's copies are enough here.
  if (t.seen() == 2) {
    out.method = HweMethod::Exact;
    out.pValue = biallelicExactP(t.individuals, t.alleleCopies[0], t.heterozygotes);
    return out;
  }
  out.method = HweMethod::MonteCarlo;
  out.draws = options.draws;
  std::vector<int> alleles;
  alleles.reserve(static_cast<std::size_t>(2 * t.individuals));
  // Lays the copies out as a flat list of places, two per individual: copies 3, 2 and 1 become 0 0
  // 0 1 1 2.
  for (std::size_t a = 0; a < t.alleleCopies.size(); ++a) alleles.insert(alleles.end(), static_cast<std::size_t>(t.alleleCopies[a]), static_cast<int>(a));
  const double observed = genotypeLogWeight(t.genotypeCounts, t.seen());
  const std::uint64_t atMost = monteCarloAtMost(alleles, t.seen(), observed, options.draws, options.seed,
                                                static_cast<std::uint64_t>(locus), &threads);
  // Adding one to both parts counts the observed table among the draws, so the p-value is never 0:
  // with 999 draws, 0 at most gives 0.001 and 49 give 0.05.
  out.pValue = static_cast<double>(1 + atMost) / static_cast<double>(options.draws + 1);
  return out;
}

}  // namespace

std::vector<LocusHwe> hardyWeinberg(const Genotypes& genotypes, const HweOptions& options) {
  if (options.threads < 0) throw UsageError("--threads needs a whole number of at least 0, not '" + std::to_string(options.threads) + "'");
  if (options.draws < 1) throw UsageError("--hwe-draws needs a whole number of at least 1, not '0'");
  const GenotypeData& data = dataOf(genotypes).input.data;
  // One pool serves all loci, which are tested one after another.
  const ThreadPool threads(resolveThreadCount(options.threads));
  std::vector<LocusHwe> out;
  for (int l = 0; l < data.nloci; ++l) out.push_back(testLocus(typedLocus(data, l), l, options, threads));
  return out;
}

void writeHweTable(const Genotypes& genotypes, const std::vector<LocusHwe>& tests, const TextSink& out) {
  TextBuffer text;
  text.put("locus\ttyped\talleles\tobserved_het\texpected_het\tp_value\tmethod\tdraws\n");
  const std::vector<std::string>& names = genotypes.locusNames();
  for (const LocusHwe& t : tests) {
    putTsvField(text, names.at(static_cast<std::size_t>(t.locus)));
    text.put('\t');
    text.putInt(t.typed);
    text.put('\t');
    text.putInt(t.alleles);
    for (const double v : {t.observedHeterozygosity, t.expectedHeterozygosity, t.pValue}) {
      text.put('\t');
      if (std::isnan(v)) {
        text.put("NA");
      } else {
        text.putExact(v);
      }
    }
    text.put('\t');
    text.put(hweMethodName(t.method));
    text.put('\t');
    text.putInt(t.draws);
    text.put('\n');
    text.flushIfFull(out);
  }
  text.flush(out);
}

namespace {

// The genotypes of two loci alone: each class cut to them, classes that
// become one merged (in the order of their first individual, as reading
// forms them), an individual untyped at both left out. Ambiguous typings
// keep their pairs under codes of the view's own.
Genotypes twoLoci(const Genotypes& genotypes, int x, int y) {
  const Genotypes::Data& source = dataOf(genotypes);
  const GenotypeData& from = source.input.data;
  auto view = std::make_shared<Genotypes::Data>();
  view->readAs = source.readAs;
  view->source = source.source;
  LoadedInput& input = view->input;
  input.format = source.input.format;
  input.sampleIds = source.input.sampleIds;
  const int loci[2] = {x, y};
  for (const int l : loci) {
    const auto at = static_cast<std::size_t>(l);
    input.locusNames.push_back(source.input.locusNames.at(at));
    if (!source.input.alleleLabels.empty()) input.alleleLabels.push_back(source.input.alleleLabels[at]);
  }
  GenotypeData& data = input.data;
  data.nloci = 2;
  data.nAllele = {from.nAllele[static_cast<std::size_t>(x)], from.nAllele[static_cast<std::size_t>(y)]};
  data.nSample = from.nSample;
  data.allelesLine = from.allelesLine;
  AmbiguousTypings typings;
  std::map<GenotypeClass, int> classOf;
  // Maps a source class to its class in the view; -1 stays for classes untyped at both loci.
  std::vector<int> viewOfClass(from.classes.size(), -1);
  for (std::size_t c = 0; c < from.classes.size(); ++c) {
    GenotypeClass cut;
    for (int side = 0; side < 2; ++side) {
      AllelePair stored = from.classes[c][static_cast<std::size_t>(loci[side])];
      if (AmbiguousTypings::isCode(stored)) {
        // A code has meaning only within the typings that issued it, so the pairs are looked up in
        // the source and coded anew under side 0 or 1, not the source's locus index.
        const auto pairs = from.typings->pairsOf(stored);
        stored = typings.codeOf(side, std::vector<AllelePair>(pairs.begin(), pairs.end()));
      }
      cut.push_back(stored);
    }
    if (cut[0] == AllelePair{} && cut[1] == AllelePair{}) continue;
    // The number offered is the index the class gets if pushed next. Source classes cut to A, B, A
    // thus map to 0, 1, 0.
    const auto [place, added] = classOf.try_emplace(cut, data.nClass());
    if (added) {
      data.classes.push_back(cut);
      data.classCount.push_back(0);
    }
    viewOfClass[c] = place->second;
  }
  data.classOfSample.reserve(from.classOfSample.size());
  // Counts are rebuilt from the individuals, having started at 0. Individuals without a class keep
  // their entry as none, so positions still match sampleIds.
  for (const ClassId id : from.classOfSample) {
    const int c = id.isNone() ? -1 : viewOfClass[static_cast<std::size_t>(id.at())];
    data.classOfSample.push_back(c < 0 ? ClassId::none() : ClassId::of(c));
    if (c >= 0) ++data.classCount[static_cast<std::size_t>(c)];
  }
  // Attached before constraintOf is asked about classes that may hold these codes.
  if (!typings.empty()) data.typings = std::make_shared<const AmbiguousTypings>(std::move(typings));
  for (int c = 0; c < data.nClass(); ++c) {
    data.totalCount += data.classCount[static_cast<std::size_t>(c)];
    if (!data.constraintOf(static_cast<std::size_t>(c)).missesAlleles()) data.completeCount += data.classCount[static_cast<std::size_t>(c)];
  }
  return genotypesOf(std::move(view));
}

}  // namespace

std::vector<LocusPairLinkage> pairwiseLinkage(const Genotypes& genotypes, const Settings& settings,
                                              const Callbacks& callbacks) {
  settings.validate();
  // Each pair's estimate reports its own progress and warnings many times
  // over; only cancellation reaches them.
  Callbacks quiet;
  quiet.cancelled = callbacks.cancelled;
  std::vector<LocusPairLinkage> out;
  const int loci = genotypes.loci();
  for (int x = 0; x < loci; ++x) {
    for (int y = x + 1; y < loci; ++y) {
      if (callbacks.progress) {
        callbacks.progress("pairwise linkage " + genotypes.locusNames()[static_cast<std::size_t>(x)] + "-" +
                           genotypes.locusNames()[static_cast<std::size_t>(y)]);
      }
      // The view has two loci and so a single pair, numbered within the view; the original indexes
      // are put back below.
      LocusPairLinkage pair = estimate(twoLoci(genotypes, x, y), settings, quiet).linkage().at(0);
      pair.first = x;
      pair.second = y;
      out.push_back(pair);
    }
  }
  return out;
}

void writeLinkageTable(const Genotypes& genotypes, const std::vector<LocusPairLinkage>& pairs, const TextSink& out) {
  std::size_t next = 0;
  constexpr std::size_t kBatch = 4096;
  // The position in pairs survives between calls, and an empty batch signals the end: 10000 pairs
  // come as 4096, 4096 and 1808.
  const LinkageLines lines = [&](std::vector<LinkageLine>& batch) {
    batch.clear();
    for (; next < pairs.size() && batch.size() < kBatch; ++next) batch.push_back(LinkageLine{pairs[next]});
    return !batch.empty();
  };
  writeLinkageTable(out, lines, genotypes.locusNames(), false);
}

}  // namespace hapfreq
