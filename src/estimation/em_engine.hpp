// The EM iteration shared by the segment, refinement, pairwise and group
// estimators. They differ only in their candidates (order and start values)
// and in how a phase-list entry maps to a candidate; each front end resolves
// its entries to candidate positions once, and the iterations then run on
// flat integer and double arrays, one pass over the listed pairs each.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/large_pages.hpp"
#include "estimation/em_settings.hpp"
#include "estimation/estimation_input.hpp"
#include "estimation/memory_costs.hpp"
#include "model/index.hpp"

namespace hapfreq {

class ThreadPool;

// Counts of the EM runs of one estimation; totals do not depend on the
// order in which runs finish.
struct EmStats {
  std::atomic<long> runs{0};
  std::atomic<long> iterations{0};
  std::atomic<long> capped{0};       // runs that stopped at the iteration cap
  std::atomic<long> pairUpdates{0};  // listed pairs times iterations
  // Time inside the runs, from resolving their input to their result,
  // added up over runs (so over threads where runs go side by side).
  std::atomic<long> nanoseconds{0};

  void record(int runIterations, std::size_t pairs, bool reachedCap, std::chrono::steady_clock::duration spent = {}) {
    recordUpdates(runIterations, static_cast<std::uint64_t>(pairs) * static_cast<std::uint64_t>(runIterations),
                  reachedCap, spent);
  }
  // A run whose updates went over different numbers of pairs.
  void recordUpdates(int runIterations, std::uint64_t updates, bool reachedCap,
                     std::chrono::steady_clock::duration spent = {}) {
    runs += 1;
    iterations += runIterations;
    pairUpdates += static_cast<long>(updates);
    if (reachedCap) capped += 1;
    nanoseconds += static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
  }
};

class RunControl;

// The large arrays a series of EMs run one after another (the levels of
// one segment) fill anew at every run: the compiled input and the terms
// of updates spread over threads. Each EM takes them over and hands them
// back, so that the next finds its memory mapped and touched already: made
// fresh for every EM, each 2 MiB page of them was zeroed by the system on
// first touch (on a million donors at 5 loci, a fifth of the processor
// time at four threads). What it holds is at most the largest EM of the
// series so far needed, with room to grow that is reserved, not touched.
// Holding none changes any result; one EM at a time uses it.
class EmWorkspace {
 public:
  EmWorkspace();
  ~EmWorkspace();
  EmWorkspace(const EmWorkspace&) = delete;
  EmWorkspace& operator=(const EmWorkspace&) = delete;

  struct Arrays;
  Arrays& arrays() { return *arrays_; }

 private:
  std::unique_ptr<Arrays> arrays_;
};

// What the EMs of a run share besides its settings: the run's threads, the
// counts of its EM runs, and the caller's control, asked before every
// update whether to go on. None changes any result.
struct EmContext {
  const ThreadPool* threads = nullptr;  // for large EMs; none: the calling thread alone
  EmStats* stats = nullptr;             // where runs are counted, if anywhere
  const RunControl* control = nullptr;  // none: the run is never stopped
  // Arrays kept from the EM before, for EMs run one after another. A large
  // EM that has them spreads its updates over the threads from the first:
  // without the cost of making its arrays, the spread pays at once.
  EmWorkspace* workspace = nullptr;
};

// Every candidate of one EM, in candidate order, with its start frequency.
struct CandidateSpace {
  std::uint64_t count = 0;
  std::function<double(Candidate)> startOf;
  // Every start value equals that of candidate 0: the first change over a huge space
  // is then summed run by run instead of candidate by candidate.
  bool uniform = false;
};

// What one pair adds to its class's likelihood, as kept per pair where the
// pair says it: 0 for a pair of a class whose pairs do not carry factors, 1
// and 2 for the homozygous and heterozygous pairs of a class that weights
// them by multiplicity.
using PairFactor = std::uint8_t;

// How a class that weights its pairs by multiplicity tells its homozygous
// pairs. Where two entries name one candidate exactly when they stand for
// one haplotype (a segment's grouped tuples, the haplotypes of a pairwise
// or final EM, the rows of group ligation's last level), the candidates
// tell, and nothing is kept. A coarse level of group ligation merges
// different rows into one candidate, so there each pair says whether its
// haplotypes differ.
enum class PairKinds : std::uint8_t { ByCandidates, Given };

// Per genotype class, the candidate positions of its phase-list entries:
// entries 2j and 2j+1 of a class form pair j, in list order. A haplotype that
// is no candidate is none (its frequency is 0).
class ClassEntries {
 public:
  void beginClass(double weight, PairWeights weights = PairWeights::Equal, PairKinds kinds = PairKinds::ByCandidates) {
    classBegin_.push_back(entries_.size());
    weight_.push_back(weight);
    giving_ = weights == PairWeights::ByMultiplicity && kinds == PairKinds::Given;
    if (weights == PairWeights::ByMultiplicity) {
      weighted_.push_back(weight_.size() - 1);
      factorBegin_.push_back(giving_ ? factor_.size() : kNoFactors);
    }
  }
  // A pair of a class whose pairs carry no factor.
  void addPair(Candidate a, Candidate b) {
    entries_.push_back(a);
    entries_.push_back(b);
  }
  // A pair of any class; in a class whose pairs are Given `distinct` tells
  // whether its two haplotypes differ (a coarse level's candidates may be
  // equal where its haplotypes are not).
  void addPair(Candidate a, Candidate b, bool distinct) {
    addPair(a, b);
    if (giving_) factor_.push_back(distinct ? 2 : 1);
  }
  void reserve(std::size_t pairs) { entries_.reserve(2 * pairs); }
  // The classes of `parts` one after another, in their order, as appending
  // them would lay them out. The large arrays are copied on `threads` when
  // given, each part into its place (and the pages of the whole first
  // touched there, not on the calling thread); the parts are let go.
  static ClassEntries concatenated(std::vector<ClassEntries>& parts, const ThreadPool* threads);
  // The classes of `more` after these, in their order.
  void append(const ClassEntries& more) {
    for (std::size_t k = 0; k < more.weighted_.size(); ++k) {
      weighted_.push_back(weight_.size() + more.weighted_[k]);
      const std::size_t b = more.factorBegin_[k];
      factorBegin_.push_back(b == kNoFactors ? kNoFactors : factor_.size() + b);
    }
    factor_.insert(factor_.end(), more.factor_.begin(), more.factor_.end());
    for (const std::size_t b : more.classBegin_) classBegin_.push_back(entries_.size() + b);
    entries_.insert(entries_.end(), more.entries_.begin(), more.entries_.end());
    weight_.insert(weight_.end(), more.weight_.begin(), more.weight_.end());
    giving_ = more.giving_;
  }

