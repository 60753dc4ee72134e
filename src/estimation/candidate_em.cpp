#include "estimation/candidate_em.hpp"

namespace hapfreq {

HapTable estimateOverTable(const ClassCounts& counts, const HapTable& candidates,
                           const std::vector<PhaseList>& lists, const EmSettings& settings,
                           const EmContext& context) {
  const CandidateSpace space{
      static_cast<std::uint64_t>(candidates.rowCount()),
      [&candidates](std::uint64_t p) { return candidates.frequency(static_cast<int>(p) + 1); },
      false};
  const auto positionOf = [&candidates](KeyView key) {
    const int row = candidates.findRow(key);
    return row == 0 ? ClassEntries::kAbsent : static_cast<std::uint64_t>(row - 1);
  };
  const EmResult result = runEm(space, entriesOfLists(counts, lists, positionOf), settings, context);
  return prunedTable(candidates.width(), result, settings.minFrequency,
                     [&candidates](std::uint64_t p) { return candidates.key(static_cast<int>(p) + 1); });
}

std::vector<int> survivorRows(const EmResult& result, double minFrequency) {
  std::vector<int> rowOf(result.position.size(), 0);
  int rows = 0;
  for (std::size_t r = 0; r < result.position.size(); ++r) {
    if (result.frequency[r] > minFrequency) rowOf[r] = ++rows;
  }
  return rowOf;
}

std::vector<PairList> survivingPairLists(const ClassEntries& classes, const EmResult& result,
                                         double minFrequency) {
  const std::vector<int> rowOf = survivorRows(result, minFrequency);
  std::vector<PairList> lists(classes.classCount());
  for (std::size_t c = 0; c < classes.classCount(); ++c) {
    for (std::size_t i = classes.begin(c); i < classes.end(c); i += 2) {
      const std::uint32_t a = result.entryIndex[i];
      const std::uint32_t b = result.entryIndex[i + 1];
      if (a == EmResult::kUnlisted || rowOf[a] == 0 || rowOf[b] == 0) continue;
      lists[c].push_back({rowOf[a], rowOf[b]});
    }
  }
  return lists;
}

}  // namespace hapfreq
