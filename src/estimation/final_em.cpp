#include "estimation/final_em.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numeric>

#include "base/capacity.hpp"
#include "base/random.hpp"
#include "base/thread_pool.hpp"
#include "estimation/candidate_em.hpp"
#include "base/sizes.hpp"
#include "model/genotype_constraint.hpp"

namespace hapfreq {

namespace {

// The keys of full haplotypes: one index per segment, from alleles (from 1)
// of every locus.
class KeyCoder {
 public:
  KeyCoder(const SegmentBounds& bounds, const Radix& nAllele) : bounds_(bounds), nAllele_(nAllele) {}

  int width() const { return runCount(bounds_); }

  void encode(std::span<const int> alleles, std::vector<HapIndex>& key) const {
    key.resize(static_cast<std::size_t>(width()));
    for (int s = 0; s < width(); ++s) {
      const ItemRange loci = runOf(bounds_, s);
      const auto n = static_cast<std::size_t>(loci.size());
      key[static_cast<std::size_t>(s)] =
          encodeHaplotype(alleles.subspan(static_cast<std::size_t>(loci.begin), n),
                          std::span(nAllele_).subspan(static_cast<std::size_t>(loci.begin), n));
    }
  }

  std::vector<int> decode(KeyView key) const { return decodeKey(key, bounds_, nAllele_); }
  const Radix& nAllele() const { return nAllele_; }

  // Every index of segment s that can stand on one chromosome of the
  // (complete) genotype, increasing.
  std::vector<HapIndex> compatibleIndices(const GenotypeConstraint& genotype, int s) const {
    const ItemRange loci = runOf(bounds_, s);
    std::vector<HapIndex> indices{0};
    for (int l = loci.begin; l < loci.end; ++l) {
      const LocusConstraint locus = genotype.locus(static_cast<std::size_t>(l));
      std::vector<HapIndex> longer;
      for (const HapIndex prefix : indices) {
        longer.push_back(prefix * nAllele_[l] + (locus.lower() - 1));
        if (locus.heterozygous()) longer.push_back(prefix * nAllele_[l] + (locus.upper() - 1));
      }
      indices.swap(longer);
    }
    std::sort(indices.begin(), indices.end());
    return indices;
  }

 private:
  const SegmentBounds& bounds_;
  const Radix& nAllele_;
};

// The candidate pairs of every class, as keys, and the candidates they name.
class PairBuilder {
 public:
  PairBuilder(const ClassCounts& counts, const SegmentBounds& bounds, const Radix& nAllele, const HapTable& ligated,
              const MemoryBudget& budget, int concurrentStarts)
      : counts_(counts),
        coder_(bounds, nAllele),
        ligated_(ligated),
        candidates_(coder_.width()),
        budget_(budget),
        bytesPerCandidate_(kBytesPerFinalCandidate + kBytesPerStartCandidate * static_cast<std::uint64_t>(concurrentStarts)) {
    candidates_.reserve(static_cast<std::size_t>(ligated.rowCount()));
    for (const Row r : ligated.rows()) candidates_.addRow(ligated.key(r), ligated.frequency(r));
    // Survivors in key order, for the search of those a genotype allows.
    sorted_.resize(static_cast<std::size_t>(ligated.rowCount()));
    std::iota(sorted_.begin(), sorted_.end(), 0u);
    std::sort(sorted_.begin(), sorted_.end(), [&ligated](std::uint32_t a, std::uint32_t b) {
      const KeyView ka = ligated.key(Row::of(a));
      const KeyView kb = ligated.key(Row::of(b));
      return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
    });
  }