  std::size_t classCount() const { return weight_.size(); }
  std::size_t entryCount() const { return entries_.size(); }
  double weight(std::size_t c) const { return weight_[c]; }
  std::size_t begin(std::size_t c) const { return classBegin_[c]; }
  std::size_t end(std::size_t c) const {
    return c + 1 < classBegin_.size() ? classBegin_[c + 1] : entries_.size();
  }
  Candidate entry(std::size_t i) const { return entries_[i]; }
  // Some class weights its pairs by multiplicity.
  bool hasFactors() const { return !weighted_.empty(); }
  // Some pair carries a factor of its own.
  bool hasGivenFactors() const { return !factor_.empty(); }
  bool weighsByMultiplicity(std::size_t c) const { return std::binary_search(weighted_.begin(), weighted_.end(), c); }
  // The factors of class c's pairs, in pair order (1: homozygous, 2:
  // heterozygous), or null for a class whose pairs carry none (or that has
  // no pairs).
  const PairFactor* factorsOf(std::size_t c) const {
    const auto at = std::lower_bound(weighted_.begin(), weighted_.end(), c);
    if (at == weighted_.end() || *at != c) return nullptr;
    return givenFactors(static_cast<std::size_t>(at - weighted_.begin()));
  }

  // The classes that weight their pairs by multiplicity, in increasing
  // order: the k-th of them, and its pairs' factors (null where its
  // candidates tell, or it has no pairs). For walking them beside the
  // classes.
  std::size_t weightedCount() const { return weighted_.size(); }
  std::size_t weightedClass(std::size_t k) const { return weighted_[k]; }
  std::size_t firstWeightedFrom(std::size_t c) const {
    return static_cast<std::size_t>(std::lower_bound(weighted_.begin(), weighted_.end(), c) - weighted_.begin());
  }
  const PairFactor* givenFactors(std::size_t k) const {
    const std::size_t c = weighted_[k];
    if (factorBegin_[k] == kNoFactors || begin(c) == end(c)) return nullptr;
    return factor_.data() + factorBegin_[k];
  }

 private:
  static constexpr std::size_t kNoFactors = static_cast<std::size_t>(-1);
  // Every element is written where it is added (or copied, by concatenated).
  OverwrittenVector<Candidate> entries_;
  OverwrittenVector<std::size_t> classBegin_;
  OverwrittenVector<double> weight_;
  // The classes that weight their pairs by multiplicity, increasing, with
  // where their pairs' factors begin (kNoFactors where the candidates tell).
  std::vector<std::size_t> weighted_;
  std::vector<std::size_t> factorBegin_;
  std::vector<PairFactor> factor_;
  bool giving_ = false;  // the class being added keeps a factor per pair
};

struct ListedTag;
// A candidate's place among the listed candidates of an EM's result.
using Listed = Index<ListedTag, std::uint32_t>;

// Final frequencies of the listed candidates: those that occur in a pair whose
// two haplotypes are both candidates. Every other candidate is 0 from the
// first update on.
struct EmResult {
  std::vector<Candidate> position;  // the listed candidates, increasing
  std::vector<double> frequency;    // final frequency of each
  // For every entry of the input, its candidate's place in `position`, or
  // none when its pair was left out.
  OverwrittenVector<Listed> entryIndex;
  int iterations = 0;
};

// Hands the entry indices of a result that has been read to the workspace,
// for the next EM of the series to write its own into.
void keepEntryIndex(EmResult& result, EmWorkspace& workspace);

// An EM's input resolved once: the listed candidates, in increasing
// position, and each entry's place among them. For callers that drive the
// iterations themselves, with an EmUpdater.
class EmProblem {
 public:
  // Large inputs are resolved on `threads` when given, to the same result;
  // the compiled arrays are taken from `workspace` when given, and handed
  // back by keepArrays.
  EmProblem(const ClassEntries& classes, std::uint64_t candidateCount, const ThreadPool* threads = nullptr,
            EmWorkspace* workspace = nullptr);
  ~EmProblem();
  EmProblem(const EmProblem&) = delete;
  EmProblem& operator=(const EmProblem&) = delete;

