// The final EM: after the last ligation, one EM over all loci, run to
// convergence. Partition-ligation prunes rare haplotypes after each short
// EM, so its result is a good start that stops short of the likelihood's
// optimum; this EM may also give weight to haplotypes the ligation dropped.
//
// Each genotype class gets as candidate pairs its complete phase list when
// it has at most 2^kFullPhasingBits phasings; otherwise the pairs in which
// one haplotype is a survivor of the ligation and the other the rest of the
// genotype. An ambiguous genotype without a missing allele gets its complete
// list where its ordered assignments are at most 2^(kFullPhasingBits + 1);
// one with a missing allele, or of more assignments, keeps the ligation's
// pairs. Candidates are the ligation's rows, in order, then the new
// haplotypes in order of first appearance (class by class, pair by pair).
// The EM is accelerated (SQUAREM: two updates, an extrapolation along their
// path, one stabilising update, falling back to the plain step whenever the
// extrapolation loses likelihood), and can run from several starts: the
// ligation result, perturbations of it, and Dirichlet(1) draws over the
// candidates where there are few enough. The start with the highest
// log-likelihood wins (the earliest on ties). Every sum is formed in a fixed
// order, so the result is the same for every thread count.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>

#include "base/sizes.hpp"
#include <vector>

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "estimation/memory_costs.hpp"
#include "model/genotype.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The most starts a final EM chooses for itself (small samples, of many
// optima, get them; after its first iteration a start updates only the
// pairs that carry weight, so they cost little). They run in rounds, and
// no round follows one that no longer raised the likelihood, so most
// samples run far fewer.
inline constexpr int kMostAutomaticStarts = 800;

// Classes with at most 2^kFullPhasingBits phasings get all of them.
inline constexpr int kFullPhasingBits = 10;

// What the final EM charges per pair and per candidate (kBytesPerFinalPair,
// kBytesPerFinalCandidate, kBytesPerStartCandidate) is in
// estimation/memory_costs.hpp.

struct FinalEmOutcome {
  Block block;  // rows: ligation survivors first, then new haplotypes
  int starts = 1;     // chosen, or given
  int startsRun = 1;  // of them, those run before the search settled
  int bestStart = 0;
  int iterations = 0;         // of the best start
  std::uint64_t pairs = 0;
  std::uint64_t candidates = 0;
  // Pruning by likelihood: the haplotypes it dropped, and the best start's
  // log-likelihood before (NaN without pruning).
  std::uint64_t pruned = 0;
  double logLikelihoodBeforePruning = std::numeric_limits<double>::quiet_NaN();
};

// Called as each start ends: (starts done, starts, pairs, candidates).
using StartsDone = std::function<void(int, int, std::uint64_t, std::uint64_t)>;

// The final EM from the ligated block over the loci cut by `bounds`; only
// frequencies strictly above `minFrequency` (that of every EM of the run)
// survive it. Throws CapacityError when its pairs and candidates would pass
// what the budget leaves besides what the run holds.
FinalEmOutcome finalEm(const ClassCounts& counts, const std::vector<GenotypeClass>& classes,
                       const AmbiguousTypings* typings, const SegmentBounds& bounds, const Radix& nAllele, const Block& ligated,
                       const FinalEmSettings& settings, double minFrequency, const EmContext& context,
                       const MemoryBudget& budget, const StartsDone& startDone = {});

}  // namespace hapfreq