  ClassEntries build(const std::vector<GenotypeClass>& classes, const AmbiguousTypings* typings,
                     const std::vector<PairList>& ligatedPairs) {
    // Known before any is made: every phasing of the classes that get all
    // of them, and the ligation's pairs of those with missing alleles.
    std::uint64_t full = 0;
    for (std::size_t c = 0; c < classes.size(); ++c) {
      const GenotypeConstraint genotype(classes[c], typings);
      if (getsEveryPhasing(genotype)) {
        full += genotype.pairBound(std::vector<int>(coder_.nAllele().size(), 1), coder_.nAllele());
      } else if (!genotype.complete()) {
        full += ligatedPairs[c].size();
      }
    }
    checkBudget(full);
    ClassEntries entries;
    entries.reserve(static_cast<std::size_t>(full));
    for (std::size_t c = 0; c < classes.size(); ++c) {
      entries.beginClass(classWeight(counts_.classCount[c], counts_.totalCount), counts_.pairWeights(c));
      const GenotypeConstraint genotype(classes[c], typings);
      if (getsEveryPhasing(genotype)) {
        addEveryPhasing(genotype, entries);
      } else if (genotype.complete()) {
        addSurvivorPairs(genotype, entries);
      } else {
        // A missing allele leaves the partner of a haplotype open, as an
        // ambiguous typing of many phasings leaves too many: such a class
        // keeps the ligation's pairs, both of surviving haplotypes (each
        // haplotype its own candidate).
        for (const RowPair& p : ligatedPairs[c]) {
          entries.addPair(Candidate::of(p.first.value()), Candidate::of(p.second.value()));
          ++pairs_;
        }
      }
    }
    return entries;
  }

  const HapTable& candidates() const { return candidates_; }
  void checkTotal() const { checkBudget(pairs_); }

 private:
  // A complete genotype of at most kFullPhasingBits + 1 heterozygous loci
  // gets every phasing, and so does an ambiguous one without a missing
  // allele whose ordered assignments are as few (its pairs are listed, so
  // that a haplotype the final EM brings in is paired with the rest of it
  // wherever it fits, as for a complete genotype).
  bool getsEveryPhasing(const GenotypeConstraint& genotype) const {
    if (genotype.complete()) return genotype.heterozygousLoci() <= kFullPhasingBits + 1;
    if (genotype.missesAlleles()) return false;
    return genotype.orderedAssignments(std::vector<int>(coder_.nAllele().size(), 1), coder_.nAllele()) <=
           (std::uint64_t{1} << (kFullPhasingBits + 1));
  }

  // The pairs so far or to come, with every candidate named so far.
  void checkBudget(std::uint64_t pairs) const {
    const std::uint64_t candidates = static_cast<std::uint64_t>(candidates_.rowCount());
    const std::uint64_t bytes = checkedProduct(pairs, kBytesPerFinalPair, "the final EM") +
                                checkedProduct(candidates, bytesPerCandidate_, "the final EM");
    if (budget_.allows(bytes)) return;
    throw CapacityError(overBudget("the final EM", bytes, pairs, budget_));
  }

  Candidate candidateOf(const std::vector<HapIndex>& key) {
    const Row row = candidates_.findRow(key);
    if (!row.isNone()) return Candidate::of(row.value());
    candidates_.addRow(key, 0.0);
    return Candidate::of(candidates_.rowCount() - 1);
  }

  void addPair(std::span<const int> a, std::span<const int> b, ClassEntries& entries) {
    coder_.encode(a, keyA_);
    coder_.encode(b, keyB_);
    // In this order: a new haplotype's row follows its first appearance.
    const Candidate first = candidateOf(keyA_);
    const Candidate second = candidateOf(keyB_);
    entries.addPair(first, second);
    if (++pairs_ % 65536 == 0) checkBudget(pairs_);
  }

  // Every pair the genotype allows, in the order of the segments' phase
  // lists.
  void addEveryPhasing(const GenotypeConstraint& g, ClassEntries& entries) {
    const std::vector<int> ungrouped(g.loci(), 1);
    g.forEachPair(ungrouped, coder_.nAllele(), [&](std::span<const int> a, std::span<const int> b) {
      addPair(a, b, entries);
    });
  }

