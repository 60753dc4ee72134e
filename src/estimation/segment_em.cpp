#include "estimation/segment_em.hpp"

#include "estimation/candidate_em.hpp"
#include "estimation/coarse_to_fine_em.hpp"
#include "model/coarse_to_fine.hpp"
#include "model/phases.hpp"

namespace hapfreq {

namespace {

BlockPhaseLists enumerateAll(const std::vector<GenotypeClass>& classes, LocusRange range, const CoarseToFine& level) {
  BlockPhaseLists lists;
  lists.reserve(classes.size());
  for (const GenotypeClass& genotype : classes) {
    lists.push_back(enumeratePhases(genotype, range, level.groupSize(), level.groupCount()));
  }
  return lists;
}

}  // namespace

Block estimateSegment(const ClassCounts& counts, const std::vector<GenotypeClass>& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings, const EmContext& context) {
  const std::vector<int> alleles(nAllele.begin() + range.begin, nAllele.begin() + range.end);
  BlockPhaseLists lists;
  // Phase-list keys are indices of group tuples at the level's grouping.
  const LevelEntries entriesOf = [&](const CoarseToFine& level, const LevelOutcome&) {
    lists = enumerateAll(classes, range, level);
    return entriesOfLists(counts, lists, [&level](KeyView key) { return level.candidateOf(key[0]); });
  };
  const LevelOutcome last = estimateCoarseToFine(CoarseToFine(alleles, kAlleleGrouping), entriesOf, settings, context);

  // Every group is one allele now: tuple indices are haplotype indices.
  return Block{last.survivors,
               survivingPairLists(lists.size(), [&lists](std::size_t c) { return lists[c].pairCount(); },
                                  last.survivorOfEntry)};
}

}  // namespace hapfreq
