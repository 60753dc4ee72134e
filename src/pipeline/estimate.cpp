#include "pipeline/estimate.hpp"

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <optional>

#include "base/capacity.hpp"
#include "base/run_control.hpp"
#include "hapfreq/errors.hpp"
#include "base/thread_pool.hpp"
#include "estimation/final_em.hpp"
#include "estimation/group_em.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/group_expand.hpp"
#include "estimation/pairwise_em.hpp"
#include "estimation/pairwise_join.hpp"
#include "estimation/segment_em.hpp"
#include "model/coarse_to_fine.hpp"
#include "model/genotype_constraint.hpp"
#include "model/partition.hpp"
#include "base/sizes.hpp"
#include "pipeline/memory_plan.hpp"
#include "pipeline/resources.hpp"

namespace hapfreq {

namespace {

// Each locus's group size at a segment's first, coarsest grouping.
std::vector<int> firstGroupSizes(const std::vector<int>& nAllele) {
  std::vector<int> sizes;
  for (const int n : nAllele) sizes.push_back(initialGroupSize(n, kAlleleGrouping));
  return sizes;
}

// Each locus's group count at that grouping.
std::vector<int> firstGroupCounts(const std::vector<int>& nAllele) {
  std::vector<int> groups;
  for (const int n : nAllele) {
    const int size = initialGroupSize(n, kAlleleGrouping);
    groups.push_back(n / size + (n % size != 0 ? 1 : 0));
  }
  return groups;
}

// Haplotype indices are 64-bit; a segment whose full haplotype space would
// pass 2^62 cannot be indexed.
void checkSegmentSpaces(const GenotypeData& data, const SegmentBounds& bounds, const std::string& file) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 62;
  for (int s = 0; s < runCount(bounds); ++s) {
    const LocusRange loci = runOf(bounds, s);
    std::uint64_t n = 1;
    for (int l = loci.begin; l < loci.end; ++l) {
      const auto alleles = static_cast<std::uint64_t>(data.nAllele[l]);
      if (n > kLimit / alleles) {
        throw InputError(file, data.allelesLine,
                         "loci " + std::to_string(loci.begin + 1) + " to " + std::to_string(loci.end) +
                             " have more than 2^62 haplotypes together; too many alleles to estimate");
      }
      n *= alleles;
    }
  }
}

// The first individual (from 1) of genotype class c.
std::size_t individualOf(const GenotypeData& data, std::size_t c) {
  std::size_t individual = 0;
  while (data.classOfSample[individual] != ClassId::of(static_cast<int>(c))) ++individual;
  return individual + 1;
}

// How a refusal for a genotype with missing alleles begins and ends: it
// names an individual with it and the loci.
std::string tooManyMissing(const GenotypeData& data, std::size_t c, LocusRange loci) {
  const char* what = data.constraintOf(c).ambiguous() ? " has so many missing or ambiguous alleles at loci "
                                                       : " has so many missing alleles at loci ";
  return "individual " + std::to_string(individualOf(data, c)) + what +
         std::to_string(loci.begin + 1) + "-" + std::to_string(loci.end) + " that ";
}
constexpr const char* kTooManyMissingEnd = "; too many alleles missing together to use it";

// A genotype with missing alleles enumerates every compatible pair of its
// segment at the first, coarsest grouping (later levels pair it among their
// candidates, counted as they come); one whose pairs there could not be
// held is refused up front, naming an individual that has it.
class MissingPhasingsCheck {
 public:
  MissingPhasingsCheck(const GenotypeData& data, std::uint64_t memoryBudget)
      : data_(data),
        bounds_(partitionLoci(data.nloci, PartitionRule::Loci)),
        // Each assignment may become an EM pair; the budget bounds them too.
        most_(std::min<std::uint64_t>(std::uint64_t{1} << 22,
                                      memoryBudget == 0 ? UINT64_MAX : memoryBudget / kBytesPerEmPair)),
        sizes_(firstGroupSizes(data.nAllele)),
        groups_(firstGroupCounts(data.nAllele)) {}