  // Survivors the genotype allows, found segment by segment among the
  // survivors in key order.
  void findCompatible(const std::vector<std::vector<HapIndex>>& allowed, int segment, std::size_t begin,
                      std::size_t end, std::vector<std::uint32_t>& found) const {
    if (segment == coder_.width()) {
      found.insert(found.end(), sorted_.begin() + static_cast<std::ptrdiff_t>(begin),
                   sorted_.begin() + static_cast<std::ptrdiff_t>(end));
      return;
    }
    const auto indexAt = [&](std::uint32_t row) { return ligated_.key(Row::of(row))[static_cast<std::size_t>(segment)]; };
    for (const HapIndex v : allowed[static_cast<std::size_t>(segment)]) {
      const auto first = std::partition_point(sorted_.begin() + static_cast<std::ptrdiff_t>(begin),
                                              sorted_.begin() + static_cast<std::ptrdiff_t>(end),
                                              [&](std::uint32_t row) { return indexAt(row) < v; });
      const auto last = std::partition_point(first, sorted_.begin() + static_cast<std::ptrdiff_t>(end),
                                             [&](std::uint32_t row) { return indexAt(row) <= v; });
      if (first == last) continue;
      findCompatible(allowed, segment + 1, static_cast<std::size_t>(first - sorted_.begin()),
                     static_cast<std::size_t>(last - sorted_.begin()), found);
    }
  }

  // Each survivor the genotype allows, with the rest of the genotype as its
  // partner, in survivor order; a pair of two survivors is added once, by
  // the earlier one.
  void addSurvivorPairs(const GenotypeConstraint& g, ClassEntries& entries) {
    std::vector<std::vector<HapIndex>> allowed;
    for (int s = 0; s < coder_.width(); ++s) allowed.push_back(coder_.compatibleIndices(g, s));
    std::vector<std::uint32_t> found;
    findCompatible(allowed, 0, 0, sorted_.size(), found);
    std::sort(found.begin(), found.end());
    const std::size_t firstHet = g.firstHeterozygous();
    const int lower = g.locus(firstHet).lower();
    for (const std::uint32_t row : found) {
      const std::vector<int> mine = coder_.decode(ligated_.key(Row::of(row)));
      std::vector<int> rest(mine.size());
      for (std::size_t l = 0; l < mine.size(); ++l) rest[l] = g.locus(l).partnerOf(mine[l]);
      coder_.encode(rest, keyB_);
      const Row partner = ligated_.findRow(keyB_);
      if (!partner.isNone() && partner.value() < row) continue;
      if (mine[firstHet] == lower) {
        addPair(mine, rest, entries);
      } else {
        addPair(rest, mine, entries);
      }
    }
  }

