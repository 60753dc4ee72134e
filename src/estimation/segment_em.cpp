#include "estimation/segment_em.hpp"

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

// The pairs of candidates (as tuple indices) that together fit the
// genotype, each once, in candidate order of the first then the second.
PhaseList pairsAmongCandidates(const GenotypeConstraint& genotype, const CoarseToFine& level,
                               const std::vector<std::vector<HapIndex>>& tuples) {
  const auto groupOf = [&level](std::size_t l, int allele) { return level.groupOf(static_cast<int>(l), allele); };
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

// The phase lists of classes begin .. end-1 at the level's grouping,
// resolved to the level's candidates; `pairCount` receives the number of
// pairs of each class.
ClassEntries levelEntries(const ClassCounts& counts, const SegmentGenotypes& classes, const CoarseToFine& level,
                          std::size_t begin, std::size_t end, std::vector<std::size_t>& pairCount) {
  ClassEntries entries;
  std::size_t before = 0;
  for (std::size_t c = begin; c < end; ++c) before += pairCount[c];
  entries.reserve(before);
  PhaseEnumerator enumerator;
  std::vector<std::vector<HapIndex>> tuples;  // the candidates', once a level needs them
  PhaseList amongCandidates;
  for (std::size_t c = begin; c < end; ++c) {
    const GenotypeConstraint genotype(classes.of(c));
    entries.beginClass(classWeight(counts.classCount[c], counts.totalCount), counts.pairWeights(c));
    const bool many = !level.firstLevel() && !genotype.complete() &&
                      genotype.orderedAssignments(level.groupCount()) > kFullAssignments;
    std::span<const HapIndex> keys;
    if (many) {
      if (tuples.empty()) {
        for (std::uint64_t k = 0; k < level.candidateCount(); ++k) {
          tuples.push_back(level.tupleOf(level.indexOf(Candidate::of(k))));
        }
      }
      amongCandidates = pairsAmongCandidates(genotype, level, tuples);
      keys = amongCandidates.keys();
    } else {
      keys = enumerator.keys(genotype, level.groupSize(), level.groupCount());
    }
    if (counts.pairWeights(c) == PairWeights::ByMultiplicity) {
      for (std::size_t e = 0; e < keys.size(); e += 2) {
        entries.addPair(level.candidateOf(keys[e]), level.candidateOf(keys[e + 1]), keys[e] != keys[e + 1]);
      }
    } else {
      for (std::size_t e = 0; e < keys.size(); e += 2) {
        entries.addPair(level.candidateOf(keys[e]), level.candidateOf(keys[e + 1]));
      }
    }
    pairCount[c] = keys.size() / 2;
  }
  return entries;
}

// Every class's entries, chunks of classes resolved side by side on the
// threads and laid end to end in class order.
ClassEntries levelEntries(const ClassCounts& counts, const SegmentGenotypes& classes, const CoarseToFine& level,
                          std::vector<std::size_t>& pairCount, const ThreadPool* threads) {
  constexpr std::size_t kChunk = 16384;
  const std::size_t n = classes.classCount();
  if (threads == nullptr || threads->threads() == 1 || n <= kChunk) {
    return levelEntries(counts, classes, level, 0, n, pairCount);
  }
  std::vector<ClassEntries> chunks((n + kChunk - 1) / kChunk);
  forEachChunk(threads, n, kChunk, [&](std::size_t begin, std::size_t end) {
    chunks[begin / kChunk] = levelEntries(counts, classes, level, begin, end, pairCount);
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

Block estimateSegment(const ClassCounts& counts, const SegmentGenotypes& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings, const EmContext& context) {
  const std::vector<int> alleles(nAllele.begin() + range.begin, nAllele.begin() + range.end);
  std::vector<std::size_t> pairCount(classes.classCount(), 0);
  // Phase-list keys are indices of group tuples at the level's grouping.
  const LevelEntries entriesOf = [&](const CoarseToFine& level, const LevelOutcome&) {
    return levelEntries(counts, classes, level, pairCount, context.threads);
  };
  const LevelOutcome last = estimateCoarseToFine(CoarseToFine(alleles, kAlleleGrouping), entriesOf, settings, context);

  // Every group is one allele now: tuple indices are haplotype indices.
  return Block{last.survivors,
               survivingPairLists(classes.classCount(), [&pairCount](std::size_t c) { return pairCount[c]; },
                                  last.survivorOfEntry)};
}

Block estimateSegment(const ClassCounts& counts, const std::vector<GenotypeClass>& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings, const EmContext& context) {
  const std::vector<SegmentGenotypes> slice = segmentGenotypes(classes, SegmentBounds{range.begin, range.end});
  return estimateSegment(counts, slice[0], range, nAllele, settings, context);
}

}  // namespace hapfreq