  // Why class c cannot be estimated, or nothing when it can.
  std::optional<std::string> refusal(std::size_t c) const {
    if (data_.constraintOf(c).complete()) return std::nullopt;
    const GenotypeClass& g = data_.classes[c];
    for (int s = 0; s < runCount(bounds_); ++s) {
      const ItemRange loci = runOf(bounds_, s);
      const auto first = static_cast<std::size_t>(loci.begin);
      const auto n = static_cast<std::size_t>(loci.size());
      const std::uint64_t assignments = GenotypeConstraint(lociOf(g, loci), data_.typingsOf())
                                            .orderedAssignments(std::span(sizes_).subspan(first, n),
                                                                std::span(groups_).subspan(first, n));
      if (assignments <= most_) continue;
      return tooManyMissing(data_, c, loci) + "its " + std::to_string(assignments) + " phasings there pass " +
             std::to_string(most_) + " (at most 2^22, and what --max-memory holds)";
    }
    return std::nullopt;
  }

 private:
  const GenotypeData& data_;
  SegmentBounds bounds_;
  std::uint64_t most_;
  std::vector<int> sizes_;
  std::vector<int> groups_;
};

void checkMissingPhasings(const GenotypeData& data, std::uint64_t memoryBudget) {
  const MissingPhasingsCheck check(data, memoryBudget);
  for (std::size_t c = 0; c < data.classes.size(); ++c) {
    if (const auto why = check.refusal(c)) throw CapacityError(*why + kTooManyMissingEnd);
  }
}

// Ligation switches to groups when the first two segment tables have more
// row pairs than this: pairwise ligation's joined lists grow as the
// product, while group ligation refines coarse groups first.
constexpr double kGroupLigationThreshold = 4096.0;

class Pipeline {
 public:
  Pipeline(const GenotypeData& data, const EstimationOptions& options, const ProgressSink& progress, EmStats* stats,
           const ThreadPool& threads)
      : data_(data),
        options_(options),
        progress_(progress),
        counts_(classCountsOf(data)),
        threads_(threads),
        settings_(options.em),
        context_{&threads_, stats, options.control},
        // The class counts are the pipeline's own copy.
        memory_(MemoryPlan::forEstimation(options.maxMemory, options.memoryHeld, data)
                    .hold(data.classCount.size() * sizeof(int))) {}

