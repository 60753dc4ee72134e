#include "estimation/final_em.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <optional>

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
  const SegmentBounds& bounds() const { return bounds_; }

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
  // Bounds on the search for a genotype with missing alleles: the indices
  // a segment may take, the completions of one candidate, and the
  // completions looked up for the genotype (where an untyped locus of many
  // alleles meets many candidates, the genotype keeps the ligation's pairs).
  static constexpr std::size_t kMostIndices = std::size_t{1} << 16;
  static constexpr std::uint64_t kMostCompletions = 4096;
  static constexpr std::uint64_t kMostLookups = std::uint64_t{1} << 14;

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
                     const PairLists& ligatedPairs) {
    // Known before any is made: every phasing of the classes that get all
    // of them, and the ligation's pairs of those that keep theirs (a class
    // with missing alleles lists at least those).
    std::uint64_t full = 0;
    bool anyMissing = false;
    for (std::size_t c = 0; c < classes.size(); ++c) {
      const GenotypeConstraint genotype(classes[c], typings);
      if (getsEveryPhasing(genotype)) {
        full += genotype.pairBound(std::vector<int>(coder_.nAllele().size(), 1), coder_.nAllele());
      } else if (!genotype.complete()) {
        full += ligatedPairs[c].size();
        anyMissing = anyMissing || genotype.missesAlleles();
      }
    }
    checkBudget(full);
    // A class with missing alleles pairs survivors with every candidate
    // that completes it, so the candidates of the other classes are named
    // first, in the order the pass below meets them.
    if (anyMissing) {
      ClassEntries scratch;
      for (std::size_t c = 0; c < classes.size(); ++c) {
        const GenotypeConstraint genotype(classes[c], typings);
        scratch.beginClass(0.0);
        addOwnPairs(genotype, scratch);
      }
      pairs_ = 0;
      sortCandidates();
    }
    ClassEntries entries;
    entries.reserve(static_cast<std::size_t>(full));
    for (std::size_t c = 0; c < classes.size(); ++c) {
      entries.beginClass(classWeight(counts_.classCount[c], counts_.totalCount), counts_.pairWeights(c));
      const GenotypeConstraint genotype(classes[c], typings);
      if (addOwnPairs(genotype, entries)) continue;
      if (!genotype.missesAlleles() || !addCompletingPairs(genotype, entries)) {
        // An ambiguous typing of too many phasings, or missing alleles
        // that leave too many completions, keeps the ligation's pairs, both
        // of surviving haplotypes (each haplotype its own candidate).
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
  // What the final EM is charged for its pairs and candidates.
  std::uint64_t bytesHeld() const { return bytesOf(pairs_); }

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

  // The pairs of a genotype that gets every phasing, or of a complete one
  // (survivors beside the rest), naming the candidates they bring in;
  // false, with nothing added, for the others.
  bool addOwnPairs(const GenotypeConstraint& g, ClassEntries& entries) {
    if (getsEveryPhasing(g)) {
      addEveryPhasing(g, entries);
    } else if (g.complete()) {
      addSurvivorPairs(g, entries);
    } else {
      return false;
    }
    return true;
  }

  // One more pair; the budget is checked every 65,536.
  void countPair() {
    if (++pairs_ % 65536 == 0) checkBudget(pairs_);
  }

  // The pairs so far or to come, with every candidate named so far.
  std::uint64_t bytesOf(std::uint64_t pairs) const {
    const std::uint64_t candidates = static_cast<std::uint64_t>(candidates_.rowCount());
    return checkedProduct(pairs, kBytesPerFinalPair, "the final EM") +
           checkedProduct(candidates, bytesPerCandidate_, "the final EM");
  }

  void checkBudget(std::uint64_t pairs) const {
    const std::uint64_t bytes = bytesOf(pairs);
    if (budget_.allows(bytes)) return;
    throw CapacityError(overBudget("the final EM", bytes, pairs, budget_));
  }

  Candidate candidateOf(const std::vector<HapIndex>& key) {
    const Row row = candidates_.findRow(key);
    if (!row.isNone()) return Candidate::of(row.value());
    return addCandidate(key);
  }

  // A key that is no candidate yet.
  Candidate addCandidate(const std::vector<HapIndex>& key) {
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
    countPair();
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
    findAmong(ligated_, sorted_, allowed, segment, begin, end, found);
  }

  // The rows of `table` (`sorted` in key order) whose index in each
  // segment is one `allowed` there, searched segment by segment.
  static void findAmong(const HapTable& table, const std::vector<std::uint32_t>& sorted,
                        const std::vector<std::vector<HapIndex>>& allowed, int segment, std::size_t begin,
                        std::size_t end, std::vector<std::uint32_t>& found) {
    if (segment == static_cast<int>(allowed.size())) {
      found.insert(found.end(), sorted.begin() + static_cast<std::ptrdiff_t>(begin),
                   sorted.begin() + static_cast<std::ptrdiff_t>(end));
      return;
    }
    const auto indexAt = [&](std::uint32_t row) { return table.key(Row::of(row))[static_cast<std::size_t>(segment)]; };
    for (const HapIndex v : allowed[static_cast<std::size_t>(segment)]) {
      const auto first = std::partition_point(sorted.begin() + static_cast<std::ptrdiff_t>(begin),
                                              sorted.begin() + static_cast<std::ptrdiff_t>(end),
                                              [&](std::uint32_t row) { return indexAt(row) < v; });
      const auto last = std::partition_point(first, sorted.begin() + static_cast<std::ptrdiff_t>(end),
                                             [&](std::uint32_t row) { return indexAt(row) <= v; });
      if (first == last) continue;
      findAmong(table, sorted, allowed, segment + 1, static_cast<std::size_t>(first - sorted.begin()),
                static_cast<std::size_t>(last - sorted.begin()), found);
    }
  }

  // Every candidate named so far, in key order.
  void sortCandidates() {
    sortedCandidates_.resize(static_cast<std::size_t>(candidates_.rowCount()));
    std::iota(sortedCandidates_.begin(), sortedCandidates_.end(), 0u);
    std::sort(sortedCandidates_.begin(), sortedCandidates_.end(), [this](std::uint32_t a, std::uint32_t b) {
      const KeyView ka = candidates_.key(Row::of(a));
      const KeyView kb = candidates_.key(Row::of(b));
      return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
    });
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
      // The survivors are the first candidates, in their order: one lookup
      // tells a surviving partner (paired by the earlier of the two), a
      // haplotype an earlier genotype brought in, or a new one.
      const Row known = candidates_.findRow(keyB_);
      if (!known.isNone() && known.value() < survivors() && known.value() < row) continue;
      const Candidate partner = known.isNone() ? addCandidate(keyB_) : Candidate::of(known.value());
      if (mine[firstHet] == lower) {
        entries.addPair(Candidate::of(row), partner);
      } else {
        entries.addPair(partner, Candidate::of(row));
      }
      countPair();
    }
  }

  std::uint32_t survivors() const { return static_cast<std::uint32_t>(ligated_.rowCount()); }

  // Every index of segment s whose alleles each stand in `allowed` (per
  // locus, increasing), or false where there would be more than kMostIndices.
  bool allowedIndices(const std::vector<std::vector<int>>& allowed, int s, std::vector<HapIndex>& indices) const {
    const ItemRange loci = runOf(coder_.bounds(), s);
    indices.assign(1, 0);
    for (int l = loci.begin; l < loci.end; ++l) {
      const std::vector<int>& alleles = allowed[static_cast<std::size_t>(l)];
      if (indices.size() * alleles.size() > kMostIndices) return false;
      std::vector<HapIndex> longer;
      longer.reserve(indices.size() * alleles.size());
      for (const HapIndex prefix : indices) {
        for (const int a : alleles) longer.push_back(prefix * coder_.nAllele()[l] + (a - 1));
      }
      indices.swap(longer);
    }
    std::sort(indices.begin(), indices.end());
    return true;
  }

  // A genotype with missing alleles: each candidate that can stand on one
  // of its chromosomes, beside every candidate that completes it there, in
  // candidate order and then in the order of the completions; each pair
  // once, by its earlier candidate. So the genotype lists every pair of
  // candidates it allows, as the likelihood counts them. False, with
  // nothing added, where the search or one candidate's completions would
  // be too many.
  bool addCompletingPairs(const GenotypeConstraint& g, ClassEntries& entries) {
    const std::size_t n = g.loci();
    // Per locus, the ordered allele pairs it allows, and the alleles that
    // may stand first.
    std::vector<std::vector<std::pair<int, int>>> ordered(n);
    std::vector<std::vector<int>> firsts(n);
    for (std::size_t l = 0; l < n; ++l) {
      g.locus(l).orderedGroupPairs(1, coder_.nAllele()[l], ordered[l]);
      std::sort(ordered[l].begin(), ordered[l].end());
      for (const auto& [x, y] : ordered[l]) {
        if (firsts[l].empty() || firsts[l].back() != x) firsts[l].push_back(x);
      }
    }
    std::vector<std::vector<HapIndex>> allowed(static_cast<std::size_t>(coder_.width()));
    for (int s = 0; s < coder_.width(); ++s) {
      if (!allowedIndices(firsts, s, allowed[static_cast<std::size_t>(s)])) return false;
    }
    std::vector<std::uint32_t> found;
    findAmong(candidates_, sortedCandidates_, allowed, 0, 0, sortedCandidates_.size(), found);
    std::sort(found.begin(), found.end());
    std::vector<std::pair<Candidate, Candidate>> pairs;
    std::vector<std::vector<int>> seconds(n);
    std::vector<int> partner(n);
    std::uint64_t lookups = 0;
    for (const std::uint32_t row : found) {
      const std::vector<int> mine = coder_.decode(candidates_.key(Row::of(row)));
      std::uint64_t completions = 1;
      for (std::size_t l = 0; l < n; ++l) {
        seconds[l].clear();
        const auto from = std::lower_bound(ordered[l].begin(), ordered[l].end(), std::pair<int, int>{mine[l], 0});
        for (auto it = from; it != ordered[l].end() && it->first == mine[l]; ++it) seconds[l].push_back(it->second);
        completions *= seconds[l].size();
        if (completions > kMostCompletions) return false;
      }
      lookups += completions;
      if (lookups > kMostLookups) return false;
      // Every completion, the last locus fastest, looked up among the
      // candidates.
      std::vector<std::size_t> at(n, 0);
      while (true) {
        for (std::size_t l = 0; l < n; ++l) partner[l] = seconds[l][at[l]];
        coder_.encode(partner, keyB_);
        const Row other = candidates_.findRow(keyB_);
        if (!other.isNone() && !(other.value() < row)) {
          pairs.emplace_back(Candidate::of(row), Candidate::of(other.value()));
        }
        std::size_t l = n;
        while (l > 0 && ++at[l - 1] == seconds[l - 1].size()) at[--l] = 0;
        if (l == 0) break;
      }
    }
    if (pairs.empty()) return false;
    for (const auto& [a, b] : pairs) {
      entries.addPair(a, b);
      countPair();
    }
    return true;
  }

  const ClassCounts& counts_;
  KeyCoder coder_;
  const HapTable& ligated_;
  HapTable candidates_;
  std::vector<std::uint32_t> sorted_;
  std::vector<std::uint32_t> sortedCandidates_;  // with missing alleles
  MemoryBudget budget_;
  std::uint64_t bytesPerCandidate_;
  std::uint64_t pairs_ = 0;
  std::vector<HapIndex> keyA_;
  std::vector<HapIndex> keyB_;
};

// What became of a candidate in a final EM: live; dead (left out until
// the test above brings it back); brought back (never dropped again, so
// that nothing cycles); pruned for its expected count (never back).
enum class Fate : std::uint8_t { Live, Dead, Revived, Pruned };

struct StartResult {
  std::vector<double> frequency;
  double logLikelihood = 0.0;
  int iterations = 0;
  bool capped = false;
  std::chrono::steady_clock::duration spent{};
  std::vector<Fate> fate;  // per candidate, where the start left it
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

// The point x - 2αr + α²v (r = x1 - x, v = x2 - x1 - r) into `jump`;
// false when a frequency of it is below 0 (or not a number). Two
// frequencies go to an instruction (the arithmetic of each is the same),
// and whether all are at least 0 is gathered without a branch per
// frequency; a point found infeasible is left partly written.
bool stepTo(const std::vector<double>& x, const std::vector<double>& x1, const std::vector<double>& x2, double alpha,
            std::vector<double>& jump) {
  using Two = double __attribute__((vector_size(16)));
  using TwoMasks = long long __attribute__((vector_size(16)));
  const std::size_t m = x.size();
  const double twiceAlpha = 2.0 * alpha;
  const double alphaSquared = alpha * alpha;
  const Two a2 = {twiceAlpha, twiceAlpha};
  const Two aa = {alphaSquared, alphaSquared};
  const Two zero = {0.0, 0.0};
  TwoMasks allAtLeastZero = {-1, -1};
  std::size_t i = 0;
  for (; i + 2 <= m; i += 2) {
    Two p;
    Two p1;
    Two p2;
    std::memcpy(&p, x.data() + i, sizeof p);
    std::memcpy(&p1, x1.data() + i, sizeof p1);
    std::memcpy(&p2, x2.data() + i, sizeof p2);
    const Two r = p1 - p;
    const Two v = p2 - p1 - r;
    const Two j = p - a2 * r + aa * v;
    std::memcpy(jump.data() + i, &j, sizeof j);
    allAtLeastZero &= j >= zero;  // false for a NaN
    // A step that fails usually fails early: it is given up at the end of
    // the block of 16 frequencies where it does.
    if (i % 16 == 14 && (allAtLeastZero[0] == 0 || allAtLeastZero[1] == 0)) return false;
  }
  bool feasible = allAtLeastZero[0] != 0 && allAtLeastZero[1] != 0;
  if (i < m) {
    const double r = x1[i] - x[i];
    const double v = x2[i] - x1[i] - r;
    jump[i] = x[i] - twiceAlpha * r + alphaSquared * v;
    feasible = feasible && jump[i] >= 0.0;
  }
  return feasible;
}

// SQUAREM (the SqS3 step length): from x, two updates x1 and x2, the step
// r = x1 - x and its change v = x2 - x1 - r, the point
// x - 2αr + α²v with α = -|r|/|v| (at most -1, which gives x2; halved
// towards -1 while the point has a frequency below 0), and one update from
// there. When that loses likelihood against x, the plain x2 is taken
// instead.
//
// The log-likelihood of a point comes with the update from it: the update
// that judges the new point is also the first update of the next
// iteration, so no pass over the pairs is spent on likelihoods alone (one
// update is left over when the run stops, and one more for each new point
// turned down, which is rare).
//
// A run is driven from outside, one update at a time (`wanted`, then
// `take` with the update's log-likelihood where it was asked for), so that
// two runs can share their updates' passes over the pairs.
class SquaremRun {
 public:
  SquaremRun(std::vector<double> start, const FinalEmSettings& settings)
      : x_(std::move(start)),
        x1_(x_.size()),
        x2_(x_.size()),
        jump_(x_.size()),
        next_(x_.size()),
        nextFirst_(x_.size()),
        settings_(settings) {}

  bool done() const { return step_ == Step::Done; }

  // The update this run waits for.
  EmUpdater::UpdateFrom wanted() {
    switch (step_) {
      case Step::Start: return {&x_, &x1_, true};
      case Step::Second: return {&x1_, &x2_, false};
      case Step::FromJump: return {&jump_, &next_, false};
      case Step::Judge:
      case Step::Fallback: return {&next_, &nextFirst_, true};
      case Step::Done: break;
    }
    return {nullptr, nullptr, false};
  }

  // The wanted update has been made; `logLikelihood` is its start's where
  // it was asked for.
  void take(double logLikelihood) {
    switch (step_) {
      case Step::Start:
        likelihood_ = logLikelihood;
        step_ = Step::Second;
        return;
      case Step::Second:
        formJump();
        step_ = Step::FromJump;
        return;
      case Step::FromJump: step_ = Step::Judge; return;
      case Step::Judge:
        if (!(logLikelihood >= likelihood_)) {
          next_.swap(x2_);
          step_ = Step::Fallback;
          return;
        }
        accept(logLikelihood);
        return;
      case Step::Fallback: accept(logLikelihood); return;
      case Step::Done: return;
    }
  }

  StartResult result() {
    out_.frequency = std::move(x_);
    out_.logLikelihood = likelihood_;
    return std::move(out_);
  }

 private:
  enum class Step : std::uint8_t { Start, Second, FromJump, Judge, Fallback, Done };

  void formJump() {
    double rr = 0.0;
    double vv = 0.0;
    for (std::size_t i = 0; i < x_.size(); ++i) {
      const double r = x1_[i] - x_[i];
      const double v = x2_[i] - x1_[i] - r;
      rr += r * r;
      vv += v * v;
    }
    double alpha = vv > 0.0 ? -std::sqrt(rr / vv) : -1.0;
    if (alpha > -1.0) alpha = -1.0;
    // A step that would take a frequency below 0 is shortened towards
    // alpha = -1 (x2 itself) rather than cut at 0, where a haplotype could
    // never come back.
    while (true) {
      if (stepTo(x_, x1_, x2_, alpha, jump_)) break;
      if (alpha == -1.0) {
        jump_ = x2_;
        break;
      }
      alpha = (alpha - 1.0) / 2.0;
      if (alpha > -1.0 - 1e-9) alpha = -1.0;
    }
  }

  // next (with its update in nextFirst) is the new point.
  void accept(double nextLikelihood) {
    const double gain = nextLikelihood - likelihood_;
    x_.swap(next_);
    x1_.swap(nextFirst_);
    likelihood_ = nextLikelihood;
    out_.iterations = ++iteration_;
    step_ = Step::Second;
    if (!(std::fabs(gain) > settings_.tolerance)) {
      step_ = Step::Done;
    } else if (iteration_ >= settings_.maxIterations) {
      out_.capped = true;
      step_ = Step::Done;
    }
  }

  std::vector<double> x_, x1_, x2_, jump_, next_, nextFirst_;  // nextFirst: one update from next
  const FinalEmSettings& settings_;
  Step step_ = Step::Start;
  double likelihood_ = 0.0;
  int iteration_ = 0;
  StartResult out_;
};

double makeUpdate(EmUpdater& update, const EmUpdater::UpdateFrom& u, const std::vector<int>& classCount) {
  if (u.withLogLikelihood) return update.withLogLikelihood(*u.from, *u.next, classCount);
  update(*u.from, *u.next);
  return 0.0;
}

StartResult accelerated(EmUpdater& update, const std::vector<int>& classCount, std::vector<double> x,
                        const FinalEmSettings& settings) {
  SquaremRun run(std::move(x), settings);
  while (!run.done()) run.take(makeUpdate(update, run.wanted(), classCount));
  return run.result();
}

// Runs the starts `count` makes, two side by side, sharing each update's
// pass over the pairs: as soon as one ends the next start takes its place.
// `finish(i, result)` receives each start's result, its time the share of
// the updates it took part in. Each start gives what it gives alone.
template <typename Start, typename Finish>
void acceleratedTwoByTwo(EmUpdater& update, const std::vector<int>& classCount, std::size_t count,
                         const FinalEmSettings& settings, const Start& startOf, const Finish& finish) {
  struct Lane {
    std::optional<SquaremRun> run;
    std::size_t start = 0;
    std::chrono::steady_clock::duration spent{};
  };
  std::array<Lane, 2> lanes;
  std::size_t next = 0;
  const auto refill = [&](Lane& lane) {
    if (next == count) return;
    lane.run.emplace(startOf(next), settings);
    lane.start = next++;
    lane.spent = {};
  };
  refill(lanes[0]);
  refill(lanes[1]);
  while (lanes[0].run || lanes[1].run) {
    const auto began = std::chrono::steady_clock::now();
    if (lanes[0].run && lanes[1].run) {
      const std::array<double, 2> logLikelihoods = update.two(lanes[0].run->wanted(), lanes[1].run->wanted(), classCount);
      const auto share = (std::chrono::steady_clock::now() - began) / 2;
      for (std::size_t i = 0; i < 2; ++i) {
        lanes[i].run->take(logLikelihoods[i]);
        lanes[i].spent += share;
      }
    } else {
      Lane& lane = lanes[0].run ? lanes[0] : lanes[1];
      lane.run->take(makeUpdate(update, lane.run->wanted(), classCount));
      lane.spent += std::chrono::steady_clock::now() - began;
    }
    for (Lane& lane : lanes) {
      if (!lane.run || !lane.run->done()) continue;
      StartResult r = lane.run->result();
      r.spent = lane.spent;
      lane.run.reset();
      finish(lane.start, std::move(r));
      refill(lane);
    }
  }
}

// Start k: `around` for k = 0; after it, each frequency plus an
// allowance, scaled by an exponential draw. Around the ligation result the
// allowances cycle through 2.5, 25 and 250 shared by all candidates: from
// close to it to nearly a Dirichlet(1) draw over the candidates, which on
// small samples finds better optima than the ligation's neighbourhood.
// Around the best estimate of the earlier rounds they cycle through 1, 2.5
// and 6: there the search is for a higher optimum near one already high
// (on hla.demo's loci the best after a later round had never come from a
// start perturbed by 250, and from one by 2.5 most often).
std::vector<double> startValues(const std::vector<double>& around, int k, bool aroundBest,
                                const FinalEmSettings& settings) {
  if (k == 0) return around;
  static constexpr std::array<double, 3> wide{2.5, 25.0, 250.0};
  static constexpr std::array<double, 3> near{1.0, 2.5, 6.0};
  const std::array<double, 3>& scale = aroundBest ? near : wide;
  const double allowance = scale[static_cast<std::size_t>(k - 1) % 3] / static_cast<double>(around.size());
  SeededStream stream(settings.seed, RandomUse::FinalEmStarts, static_cast<std::uint64_t>(k));
  std::vector<double> start(around.size());
  for (std::size_t i = 0; i < start.size(); ++i) start[i] = (around[i] + allowance) * stream.exponential();
  normalise(start);
  return start;
}

// Starts for a final EM: small samples have many optima and get up to
// kMostAutomaticStarts; on large ones the ligation result is a good start,
// and the starts shrink with the square of the individuals (4·10^7 / n²)
// and with the pairs (together about 10^7 pair updates an iteration), to at
// least 3.
int automaticStarts(std::size_t pairs, int individuals) {
  const double n = std::max(individuals, 1);
  const double bySample = 4e7 / (n * n);
  const double byPairs = 1e7 / static_cast<double>(std::max<std::size_t>(pairs, 1));
  return static_cast<int>(std::clamp(std::min(bySample, byPairs), 3.0, static_cast<double>(kMostAutomaticStarts)));
}


// A final EM of fewer pairs runs every update over all of them: leaving
// dead pairs out pays only where there are many.
constexpr std::size_t kSparseFromPairs = 2048;

// Starts in rounds of kStartsPerRound, where there are at least
// kStartsForRounds (fewer run in one round). Where the count of starts is
// the automatic one, no further round runs once a round has raised the
// best log-likelihood by at most kRoundGain: the search has settled.
constexpr std::size_t kStartsForRounds = 20;
constexpr std::size_t kStartsPerRound = 50;
constexpr double kRoundGain = 0.01;

// Frequencies below this after an iteration mark a candidate as dead: its
// pairs are left out of the following updates, which then run over the
// few pairs that carry weight. A dead candidate comes back when, at the
// converged frequencies, one update would raise it from an infinitesimal
// frequency by more than kReviveGrowth: the estimate is then not a fixed
// point that holds it at 0, and the EM goes on with it.
constexpr double kDeadFrequency = 1e-12;
constexpr double kReviveGrowth = 1.001;
// The infinitesimal frequency of that test: small enough that it changes
// no class's likelihood, large enough that its products stay normal
// numbers.
constexpr double kProbeFrequency = 1e-50;

bool inPlay(Fate f) { return f == Fate::Live || f == Fate::Revived; }

// Runs of one final EM over the pairs whose candidates are in play, with
// every candidate numbered as the full problem lists it.
class SparseRuns {
 public:
  SparseRuns(const ClassEntries& entries, const EmProblem& full, const ClassCounts& counts, const EmContext& context,
             bool spread)
      : entries_(entries), full_(full), counts_(counts), context_(context), spread_(spread) {}

  // Converges from x (over the full problem's candidates), dropping dead
  // candidates and bringing back those the test asks for, until none is.
  StartResult converge(std::vector<double> x, std::vector<Fate>& fate, const FinalEmSettings& settings,
                       int iterationsUsed) const {
    StartResult out;
    out.iterations = iterationsUsed;
    while (true) {
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (fate[i] == Fate::Live && x[i] < kDeadFrequency) fate[i] = Fate::Dead;
      }
      const ClassEntries live = pairsInPlay(x, fate);
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!inPlay(fate[i])) x[i] = 0.0;
      }
      const EmProblem sparse(live, static_cast<std::uint64_t>(x.size()), context_.threads);
      const std::vector<Candidate>& listed = sparse.listed();
      std::vector<double> xs(listed.size());
      for (std::size_t j = 0; j < listed.size(); ++j) xs[j] = x[listed[j].value()];
      FinalEmSettings rest = settings;
      rest.maxIterations = std::max(1, settings.maxIterations - out.iterations);
      EmUpdater update(sparse, context_.threads, spread_, context_.control);
      StartResult r = accelerated(update, counts_.classCount, std::move(xs), rest);
      std::fill(x.begin(), x.end(), 0.0);
      for (std::size_t j = 0; j < listed.size(); ++j) x[listed[j].value()] = r.frequency[j];
      out.iterations += r.iterations;
      out.capped = r.capped;
      out.logLikelihood = r.logLikelihood;
      pairUpdates_ += 3 * static_cast<std::uint64_t>(r.iterations) * sparse.pairCount();
      if (r.capped || !reviveGrowing(x, fate)) break;
    }
    out.frequency = std::move(x);
    return out;
  }

  // Drops every candidate in play without which the log-likelihood would
  // lose less than `limit` (the bound of lossBounds), except those of a
  // genotype's heaviest pair where it would have none left, and converges
  // again, until no candidate is dropped.
  StartResult pruneByLoss(StartResult r, std::vector<Fate>& fate, double limit, const FinalEmSettings& settings) const {
    while (!r.capped) {
      const std::vector<double> loss = lossBounds(r.frequency);
      std::vector<char> drop(r.frequency.size(), 0);
      bool any = false;
      for (std::size_t i = 0; i < drop.size(); ++i) {
        if (inPlay(fate[i]) && r.frequency[i] > 0.0 && loss[i] < limit) drop[i] = any = true;
      }
      if (!any) break;
      keepHeaviestPairs(r.frequency, fate, drop);
      // Those a genotype needs stay, whatever their bound.
      any = false;
      for (std::size_t i = 0; i < drop.size(); ++i) {
        if (drop[i] == 0) continue;
        fate[i] = Fate::Pruned;
        any = true;
      }
      if (!any) break;
      r = converge(std::move(r.frequency), fate, settings, r.iterations);
    }
    return r;
  }

  std::uint64_t pairUpdates() const { return pairUpdates_; }

  // For every candidate, what the log-likelihood would lose at most
  // without it: each genotype class keeps its other pairs at their
  // frequencies, losing n_c·-ln(1 - s), s the share of its likelihood that
  // the candidate's pairs hold (a class it alone explains loses all). The
  // EM converging again without it can only lose less.
  std::vector<double> lossBounds(const std::vector<double>& x) const {
    std::vector<double> loss(x.size(), 0.0);
    std::vector<std::pair<std::uint32_t, double>> shares;
    for (std::size_t c = 0; c < entries_.classCount(); ++c) {
      double total = 0.0;
      shares.clear();
      for (std::size_t e = entries_.begin(c); e < entries_.end(c); e += 2) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (!pairAt(e, a, b)) continue;
        const double p = x[a] * x[b] * (a != b ? 2.0 : 1.0);
        if (!(p > 0.0)) continue;
        total += p;
        shares.emplace_back(a, p);
        if (b != a) shares.emplace_back(b, p);
      }
      if (!(total > 0.0)) continue;
      std::sort(shares.begin(), shares.end());
      for (std::size_t i = 0; i < shares.size();) {
        double sum = 0.0;
        std::size_t j = i;
        for (; j < shares.size() && shares[j].first == shares[i].first; ++j) sum += shares[j].second;
        const double rest = 1.0 - sum / total;
        loss[shares[i].first] += counts_.classCount[c] * (rest > 0.0 ? -std::log(rest) : 1e300);
        i = j;
      }
    }
    return loss;
  }

 private:
  const OverwrittenVector<Listed>& index() const { return full_.entryIndex(); }

  // The pair of entry e (its first entry) as two listed candidates, or
  // false where it is not listed.
  bool pairAt(std::size_t e, std::uint32_t& a, std::uint32_t& b) const {
    const Listed la = index()[e];
    const Listed lb = index()[e + 1];
    if (la.isNone() || lb.isNone()) return false;
    a = la.value();
    b = lb.value();
    return true;
  }

  // Where every pair of a genotype holds a candidate about to go, the
  // heaviest of them stays (the earliest among equals) with its two
  // candidates: nobody is left without a pair.
  void keepHeaviestPairs(const std::vector<double>& x, const std::vector<Fate>& fate, std::vector<char>& drop) const {
    const auto stays = [&](std::uint32_t c) { return inPlay(fate[c]) && drop[c] == 0; };
    for (std::size_t c = 0; c < entries_.classCount(); ++c) {
      bool kept = false;
      double heaviest = 0.0;
      std::size_t at = SIZE_MAX;
      for (std::size_t e = entries_.begin(c); e < entries_.end(c) && !kept; e += 2) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (!pairAt(e, a, b)) continue;
        if (stays(a) && stays(b) && x[a] > 0.0 && x[b] > 0.0) kept = true;
        const double product = x[a] * x[b];
        if (product > heaviest) {
          heaviest = product;
          at = e;
        }
      }
      if (kept || at == SIZE_MAX) continue;
      std::uint32_t a = 0;
      std::uint32_t b = 0;
      pairAt(at, a, b);
      drop[a] = 0;
      drop[b] = 0;
    }
  }

  // The classes with their pairs whose two candidates are in play; a class
  // left without one keeps its heaviest pair, whose candidates are then in
  // play again.
  ClassEntries pairsInPlay(const std::vector<double>& x, std::vector<Fate>& fate) const {
    std::vector<char> gone(x.size(), 0);
    for (std::size_t i = 0; i < x.size(); ++i) gone[i] = fate[i] == Fate::Dead ? 1 : 0;
    keepHeaviestPairs(x, fate, gone);
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (fate[i] == Fate::Dead && gone[i] == 0) fate[i] = Fate::Revived;
    }
    ClassEntries live;
    for (std::size_t c = 0; c < entries_.classCount(); ++c) {
      live.beginClass(entries_.weight(c), counts_.pairWeights(c));
      for (std::size_t e = entries_.begin(c); e < entries_.end(c); e += 2) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (pairAt(e, a, b) && inPlay(fate[a]) && inPlay(fate[b])) live.addPair(Candidate::of(a), Candidate::of(b));
      }
    }
    return live;
  }

  // One update over every pair from x with each dead candidate at an
  // infinitesimal frequency: those it would raise by more than
  // kReviveGrowth come back, sharing one percent at most.
  bool reviveGrowing(std::vector<double>& x, std::vector<Fate>& fate) const {
    std::vector<double> probe = x;
    bool anyDead = false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (fate[i] == Fate::Dead) {
        probe[i] = kProbeFrequency;
        anyDead = true;
      }
    }
    if (!anyDead) return false;
    std::vector<double> next(x.size());
    EmUpdater update(full_, context_.threads, spread_, context_.control);
    update(probe, next);
    pairUpdates_ += full_.pairCount();
    std::vector<std::size_t> back;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (fate[i] == Fate::Dead && next[i] > kReviveGrowth * kProbeFrequency) back.push_back(i);
    }
    const double start = std::min(kDeadFrequency * 1e3, 0.01 / static_cast<double>(std::max<std::size_t>(back.size(), 1)));
    for (const std::size_t i : back) {
      fate[i] = Fate::Revived;
      x[i] = start;
    }
    return !back.empty();
  }

  const ClassEntries& entries_;
  const EmProblem& full_;
  const ClassCounts& counts_;
  const EmContext& context_;
  bool spread_;
  mutable std::uint64_t pairUpdates_ = 0;
};

}  // namespace

