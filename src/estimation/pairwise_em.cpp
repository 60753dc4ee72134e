#include "estimation/pairwise_em.hpp"

#include "estimation/candidate_em.hpp"

namespace hapfreq {

Block estimateJoined(const HapTable& leftTable, const HapTable& rightTable, const ClassEntries& joined,
                     const EmSettings& settings, const EmContext& context) {
  const std::uint64_t nL = static_cast<std::uint64_t>(leftTable.rowCount());
  const std::uint64_t nR = static_cast<std::uint64_t>(rightTable.rowCount());
  const int wL = leftTable.width();
  const int wR = rightTable.width();
  const CandidateSpace space{
      nL * nR,
      [&, nR](std::uint64_t p) {
        return leftTable.frequency(static_cast<int>(p / nR) + 1) *
               rightTable.frequency(static_cast<int>(p % nR) + 1);
      },
      false};
  const EmResult result = runEm(space, joined, settings, context);

  std::vector<HapIndex> key(static_cast<std::size_t>(wL + wR));
  Block merged{prunedTable(wL + wR, result, settings.minFrequency, [&](std::uint64_t p) {
                 const KeyView left = leftTable.key(static_cast<int>(p / nR) + 1);
                 const KeyView right = rightTable.key(static_cast<int>(p % nR) + 1);
                 std::copy(left.begin(), left.end(), key.begin());
                 std::copy(right.begin(), right.end(), key.begin() + wL);
                 return KeyView(key);
               }),
               {}};
  merged.lists = survivingPairLists(joined, result, settings.minFrequency);
  return merged;
}

}  // namespace hapfreq
