#include "estimation/pairwise_em.hpp"

#include "estimation/candidate_em.hpp"

namespace hapfreq {

HapTable estimateJoined(const ClassCounts& counts, const HapTable& leftTable,
                        const HapTable& rightTable, const BlockPhaseLists& joinedLists,
                        const EmSettings& settings) {
  const std::uint64_t nL = static_cast<std::uint64_t>(leftTable.rowCount());
  const std::uint64_t nR = static_cast<std::uint64_t>(rightTable.rowCount());
  const int wL = leftTable.width();
  const int wR = rightTable.width();

  // Candidate (i, j), rows from 1, sits at position (i-1)·nR + (j-1).
  const CandidateSpace space{
      nL * nR,
      [&, nR](std::uint64_t p) {
        return leftTable.frequency(static_cast<int>(p / nR) + 1) *
               rightTable.frequency(static_cast<int>(p % nR) + 1);
      },
      false};
  const auto positionOf = [&](KeyView key) {
    const int i = leftTable.findRow(key.first(wL));
    const int j = rightTable.findRow(key.subspan(wL, wR));
    if (i == 0 || j == 0) return ClassEntries::kAbsent;
    return static_cast<std::uint64_t>(i - 1) * nR + static_cast<std::uint64_t>(j - 1);
  };

  ClassEntries classes;
  for (int c = 0; c < counts.nClass(); ++c) {
    classes.beginClass(classWeight(counts.classCount[c], counts.totalCount));
    const PhaseList& list = joinedLists[c];
    for (std::size_t k = 0; k < list.pairCount(); ++k) {
      classes.addPair(positionOf(list.first(k)), positionOf(list.second(k)));
    }
  }

  const EmResult result = runEm(space, classes, settings);
  HapTable table(wL + wR);
  std::vector<HapIndex> key(static_cast<std::size_t>(wL + wR));
  for (std::size_t r = 0; r < result.position.size(); ++r) {
    if (!(result.frequency[r] > settings.minFrequency)) continue;
    const KeyView left = leftTable.key(static_cast<int>(result.position[r] / nR) + 1);
    const KeyView right = rightTable.key(static_cast<int>(result.position[r] % nR) + 1);
    std::copy(left.begin(), left.end(), key.begin());
    std::copy(right.begin(), right.end(), key.begin() + wL);
    table.addRow(key, result.frequency[r]);
  }
  return table;
}

}  // namespace hapfreq