  Estimate run(SegmentBounds bounds) {
    bounds_ = std::move(bounds);
    const int nSeg = runCount(bounds_);
    // The genotypes cut along the segments (below) are a copy of every
    // genotype: counted, with what each segment keeps, before any is made.
    const std::uint64_t slices = sliceBytes();
    if (!budget().allows(slices)) {
      throw CapacityError(overBudget("cutting the genotypes of loci 1-" + std::to_string(data_.nloci) +
                                         " along the " + std::to_string(nSeg) + " segments",
                                     slices, 0, budget()));
    }
    blocks_.clear();
    spans_.clear();
    for (int s = 0; s < nSeg; ++s) spans_.push_back({s, s + 1});
    // Segments are independent: each is estimated with its own grouping.
    blocks_.resize(static_cast<std::size_t>(nSeg));
    // With --missing use the estimation also takes partly typed individuals.
    const char* who = data_.completeCount == data_.totalCount ? " complete individuals" : " individuals used";
    say(std::to_string(data_.nloci) + " loci in " + std::to_string(nSeg) + " segments, " +
        std::to_string(data_.nClass()) + " genotype classes of " + std::to_string(data_.totalCount) + who);
    std::atomic<int> segmentsDone{0};
    {
      // The genotypes cut along the segments are held while segments run.
      sliceBytes_ = slices;
      const std::vector<SegmentGenotypes> genotypes = segmentGenotypes(data_.classes, bounds_, data_.typingsOf(), &threads_);
      const std::vector<std::uint64_t> bytes = segmentBytes(genotypes);
      // A finer level that passes its segment's plan must fit beside what
      // the run held as the segments began, the segments done since, and
      // the plans of those that may run beside it.
      const MemoryBudget before = budget();
      const std::uint64_t together = fitsSideBySide(bytes) ? largestTogether(bytes) : 0;
      runSideBySide(bytes, [&](std::size_t s) {
        const MemoryBudget besides = before.beside(together > bytes[s] ? together - bytes[s] : 0);
        checkSegmentStart(static_cast<int>(s), bytes[s], besides);
        const LevelCheck check = [&, s, besides](const LevelSize& size) {
          checkFinerLevel(static_cast<int>(s), size, bytes[s], besides);
        };
        blocks_[s] = estimateSegment(counts_, genotypes[s], runOf(bounds_, static_cast<int>(s)), data_.nAllele,
                                     settings_, context_, check);
        finishedBytes_ += bytesOfBlock(blocks_[s]);
        const int done = ++segmentsDone;
        say("segment " + std::to_string(s + 1) + " of " + std::to_string(nSeg) + " (" +
            lociOf(static_cast<int>(s), static_cast<int>(s) + 1) + "): " +
            std::to_string(blocks_[s].table.rowCount()) + " haplotypes, " + std::to_string(pairsOf(blocks_[s])) +
            " phase pairs; " + percent(done, nSeg) + " of the segments done");
      });
      sliceBytes_ = 0;
    }

    const LigationStrategy strategy = chooseStrategy();
    int nBlock = nSeg;
    int passes = 0;
    while (nBlock != 1) {
      ++passes;
      say("ligation pass " + std::to_string(passes) + " (" + ligationStrategyName(strategy) + ", " +
          std::to_string(nBlock) + " blocks)");
      nBlock = strategy == LigationStrategy::Pairwise ? pairwisePass(nBlock) : groupPass(nBlock);
      std::uint64_t rows = 0;
      for (int b = 0; b < nBlock; ++b) rows += static_cast<std::uint64_t>(blocks_[b].table.rowCount());
      say("ligation pass " + std::to_string(passes) + " done: " + std::to_string(nBlock) + " blocks, " +
          std::to_string(rows) + " haplotypes");
    }
    Estimate result;
    result.bounds = bounds_;
    result.block = std::move(blocks_[0]);
    result.strategy = strategy;
    result.ligationPasses = passes;
    result.largestStepBytes = largestStep_;
    result.ligationLogLikelihood = logLikelihood(result.block, counts_);
    if (options_.finalEm) {
      say("final EM over " + std::to_string(data_.nloci) + " loci");
      const auto startDone = [this](int done, int starts, std::uint64_t pairs, std::uint64_t candidates) {
        say("final EM (" + std::to_string(pairs) + " phase pairs, " + std::to_string(candidates) + " candidates): " +
            std::to_string(done) + " of " + std::to_string(starts) + " starts done (" + percent(done, starts) + ")");
      };
      result.finalEmOutcome = finalEm(counts_, data_.classes, data_.typingsOf(), bounds_, data_.nAllele, result.block,
                                      options_.finalSettings, settings_.minFrequency, context_,
                                      memory_.budgetBeside(bytesOfBlock(result.block)), startDone);
      result.block = std::move(result.finalEmOutcome.block);
      result.finalEm = true;
    }
    return result;
  }

 private:
  // Between stages the caller may stop the run.
  void say(const std::string& line) const {
    if (options_.control != nullptr) options_.control->checkpoint();
    if (progress_) progress_(line);
  }

  // A pass of several steps says how far it is.
  void stepDone(std::size_t steps) {
    const int done = ++stepsDone_;
    if (steps > 1) say("  step " + std::to_string(done) + " of " + std::to_string(steps) + " done (" +
                       percent(done, static_cast<int>(steps)) + ")");
  }

  static std::string percent(int done, int total) {
    return std::to_string(total == 0 ? 100 : 100 * done / total) + "%";
  }

  static std::uint64_t pairsOf(const Block& block) { return block.lists.pairCount(); }

  LigationStrategy chooseStrategy() const {
    if (blocks_.size() > 1 &&
        static_cast<double>(blocks_[0].table.rowCount()) * static_cast<double>(blocks_[1].table.rowCount()) >
            kGroupLigationThreshold) {
      return LigationStrategy::Group;
    }
    return LigationStrategy::Pairwise;
  }