  const ClassCounts& counts_;
  KeyCoder coder_;
  const HapTable& ligated_;
  HapTable candidates_;
  std::vector<std::uint32_t> sorted_;
  MemoryBudget budget_;
  std::uint64_t bytesPerCandidate_;
  std::uint64_t pairs_ = 0;
  std::vector<HapIndex> keyA_;
  std::vector<HapIndex> keyB_;
};

struct StartResult {
  std::vector<double> frequency;
  double logLikelihood = 0.0;
  int iterations = 0;
  bool capped = false;
  std::chrono::steady_clock::duration spent{};
};

double sumOf(const std::vector<double>& v) {
  double total = 0.0;
  for (const double x : v) total += x;
  return total;
}

void normalise(std::vector<double>& v) {
  const double total = sumOf(v);
  for (double& x : v) x = x / total;
}

// SQUAREM (the SqS3 step length): from x, two updates x1 and x2, the step
// r = x1 - x and its change v = x2 - x1 - r, the point
// x - 2αr + α²v with α = -|r|/|v| (at most -1, which gives x2; halved
// towards -1 while the point has a frequency below 0), and one update from
// there. When that loses likelihood against x, the plain x2 is taken
// instead.
StartResult accelerated(EmUpdater& update, const EmProblem& problem, const std::vector<int>& classCount,
                        std::vector<double> x, const FinalEmSettings& settings) {
  const std::size_t m = x.size();
  std::vector<double> x1(m);
  std::vector<double> x2(m);
  std::vector<double> jump(m);
  std::vector<double> next(m);
  double likelihood = problem.logLikelihood(x, classCount);
  StartResult out;
  for (int iteration = 1;; ++iteration) {
    update(x, x1);
    update(x1, x2);
    double rr = 0.0;
    double vv = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      const double r = x1[i] - x[i];
      const double v = x2[i] - x1[i] - r;
      rr += r * r;
      vv += v * v;
    }
    double alpha = vv > 0.0 ? -std::sqrt(rr / vv) : -1.0;
    if (alpha > -1.0) alpha = -1.0;
    // A step that would take a frequency below 0 is shortened towards
    // alpha = -1 (x2 itself) rather than cut at 0, where a haplotype could
    // never come back.
    while (true) {
      bool feasible = true;
      for (std::size_t i = 0; i < m && feasible; ++i) {
        const double r = x1[i] - x[i];
        const double v = x2[i] - x1[i] - r;
        jump[i] = x[i] - 2.0 * alpha * r + alpha * alpha * v;
        feasible = jump[i] >= 0.0;
      }
      if (feasible) break;
      if (alpha == -1.0) {
        jump = x2;
        break;
      }
      alpha = (alpha - 1.0) / 2.0;
      if (alpha > -1.0 - 1e-9) alpha = -1.0;
    }
    update(jump, next);
    double nextLikelihood = problem.logLikelihood(next, classCount);
    if (!(nextLikelihood >= likelihood)) {
      next.swap(x2);
      nextLikelihood = problem.logLikelihood(next, classCount);
    }
    const double gain = nextLikelihood - likelihood;
    x.swap(next);
    likelihood = nextLikelihood;
    out.iterations = iteration;
    if (!(std::fabs(gain) > settings.tolerance)) break;
    if (iteration >= settings.maxIterations) {
      out.capped = true;
      break;
    }
  }
  out.frequency = std::move(x);
  out.logLikelihood = likelihood;
  return out;
}

// Start k: the ligation result for k = 0; after it, each frequency plus an
// allowance, scaled by an exponential draw. The allowances cycle through
// 2.5, 25 and 250 shared by all candidates: from close to the ligation
// result to nearly a Dirichlet(1) draw over the candidates, which on small
// samples finds better optima than the ligation's neighbourhood.
std::vector<double> startValues(const std::vector<double>& ligation, int k, const FinalEmSettings& settings) {
  if (k == 0) return ligation;
  static const double scale[] = {2.5, 25.0, 250.0};
  const double allowance = scale[(k - 1) % 3] / static_cast<double>(ligation.size());
  SeededStream stream(settings.seed, RandomUse::FinalEmStarts, static_cast<std::uint64_t>(k));
  std::vector<double> start(ligation.size());
  for (std::size_t i = 0; i < start.size(); ++i) start[i] = (ligation[i] + allowance) * stream.exponential();
  normalise(start);
  return start;
}

// Starts for a final EM: small samples have many optima and get up to 200;
// on large ones the ligation result is a good start, and the starts shrink
// with the square of the individuals (4·10^7 / n²) and with the pairs
// (together about 10^7 pair updates an iteration), to at least 3.
int automaticStarts(std::size_t pairs, int individuals) {
  const double n = std::max(individuals, 1);
  const double bySample = 4e7 / (n * n);
  const double byPairs = 1e7 / static_cast<double>(std::max<std::size_t>(pairs, 1));
  return static_cast<int>(std::clamp(std::min(bySample, byPairs), 3.0, 200.0));
}

}  // namespace

