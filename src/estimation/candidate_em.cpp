#include "estimation/candidate_em.hpp"

namespace hapfreq {

HapTable estimateOverTable(const ClassCounts& counts, const HapTable& candidates,
                           const BlockPhaseLists& lists, const EmSettings& settings) {
  const CandidateSpace space{
      static_cast<std::uint64_t>(candidates.rowCount()),
      [&candidates](std::uint64_t p) { return candidates.frequency(static_cast<int>(p) + 1); },
      false};
  const auto positionOf = [&candidates](KeyView key) {
    const int row = candidates.findRow(key);
    return row == 0 ? ClassEntries::kAbsent : static_cast<std::uint64_t>(row - 1);
  };
  ClassEntries classes;
  for (int c = 0; c < counts.nClass(); ++c) {
    classes.beginClass(classWeight(counts.classCount[c], counts.totalCount));
    const PhaseList& list = lists[c];
    for (std::size_t j = 0; j < list.pairCount(); ++j) {
      classes.addPair(positionOf(list.first(j)), positionOf(list.second(j)));
    }
  }
  const EmResult result = runEm(space, classes, settings);
  return prunedTable(candidates.width(), result, settings.minFrequency,
                     [&candidates](int row) { return candidates.key(row); });
}

}  // namespace hapfreq