FinalEmOutcome finalEm(const ClassCounts& counts, const std::vector<GenotypeClass>& classes,
                       const AmbiguousTypings* typings, const SegmentBounds& bounds, const Radix& nAllele, const Block& ligated,
                       const FinalEmSettings& settings, double minFrequency, const EmContext& context,
                       const MemoryBudget& budget, const StartsDone& startDone) {
  // Starts run side by side on the threads, each with its own vectors.
  const int startsAtMost = settings.starts > 0 ? settings.starts : kMostAutomaticStarts;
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
  const std::vector<double>* base = &ligation;
  const auto finishStart = [&](std::size_t k, StartResult r, std::uint64_t updates) {
    // Every start counts in the statistics; their sums are of integers, the
    // same in any order.
    if (context.stats != nullptr) context.stats->recordUpdates(3 * r.iterations, updates, r.capped, r.spent);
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
  const bool sparse = problem.pairCount() >= kSparseFromPairs;
  // A small problem's starts go two at a time, sharing their updates'
  // passes over the pairs, where the second start's vectors fit the budget.
  const std::uint64_t secondStartBytes =
      static_cast<std::uint64_t>(concurrentStarts) * listed.size() * kBytesPerSecondStartCandidate;
  const bool byTwo = !sparse && !spread && budget.allows(builder.bytesHeld() + secondStartBytes);
  // Starts first .. first + n - 1, two by two.
  const auto runStartsByTwo = [&](std::size_t first, std::size_t n) {
    EmUpdater update(problem, context.threads, false, context.control);
    acceleratedTwoByTwo(
        update, counts.classCount, n, settings,
        [&](std::size_t i) { return startValues(*base, static_cast<int>(first + i), base != &ligation, settings); },
        [&](std::size_t i, StartResult r) {
          const std::uint64_t updates = 3 * static_cast<std::uint64_t>(r.iterations) * problem.pairCount();
          finishStart(first + i, std::move(r), updates);
        });
  };
  const auto runStart = [&](std::size_t k) {
    const auto started = std::chrono::steady_clock::now();
    // One iteration over every pair; from there on the dead candidates'
    // pairs are left out (and their frequencies held at 0), so the later
    // iterations run over the pairs that carry weight.
    // A small problem has nothing to gain from it and runs over every pair.
    EmUpdater update(problem, context.threads, spread, context.control);
    FinalEmSettings first = settings;
    if (sparse) first.maxIterations = 1;
    StartResult r = accelerated(update, counts.classCount,
                                startValues(*base, static_cast<int>(k), base != &ligation, settings), first);
    std::uint64_t updates = 3 * static_cast<std::uint64_t>(r.iterations) * problem.pairCount();
    if (sparse && r.capped && settings.maxIterations > 1) {
      std::vector<Fate> fate(listed.size(), Fate::Live);
      const SparseRuns runs(entries, problem, counts, context, spread);
      r = runs.converge(std::move(r.frequency), fate, settings, r.iterations);
      r.fate = std::move(fate);
      updates = 3 * problem.pairCount() + runs.pairUpdates();
    }
    r.spent = std::chrono::steady_clock::now() - started;
    finishStart(k, std::move(r), updates);
  };
  const auto count = static_cast<std::size_t>(starts);
  // Many starts run in rounds: from the second on, they perturb the best
  // estimate so far rather than the ligation's, searching on from the
  // highest optimum found (on small samples, with many optima, that finds
  // higher ones than as many starts around one point). Each round waits for
  // the last, and whether another runs depends on the log-likelihoods
  // alone, so the result does not depend on the threads.
  const std::size_t perRound = count >= kStartsForRounds ? kStartsPerRound : count;
  const bool stopWhenSettled = settings.starts <= 0;
  double bestBeforeRound = -std::numeric_limits<double>::infinity();
  std::size_t run = 0;
  std::vector<double> baseValues;
  for (std::size_t from = 0; from < count; from += perRound) {
    if (from > 0) {
      // A NaN best (every start's) has gained nothing either.
      if (stopWhenSettled && !(bestResult.logLikelihood - bestBeforeRound > kRoundGain)) break;
      bestBeforeRound = bestResult.logLikelihood;
      baseValues = bestResult.frequency;
      base = &baseValues;
    }
    const std::size_t n = std::min(perRound, count - from);
    // Item i: start i; or, two by two, a share of the round's starts (at
    // least two): all of them on one thread, else about a third of what
    // each thread would take, so that threads finishing early take more.
    const std::size_t threads = context.threads == nullptr ? 1 : static_cast<std::size_t>(context.threads->threads());
    const std::size_t share = threads == 1 ? n : std::max<std::size_t>(2, (n + 3 * threads - 1) / (3 * threads));
    const std::size_t items = byTwo ? (n + share - 1) / share : n;
    const auto runAt = [&](std::size_t i) {
      if (!byTwo) return runStart(from + i);
      runStartsByTwo(from + i * share, std::min(share, n - i * share));
    };
    if (context.threads == nullptr) {
      for (std::size_t k = 0; k < items; ++k) runAt(k);
    } else {
      context.threads->forEach(items, runAt);
    }
    run += n;
  }

  // The winner alone is pruned, so that the starts are compared by the
  // likelihood's optimum each reached.
  double tableThreshold = minFrequency;
  std::uint64_t pruned = 0;
  const double beforePruning = bestResult.logLikelihood;
  if (settings.pruneLoss > 0.0) {
    const auto started = std::chrono::steady_clock::now();
    const SparseRuns runs(entries, problem, counts, context, true);
    std::vector<Fate> fate = std::move(bestResult.fate);
    if (fate.empty()) fate.assign(listed.size(), Fate::Live);
    const int before = bestResult.iterations;
    bestResult = runs.pruneByLoss(std::move(bestResult), fate, settings.pruneLoss, settings);
    for (const Fate f : fate) pruned += f == Fate::Pruned ? 1 : 0;
    if (context.stats != nullptr) {
      context.stats->recordUpdates(3 * (bestResult.iterations - before), runs.pairUpdates(), bestResult.capped,
                                   std::chrono::steady_clock::now() - started);
    }
    // Every haplotype left is worth its place by the test, or explains a
    // genotype nothing else does: all of them stay, however rare.
    tableThreshold = 0.0;
  }

  FinalEmOutcome outcome;
  outcome.bestStart = static_cast<int>(best);
  outcome.starts = starts;
  outcome.startsRun = static_cast<int>(run);
  outcome.iterations = bestResult.iterations;
  outcome.pairs = problem.pairCount();
  outcome.candidates = listed.size();
  outcome.pruned = pruned;
  if (settings.pruneLoss > 0.0) outcome.logLikelihoodBeforePruning = beforePruning;
  const EmResult result = problem.result(std::move(bestResult.frequency), bestResult.iterations);
  outcome.block.table = prunedTable(runCount(bounds), result, tableThreshold,
                                    [&candidates](Candidate c) { return candidates.key(Row::of(c.value())); });
  outcome.block.lists = survivingPairLists(
      entries.classCount(), [&entries](std::size_t c) { return (entries.end(c) - entries.begin(c)) / 2; },
      survivorOfEntries(result, tableThreshold));
  return outcome;
}

}  // namespace hapfreq