FinalEmOutcome finalEm(const ClassCounts& counts, const std::vector<GenotypeClass>& classes,
                       const AmbiguousTypings* typings, const SegmentBounds& bounds, const Radix& nAllele, const Block& ligated,
                       const FinalEmSettings& settings, double minFrequency, const EmContext& context,
                       const MemoryBudget& budget, const StartsDone& startDone) {
  // Starts run side by side on the threads, each with its own vectors.
  const int startsAtMost = settings.starts > 0 ? settings.starts : 200;
  const int concurrentStarts = context.threads == nullptr ? 1 : std::min(context.threads->threads(), startsAtMost);
  PairBuilder builder(counts, bounds, nAllele, ligated.table, budget, concurrentStarts);
  const ClassEntries entries = builder.build(classes, typings, ligated.lists);
  builder.checkTotal();
  const HapTable& candidates = builder.candidates();
  EmProblem problem(entries, static_cast<std::uint64_t>(candidates.rowCount()), context.threads);

  // New haplotypes share one percent between them at the start, each at
  // most the pruning threshold, so that the ligation's estimate leads.
  const std::vector<Candidate>& listed = problem.listed();
  const std::size_t survivors = static_cast<std::size_t>(ligated.table.rowCount());
  std::size_t fresh = 0;
  for (const Candidate c : listed) fresh += c.at() >= survivors ? 1 : 0;
  const double freshStart = fresh == 0 ? 0.0 : std::min(minFrequency, 0.01 / static_cast<double>(fresh));
  std::vector<double> ligation(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    ligation[i] = listed[i].at() < survivors ? candidates.frequency(Row::of(listed[i].value())) : freshStart;
  }
  normalise(ligation);

  const int starts = settings.starts > 0 ? settings.starts : automaticStarts(problem.pairCount(), counts.totalCount);
  // Several starts share the threads among them; a single start spreads
  // its updates over them instead.
  const bool spread = starts == 1;
  std::atomic<int> startsDone{0};
  // Only the best start so far is kept, with its frequencies: the highest
  // log-likelihood, the lowest start among equals (a NaN ranks lowest), the
  // same start whatever order they finish in. Nothing is held per start, so
  // any count of starts costs only time.
  std::mutex bestLock;
  std::size_t best = 0;
  bool anyDone = false;
  StartResult bestResult;
  const auto beats = [](const StartResult& r, std::size_t k, const StartResult& b, std::size_t bk) {
    const double a = r.logLikelihood;
    const double c = b.logLikelihood;
    if (std::isnan(a) || std::isnan(c)) return !std::isnan(a) || (std::isnan(c) && k < bk);
    return a > c || (a == c && k < bk);
  };
  const auto runStart = [&](std::size_t k) {
    const auto started = std::chrono::steady_clock::now();
    EmUpdater update(problem, context.threads, spread, context.control);
    StartResult r = accelerated(update, problem, counts.classCount, startValues(ligation, static_cast<int>(k), settings),
                                settings);
    r.spent = std::chrono::steady_clock::now() - started;
    // Every start counts in the statistics; their sums are of integers, the
    // same in any order.
    if (context.stats != nullptr) context.stats->record(3 * r.iterations, problem.pairCount(), r.capped, r.spent);
    {
      const std::lock_guard<std::mutex> lock(bestLock);
      if (!anyDone || beats(r, k, bestResult, best)) {
        best = k;
        bestResult = std::move(r);
        anyDone = true;
      }
    }
    const int done = ++startsDone;
    if (startDone) startDone(done, starts, problem.pairCount(), listed.size());
  };
  const auto count = static_cast<std::size_t>(starts);
  if (context.threads == nullptr) {
    for (std::size_t k = 0; k < count; ++k) runStart(k);
  } else {
    context.threads->forEach(count, runStart);
  }

  FinalEmOutcome outcome;
  outcome.bestStart = static_cast<int>(best);
  outcome.starts = starts;
  outcome.iterations = bestResult.iterations;
  outcome.pairs = problem.pairCount();
  outcome.candidates = listed.size();
  const EmResult result = problem.result(std::move(bestResult.frequency), bestResult.iterations);
  outcome.block.table = prunedTable(runCount(bounds), result, minFrequency,
                                    [&candidates](Candidate c) { return candidates.key(Row::of(c.value())); });
  outcome.block.lists = survivingPairLists(
      entries.classCount(), [&entries](std::size_t c) { return (entries.end(c) - entries.begin(c)) / 2; },
      survivorOfEntries(result, minFrequency));
  return outcome;
}

}  // namespace hapfreq