  // Loci of blocks begin .. end-1, for messages: "loci 13-24".
  std::string lociOf(int begin, int end) const {
    return "loci " + std::to_string(bounds_[spans_[begin].begin] + 1) + "-" +
           std::to_string(bounds_[spans_[end - 1].end]);
  }

  // The genotypes cut along the segments, one array a segment, and what
  // each segment keeps beside them while the segments run: its slot among
  // the blocks, its loci, its plan and its place in the order they run in.
  std::uint64_t sliceBytes() const {
    const auto segments = static_cast<std::uint64_t>(runCount(bounds_));
    // One array shared by the slices, and its owners' record (two counts,
    // the array and its size beside the record's own table pointer).
    const std::uint64_t alleles =
        static_cast<std::uint64_t>(data_.nClass()) * static_cast<std::uint64_t>(data_.nloci) * sizeof(AllelePair) +
        5 * sizeof(std::uint64_t) + kAllocationOverhead;
    const std::uint64_t perSegment = sizeof(SegmentGenotypes) + kAllocationOverhead + sizeof(Block) +
                                     sizeof(ItemRange) + 2 * sizeof(std::uint64_t) + sizeof(std::size_t);
    return alleles + segments * perSegment;
  }

  // What the run holds while a stage runs: what it holds for long (the
  // genotypes, a fixed allowance, what the caller holds beside them),
  // every block, the genotypes cut along the segments while those run.
  MemoryBudget budget() const {
    std::uint64_t stages = sliceBytes_;
    for (const Block& b : blocks_) stages += bytesOfBlock(b);
    return memory_.budgetBeside(stages);
  }

  // Phase pairs grow as products in ligation; a step that would not fit in
  // the budget is refused before anything is built.
  void checkBudget(const std::string& step, std::uint64_t bytes, std::uint64_t pairs, const MemoryBudget& budget,
                   const char* hint = "; the data may have too little linkage for these loci") {
    largestStep_ = std::max(largestStep_, bytes);
    if (budget.allows(bytes)) return;
    throw CapacityError(overBudget(step, bytes, pairs, budget) + hint);
  }

  // The pairs of a stage that genotypes with missing alleles over its loci
  // bring, and the class that brings the most.
  struct MissingShare {
    LocusRange loci;
    std::uint64_t pairs = 0;
    std::size_t largest = SIZE_MAX;
    std::uint64_t largestPairs = 0;

    void add(std::size_t c, std::uint64_t classPairs) {
      pairs += classPairs;
      if (classPairs > largestPairs) {
        largestPairs = classPairs;
        largest = c;
      }
    }
  };

  // The classes with missing alleles within blocks begin .. end-1.
  MissingShare missingShareOf(int begin, int end) const {
    return MissingShare{{bounds_[spans_[begin].begin], bounds_[spans_[end - 1].end]}};
  }
  // A class complete over all loci is complete over any of them: only the
  // partly typed are looked at (none under --missing drop).
  bool lacksAlleles(std::size_t c, LocusRange loci) const {
    return counts_.listsFreely(c) &&
           !GenotypeConstraint(hapfreq::lociOf(data_.classes[c], loci), data_.typingsOf()).complete();
  }

  // A segment's first level or a ligation step; one that would fit but for
  // the pairs of genotypes with missing alleles is refused naming an
  // individual with the most of them.
  void checkStep(const std::string& step, std::uint64_t bytes, std::uint64_t pairs, std::uint64_t bytesPerPair,
                 const MissingShare& missing, const MemoryBudget& budget,
                 const char* hint = "; the data may have too little linkage for these loci") {
    if (!budget.allows(bytes) && missing.largest != SIZE_MAX &&
        budget.allows(bytesFor(pairs - missing.pairs, bytesPerPair))) {
      // Sequential, ahead of the stage's work: which class is named does not
      // depend on the threads, so a caller may leave it out and go again.
      throw MissingAllelesCapacityError(tooManyMissing(data_, missing.largest, missing.loci) + "its " +
                                            std::to_string(missing.largestPairs) + " phase pairs there cannot be held: " +
                                            overBudget(step, bytes, pairs, budget),
                                        kTooManyMissingEnd, missing.largest);
    }
    checkBudget(step, bytes, pairs, budget, hint);
  }

