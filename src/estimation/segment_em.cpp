#include "estimation/segment_em.hpp"

#include "estimation/candidate_em.hpp"

namespace hapfreq {

std::uint64_t haplotypeSpaceSize(const Radix& radix, int first, int last) {
  std::uint64_t n = 1;
  for (int l = first; l <= last; ++l) n *= static_cast<std::uint64_t>(radix[l]);
  return n;
}

HapTable estimateSegment(const ClassCounts& counts, int first, int last,
                         const BlockPhaseLists& lists, const Radix& radix,
                         const EmSettings& settings, const EmContext& context) {
  const std::uint64_t n = haplotypeSpaceSize(radix, first, last);
  const double start = 1.0 / static_cast<double>(n);
  const CandidateSpace space{n, [start](std::uint64_t) { return start; }, true};

  // Every haplotype of the segment is a candidate at the position of its index.
  const ClassEntries classes =
      entriesOfLists(counts, lists, [](KeyView key) { return static_cast<std::uint64_t>(key[0]); });
  const EmResult result = runEm(space, classes, settings, context);
  HapIndex index = 0;
  return prunedTable(1, result, settings.minFrequency, [&index](std::uint64_t p) {
    index = static_cast<HapIndex>(p);
    return KeyView(&index, 1);
  });
}

}  // namespace hapfreq