  const std::vector<Candidate>& listed() const;
  const OverwrittenVector<Listed>& entryIndex() const;
  std::size_t pairCount() const;

  // Sum over the classes with a listed pair of classCount[c] times the log
  // of the summed probability of their pairs, f(a)·f(b) twice for two
  // different haplotypes, f(a)² for one; f holds one frequency per listed
  // candidate.
  double logLikelihood(const std::vector<double>& f, const std::vector<int>& classCount) const;

  // How a kept class's summed products in an update stand to its
  // probability in logLikelihood, per kept class; and the log-likelihood
  // from those sums (taken at f), equal to logLikelihood(f) to the bit.
  enum class SumToProbability : std::uint8_t { Same, Doubled, Mixed };
  std::vector<SumToProbability> sumsToProbabilities() const;
  double logLikelihoodFromSums(const std::vector<double>& sums, const std::vector<SumToProbability>& kinds,
                               const std::vector<double>& f, const std::vector<int>& classCount) const;
  std::size_t classCount() const;  // kept classes

  // The result of a run that ended at `frequency`; the problem is used up.
  EmResult result(std::vector<double> frequency, int iterations);
  // Hands the compiled arrays back to the workspace it was made with, if
  // any; the problem is used up.
  void keepArrays();

 private:
  friend class EmUpdater;
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
  EmWorkspace* workspace_ = nullptr;
};

// One EM update over a problem: next = the frequencies one update gives
// from f. The same on one thread or several, to the bit.
class EmUpdater {
 public:
  // Before each update `control`, when given, may stop the run.
  // A spread update takes its arrays from `workspace` when given, and hands
  // them back when the updater goes.
  explicit EmUpdater(const EmProblem& problem, const ThreadPool* threads = nullptr, bool spread = false,
                     const RunControl* control = nullptr, EmWorkspace* workspace = nullptr);
  ~EmUpdater();
  EmUpdater(const EmUpdater&) = delete;
  EmUpdater& operator=(const EmUpdater&) = delete;

  // From now on, large problems are updated on the threads.
  void spreadOverThreads();
  void operator()(const std::vector<double>& f, std::vector<double>& next);
  // The same update, returning the log-likelihood of f as
  // EmProblem::logLikelihood(f, classCount) gives it, to the bit: the
  // update forms each class's likelihood anyway, so only the logarithms
  // are added.
  double withLogLikelihood(const std::vector<double>& f, std::vector<double>& next, const std::vector<int>& classCount);

  // One update of two asked for at once: from `from` into `next`, with its
  // log-likelihood where asked.
  struct UpdateFrom {
    const std::vector<double>* from;
    std::vector<double>* next;
    bool withLogLikelihood;
  };
  // Two updates at once, each to the bit what operator() or
  // withLogLikelihood gives for it alone (NaN where no log-likelihood was
  // asked). Unless the updates are spread over threads they go side by
  // side on the calling thread, at a little more than the cost of one.
  std::array<double, 2> two(const UpdateFrom& a, const UpdateFrom& b, const std::vector<int>& classCount);

 private:
  struct Scheduled;
  const EmProblem& problem_;
  std::unique_ptr<Scheduled> update_;
  const RunControl* control_;
  std::unique_ptr<std::vector<EmProblem::SumToProbability>> kinds_;  // made on first use
  std::vector<double> classSums_;
  std::vector<double __attribute__((vector_size(16)))> twoClassSums_;  // both lanes' class sums
};

EmResult runEm(const CandidateSpace& space, const ClassEntries& classes, const EmSettings& settings,
               const EmContext& context = {});

// The per-pair charges of an EM (kBytesPerEmPair, kBytesPerParallelEmPair)
// are with the budget's other charges in estimation/memory_costs.hpp.

// Weight of a class: its share of the individuals the estimation uses.
inline double classWeight(int classCount, int totalCount) {
  return static_cast<double>(classCount) / static_cast<double>(totalCount);
}

}  // namespace hapfreq