  // What a finer level of segment s holds: its EM's pairs, the classes'
  // pair counts, and what making its entries holds besides.
  std::uint64_t levelBytes(const LevelSize& size) const {
    const std::uint64_t enumerated = size.pairs - size.pairsAmongCandidates;
    const long double bytes =
        static_cast<long double>(bytesFor(enumerated, emBytesPerPair() + 2 * sizeof(Candidate))) +
        static_cast<long double>(bytesFor(size.pairsAmongCandidates, kBytesPerCandidatePair)) +
        static_cast<long double>(data_.nClass()) * sizeof(std::size_t) + static_cast<long double>(size.workingBytes);
    return bytes > 1.8e19L ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
  }

  // A finer level of a segment is counted once its candidates are known: a
  // genotype with many missing alleles is paired among them, which the
  // segment's plan could not foresee. Past the plan, the level must fit
  // beside `besides` and the segments done; one that cannot is refused
  // naming an individual with the most of those pairs.
  void checkFinerLevel(int s, const LevelSize& size, std::uint64_t planned, const MemoryBudget& besides) const {
    const std::uint64_t bytes = levelBytes(size);
    if (bytes <= planned) return;
    const MemoryBudget held = besides.beside(finishedBytes_.load());
    if (held.allows(bytes)) return;
    const std::string step = "the estimation of " + lociOf(s, s + 1) + " at a finer allele grouping";
    if (size.largestMissing == SIZE_MAX) throw CapacityError(overBudget(step, bytes, size.pairs, held));
    throw CapacityError(tooManyMissing(data_, size.largestMissing, runOf(bounds_, s)) + "its " +
                        std::to_string(size.largestMissingPairs) + " phase pairs among the " +
                        std::to_string(size.candidates) + " candidates of a finer allele grouping cannot be held: " +
                        overBudget(step, bytes, size.pairs, held) + kTooManyMissingEnd);
  }

  // The blocks of the segments done stay until ligation: a segment starts
  // only when its plan fits beside them and beside what `besides` holds,
  // so that the segments together cannot pass the budget.
  void checkSegmentStart(int s, std::uint64_t planned, const MemoryBudget& besides) const {
    const MemoryBudget held = besides.beside(finishedBytes_.load());
    if (held.allows(planned)) return;
    throw CapacityError(overBudget("the estimation of " + lociOf(s, s + 1) + ", beside the segments estimated so far,",
                                   planned, 0, held));
  }

