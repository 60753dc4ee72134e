#include "estimation/segment_em.hpp"

#include <algorithm>

#include "base/thread_pool.hpp"
#include "estimation/candidate_em.hpp"
#include "estimation/coarse_to_fine_em.hpp"
#include "model/coarse_to_fine.hpp"
#include "model/phases.hpp"

namespace hapfreq {

namespace {

// Beyond this many assignments, a genotype with missing alleles is paired
// among the level's candidates: a pair with a haplotype that is no
// candidate adds exactly nothing to any EM, so leaving it out changes no
// result, and the work follows the candidates instead of the product.
constexpr std::uint64_t kFullAssignments = 4096;

// The group tuples of a level's candidates, in candidate order.
using CandidateTuples = std::vector<std::vector<HapIndex>>;

CandidateTuples tuplesOf(const CoarseToFine& level) {
  CandidateTuples tuples;
  tuples.reserve(static_cast<std::size_t>(level.candidateCount()));
  for (std::uint64_t k = 0; k < level.candidateCount(); ++k) {
    tuples.push_back(level.tupleOf(level.indexOf(Candidate::of(k))));
  }
  return tuples;
}

// A genotype with missing alleles is paired among the candidates at the
// finer levels where it has too many assignments to enumerate.
bool pairedAmongCandidates(const GenotypeConstraint& genotype, const CoarseToFine& level) {
  return !level.firstLevel() && !genotype.complete() && genotype.orderedAssignments(level.groupCount()) > kFullAssignments;
}

// The group of an allele (from 0) of a segment's locus at the level.
auto groupsAt(const CoarseToFine& level) {
  return [&level](std::size_t l, int allele) { return level.groupOf(static_cast<int>(l), allele); };
}

// The pairs of candidates (as tuple indices) that together fit the
// genotype, each once, in candidate order of the first then the second.
PhaseList pairsAmongCandidates(const GenotypeConstraint& genotype, const CoarseToFine& level,
                               const CandidateTuples& tuples) {
  const auto groupOf = groupsAt(level);
  std::vector<std::size_t> possible;
  for (std::size_t c = 0; c < tuples.size(); ++c) {
    if (genotype.mayCarry(tuples[c], groupOf)) possible.push_back(c);
  }
  PhaseList list(1);
  for (std::size_t i = 0; i < possible.size(); ++i) {
    for (std::size_t j = i; j < possible.size(); ++j) {
      if (!genotype.fits(tuples[possible[i]], tuples[possible[j]], groupOf)) continue;
      const HapIndex a = level.indexOf(Candidate::of(possible[i]));
      const HapIndex b = level.indexOf(Candidate::of(possible[j]));
      list.addPair(KeyView(&a, 1), KeyView(&b, 1));
    }
  }
  return list;
}

// What a finer level is about to hold, found before its entries are made.
LevelSize levelSize(const SegmentGenotypes& classes, const CoarseToFine& level, const CandidateTuples& tuples) {
  LevelSize size;
  size.candidates = level.candidateCount();
  if (!tuples.empty()) {
    size.workingBytes = static_cast<std::uint64_t>(tuples.size()) *
                      (sizeof(std::vector<HapIndex>) + 16 + tuples[0].size() * sizeof(HapIndex));
  }
  for (std::size_t c = 0; c < classes.classCount(); ++c) {
    const GenotypeConstraint genotype(classes.of(c), classes.typings());
    if (genotype.complete()) {
      const int h = genotype.heterozygousLoci(groupsAt(level));
      size.pairs += h == 0 ? 1 : std::uint64_t{1} << (h - 1);
      continue;
    }
    const bool among = pairedAmongCandidates(genotype, level);
    const std::uint64_t pairs = among ? genotype.fittingPairsAmong(tuples, groupsAt(level))
                                      : genotype.orderedAssignments(level.groupCount());
    size.pairs += pairs;
    if (among) size.pairsAmongCandidates += pairs;
    if (pairs > size.largestMissingPairs) {
      size.largestMissingPairs = pairs;
      size.largestMissing = c;
    }
  }
  return size;
}

// The phase lists of classes begin .. end-1 at the level's grouping,
// resolved to the level's candidates; `pairCount` receives the number of
// pairs of each class.
ClassEntries levelEntries(const ClassCounts& counts, const SegmentGenotypes& classes, const CoarseToFine& level,
                          const CandidateTuples& tuples, std::size_t begin, std::size_t end,
                          std::vector<std::size_t>& pairCount) {
  ClassEntries entries;
  std::size_t before = 0;
  for (std::size_t c = begin; c < end; ++c) before += pairCount[c];
  entries.reserve(before);
  PhaseEnumerator enumerator;
  PhaseList amongCandidates;
  for (std::size_t c = begin; c < end; ++c) {
    const GenotypeConstraint genotype(classes.of(c), classes.typings());
    entries.beginClass(classWeight(counts.classCount[c], counts.totalCount), counts.pairWeights(c));
    std::span<const HapIndex> keys;
    if (pairedAmongCandidates(genotype, level)) {
      amongCandidates = pairsAmongCandidates(genotype, level, tuples);
      keys = amongCandidates.keys();
    } else {
      keys = enumerator.keys(genotype, level.groupSize(), level.groupCount());
    }
    // Distinct tuples are distinct candidates: a partly typed class's
    // candidates tell its homozygous pairs.
    for (std::size_t e = 0; e < keys.size(); e += 2) {
      entries.addPair(level.candidateOf(keys[e]), level.candidateOf(keys[e + 1]));
    }
    pairCount[c] = keys.size() / 2;
  }
  return entries;
}

// Every class's entries, chunks of classes resolved side by side on the
// threads and laid end to end in class order. A finer level is shown to
// `check` before anything of it is made.
ClassEntries levelEntries(const ClassCounts& counts, const SegmentGenotypes& classes, const CoarseToFine& level,
                          std::vector<std::size_t>& pairCount, const ThreadPool* threads, const LevelCheck& check) {
  constexpr std::size_t kChunk = 16384;
  const std::size_t n = classes.classCount();
  // The candidates' tuples, once, where some class is paired among them.
  CandidateTuples tuples;
  for (std::size_t c = 0; c < n && tuples.empty(); ++c) {
    if (pairedAmongCandidates(GenotypeConstraint(classes.of(c), classes.typings()), level)) tuples = tuplesOf(level);
  }
  if (check && !level.firstLevel()) {
    LevelSize size = levelSize(classes, level, tuples);
    // Chunks side by side each make one such list at a time (of two keys a
    // pair, up to twice that as it grows).
    const std::uint64_t others = threads == nullptr || n <= kChunk ? 0 : static_cast<std::uint64_t>(threads->threads() - 1);
    size.workingBytes += others * size.largestMissingPairs * 4 * sizeof(HapIndex);
    check(size);
  }
  if (threads == nullptr || threads->threads() == 1 || n <= kChunk) {
    return levelEntries(counts, classes, level, tuples, 0, n, pairCount);
  }
  std::vector<ClassEntries> chunks((n + kChunk - 1) / kChunk);
  forEachChunk(threads, n, kChunk, [&](std::size_t begin, std::size_t end) {
    chunks[begin / kChunk] = levelEntries(counts, classes, level, tuples, begin, end, pairCount);
  });
  ClassEntries all = std::move(chunks[0]);
  std::size_t pairs = 0;
  for (const std::size_t p : pairCount) pairs += p;
  all.reserve(pairs);
  for (std::size_t k = 1; k < chunks.size(); ++k) {
    all.append(chunks[k]);
    chunks[k] = ClassEntries();
  }
  return all;
}

}  // namespace

std::uint64_t candidatePairsFitting(GenotypeLoci genotype, const AmbiguousTypings* typings, const CoarseToFine& level) {
  return GenotypeConstraint(genotype, typings).fittingPairsAmong(tuplesOf(level), groupsAt(level));
}

Block estimateSegment(const ClassCounts& counts, const SegmentGenotypes& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings, const EmContext& context,
                      const LevelCheck& check) {
  const std::vector<int> alleles(nAllele.begin() + range.begin, nAllele.begin() + range.end);
  std::vector<std::size_t> pairCount(classes.classCount(), 0);
  // Phase-list keys are indices of group tuples at the level's grouping.
  const LevelEntries entriesOf = [&](const CoarseToFine& level, const LevelOutcome&) {
    return levelEntries(counts, classes, level, pairCount, context.threads, check);
  };
  const LevelOutcome last = estimateCoarseToFine(CoarseToFine(alleles, kAlleleGrouping), entriesOf, settings, context);

  // Every group is one allele now: tuple indices are haplotype indices.
  return Block{last.survivors,
               survivingPairLists(classes.classCount(), [&pairCount](std::size_t c) { return pairCount[c]; },
                                  last.survivorOfEntry)};
}

}  // namespace hapfreq