  // An upper bound of the phase pairs a segment's levels list: a complete
  // genotype lists 2^(h-1) pairs at the finest grouping and no more at a
  // coarser one; one with missing alleles at most its assignments at the
  // first grouping (finer levels pair it among few candidates).
  std::vector<std::uint64_t> segmentBytes(const std::vector<SegmentGenotypes>& genotypes) {
    const std::vector<int> sizes = firstGroupSizes(data_.nAllele);
    const std::vector<int> groups = firstGroupCounts(data_.nAllele);
    const MemoryBudget held = budget();
    // Each segment's pairs are counted on the threads; the segments are
    // then checked in order, so that a refusal names the first that fails.
    std::vector<MissingShare> missing;
    for (int s = 0; s < runCount(bounds_); ++s) missing.push_back(MissingShare{runOf(bounds_, s)});
    std::vector<std::uint64_t> pairs(missing.size(), 0);
    forEachChunk(&threads_, missing.size(), 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t s = begin; s < end; ++s) {
        // Counted in locals: the threads' neighbouring slots share cache lines.
        MissingShare share = missing[s];
        std::uint64_t sum = 0;
        const LocusRange loci = share.loci;
        const SegmentGenotypes& classes = genotypes[s];
        for (std::size_t c = 0; c < classes.classCount(); ++c) {
          const GenotypeConstraint mine(classes.of(c), classes.typings());
          const std::uint64_t bound =
              mine.pairBound(std::span(sizes).subspan(static_cast<std::size_t>(loci.begin), mine.loci()),
                             std::span(groups).subspan(static_cast<std::size_t>(loci.begin), mine.loci()));
          sum += bound;
          if (!mine.complete()) share.add(c, bound);
        }
        pairs[s] = sum;
        missing[s] = share;
      }
    });
    std::vector<std::uint64_t> bytes;
    for (int s = 0; s < runCount(bounds_); ++s) {
      const auto at = static_cast<std::size_t>(s);
      // Each level's entries are made in chunks and then laid end to end.
      const std::uint64_t perPair = emBytesPerPair() + 2 * sizeof(Candidate);
      bytes.push_back(bytesFor(pairs[at], perPair) + static_cast<std::uint64_t>(data_.nClass()) * sizeof(std::size_t));
      checkStep("the estimation of " + lociOf(s, s + 1), bytes.back(), pairs[at], perPair, missing[at], held, "");
    }
    return bytes;
  }

  // An EM on several threads keeps more per pair than one on a single thread.
  std::uint64_t emBytesPerPair() const {
    return kBytesPerEmPair + (threads_.threads() > 1 ? kBytesPerParallelEmPair : 0);
  }

  static std::uint64_t bytesFor(std::uint64_t pairs, std::uint64_t bytesPerPair) {
    const long double bytes = static_cast<long double>(pairs) * static_cast<long double>(bytesPerPair);
    return bytes > 1.8e19L ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
  }

  // Runs the steps of a pass, side by side when all of them fit in the
  // budget together, one by one otherwise. Results go to a fresh array and
  // then to their slots, so no step reads a slot another has written.
  void runSteps(const std::vector<std::uint64_t>& bytes, const std::function<Block(std::size_t)>& step) {
    std::vector<Block> results(bytes.size());
    runSideBySide(bytes, [&](std::size_t i) {
      results[i] = step(i);
      stepDone(bytes.size());
    });
    stepsDone_ = 0;
    for (std::size_t i = 0; i < results.size(); ++i) blocks_[i] = std::move(results[i]);
  }

  // A step lets go of the blocks it ligated as soon as it is done with
  // them, on the thread that ran it: no other step reads them, and a
  // block's thousands of pair lists, freed one by one on the calling
  // thread between passes, held the other threads up.
  void releaseBlocks(std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) blocks_[b] = Block();
  }

  // Work items, largest first, so that threads finish close together.
  static std::vector<std::size_t> largestFirst(const std::vector<std::uint64_t>& bytes) {
    std::vector<std::size_t> order(bytes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bytes[a] > bytes[b]; });
    return order;
  }

  // What as many of the largest items as there are threads take together.
  std::uint64_t largestTogether(const std::vector<std::uint64_t>& bytes) const {
    const std::vector<std::size_t> order = largestFirst(bytes);
    std::uint64_t together = 0;
    for (std::size_t k = 0; k < order.size() && k < static_cast<std::size_t>(threads_.threads()); ++k) {
      together = together > UINT64_MAX - bytes[order[k]] ? UINT64_MAX : together + bytes[order[k]];
    }
    return together;
  }

  bool fitsSideBySide(const std::vector<std::uint64_t>& bytes) const { return budget().allows(largestTogether(bytes)); }

  // Runs work items side by side when as many of the largest as there are
  // threads fit in what the budget leaves together, one by one otherwise.
  void runSideBySide(const std::vector<std::uint64_t>& bytes, const std::function<void(std::size_t)>& item) {
    const std::vector<std::size_t> order = largestFirst(bytes);
    if (fitsSideBySide(bytes)) {
      threads_.forEach(order.size(), [&](std::size_t k) { item(order[k]); });
      return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) item(i);
  }

  // Joins blocks 0-1, 2-3, ... into slots 0, 1, ...; an odd last block moves
  // down unchanged. Returns the new block count.
  int pairwisePass(int nBlock) {
    const std::size_t pairsInPass = static_cast<std::size_t>(nBlock / 2);
    std::vector<std::uint64_t> bytes(pairsInPass);
    const MemoryBudget held = budget();
    for (std::size_t k = 0; k < pairsInPass; ++k) {
      const Block& left = blocks_[2 * k];
      const Block& right = blocks_[2 * k + 1];
      const int l = static_cast<int>(2 * k);
      MissingShare missing = missingShareOf(l, l + 2);
      std::uint64_t pairs = 0;
      for (int c = 0; c < counts_.nClass(); ++c) {
        const std::uint64_t classPairs = 2 * static_cast<std::uint64_t>(left.lists[c].size()) * right.lists[c].size();
        pairs += classPairs;
        if (lacksAlleles(static_cast<std::size_t>(c), missing.loci)) missing.add(static_cast<std::size_t>(c), classPairs);
      }
      bytes[k] = bytesFor(pairs, emBytesPerPair());
      checkStep("pairwise ligation of " + lociOf(l, l + 1) + " with " + lociOf(l + 1, l + 2), bytes[k], pairs,
                emBytesPerPair(), missing, held);
    }
    runSteps(bytes, [&](std::size_t k) {
      Block joinedBlock;
      {
        const Block& left = blocks_[2 * k];
        const Block& right = blocks_[2 * k + 1];
        const ClassEntries joined = joinPhaseLists(counts_, left, right, &threads_);
        joinedBlock = estimateJoined(left.table, right.table, joined, settings_, context_);
      }
      releaseBlocks(2 * k, 2 * k + 2);
      return joinedBlock;
    });
    for (std::size_t k = 0; k < pairsInPass; ++k) spans_[k] = {spans_[2 * k].begin, spans_[2 * k + 1].end};
    if (nBlock % 2 == 1) {
      blocks_[(nBlock - 1) / 2] = std::move(blocks_[nBlock - 1]);
      spans_[(nBlock - 1) / 2] = spans_[nBlock - 1];
    }
    const int left = (nBlock + 1) / 2;
    blocks_.resize(static_cast<std::size_t>(left));
    return left;
  }

  // Ligates each group of two to four neighbouring blocks in one step.
  int groupPass(int nBlock) {
    const SegmentBounds groups = partitionLoci(nBlock, PartitionRule::Blocks);
    const int nGroup = runCount(groups);
    std::vector<std::uint64_t> bytes(static_cast<std::size_t>(nGroup));
    const MemoryBudget held = budget();
    for (int g = 0; g < nGroup; ++g) {
      const ItemRange members = runOf(groups, g);
      const std::uint64_t n = static_cast<std::uint64_t>(members.size());
      const std::uint64_t combinations = groupCombinations(blocks_, members);
      MissingShare missing = missingShareOf(members.begin, members.end);
      for (int c = 0; c < counts_.nClass(); ++c) {
        if (!lacksAlleles(static_cast<std::size_t>(c), missing.loci)) continue;
        missing.add(static_cast<std::size_t>(c), classCombinations(blocks_, members, static_cast<std::size_t>(c)));
      }
      const std::uint64_t perCombination = emBytesPerPair() + 2 * n * sizeof(Row);
      bytes[g] = bytesFor(combinations, perCombination);
      checkStep("group ligation of " + lociOf(members.begin, members.end), bytes[g], combinations, perCombination,
                missing, held);
    }
    runSteps(bytes, [&](std::size_t g) {
      const ItemRange members = runOf(groups, static_cast<int>(g));
      Block ligated;
      {
        const GroupExpansion expansion = expandGroupPhases(blocks_, members, &threads_, counts_.partlyTyped);
        ligated = estimateGroup(counts_, blocks_, expansion, members, settings_, context_);
      }
      releaseBlocks(static_cast<std::size_t>(members.begin), static_cast<std::size_t>(members.end));
      return ligated;
    });
    for (int g = 0; g < nGroup; ++g) spans_[g] = {spans_[groups[g]].begin, spans_[groups[g + 1] - 1].end};
    blocks_.resize(static_cast<std::size_t>(nGroup));
    return nGroup;
  }

  const GenotypeData& data_;
  const EstimationOptions& options_;
  const ProgressSink& progress_;
  ClassCounts counts_;
  const ThreadPool& threads_;
  EmSettings settings_;
  EmContext context_;
  SegmentBounds bounds_;
  std::vector<Block> blocks_;
  std::vector<ItemRange> spans_;  // the segments of each block
  std::uint64_t largestStep_ = 0;
  std::atomic<int> stepsDone_{0};
  MemoryPlan memory_;  // what the run holds for long, beside its stages
  std::uint64_t sliceBytes_ = 0;
  std::atomic<std::uint64_t> finishedBytes_{0};  // the blocks of the segments done
};

}  // namespace

namespace {

// Where the final EM prunes by likelihood, the EMs before it only need to
// keep what it could keep: their threshold is at most half a chromosome's
// frequency, so that a large sample keeps the haplotypes carried once
// (a fixed threshold would drop them once 2N passes its inverse).
EstimationOptions withScaledPruning(EstimationOptions options, int individuals) {
  if (options.finalEm && options.finalSettings.pruneLoss > 0.0 && individuals > 0) {
    options.em.minFrequency = std::min(options.em.minFrequency, 0.5 / (2.0 * individuals));
  }
  return options;
}

}  // namespace

ClassCounts classCountsOf(const GenotypeData& data) {
  ClassCounts counts{data.classCount, data.totalCount, {}};
  for (std::size_t c = 0; c < data.classes.size(); ++c) counts.partlyTyped.push_back(!data.constraintOf(c).complete());
  // Without partly typed classes (always under --missing drop) no flag is
  // kept, and the estimators need not look.
  if (std::find(counts.partlyTyped.begin(), counts.partlyTyped.end(), true) == counts.partlyTyped.end()) {
    counts.partlyTyped.clear();
  }
  return counts;
}

EstimationOptions estimationOptionsOf(const Settings& settings, std::uint64_t maxMemory, std::string source) {
  EstimationOptions options;
  options.em = EmSettings{settings.maxIterations, settings.tolerance, settings.minFrequency};
  options.finalEm = settings.finalEm;
  options.finalSettings.tolerance = settings.finalTolerance;
  options.finalSettings.maxIterations = settings.finalMaxIterations;
  options.finalSettings.starts = settings.starts;
  options.finalSettings.seed = settings.seed;
  options.finalSettings.pruneLoss = settings.finalEm ? settings.pruneLoss : 0.0;
  options.threads = settings.threads;
  options.maxMemory = maxMemory;
  options.source = std::move(source);
  return options;
}

MissingRefusals refusedForMissing(const GenotypeData& data, std::uint64_t maxMemory) {
  MissingRefusals refused;
  const MissingPhasingsCheck check(data, maxMemory);
  for (std::size_t c = 0; c < data.classes.size(); ++c) {
    auto why = check.refusal(c);
    if (!why) continue;
    if (refused.classes.empty()) {
      refused.first = std::move(*why);
      refused.firstIndividual = individualOf(data, c);
    }
    refused.classes.push_back(c);
  }
  return refused;
}

const char* ligationStrategyName(LigationStrategy s) { return s == LigationStrategy::Group ? "group" : "pairwise"; }

Estimate estimate(const GenotypeData& data, const EstimationOptions& given, const ProgressSink& progress,
                  EmStats* stats, const ThreadPool* threads) {
  const EstimationOptions options = withScaledPruning(given, data.totalCount);
  SegmentBounds bounds = partitionLoci(data.nloci, PartitionRule::Loci);
  checkSegmentSpaces(data, bounds, options.source);
  checkMissingPhasings(data, options.maxMemory);
  if (threads != nullptr) return Pipeline(data, options, progress, stats, *threads).run(std::move(bounds));
  const ThreadPool own(resolveThreadCount(options.threads));
  return Pipeline(data, options, progress, stats, own).run(std::move(bounds));
}

}  // namespace hapfreq
