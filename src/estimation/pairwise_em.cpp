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
      [&, nR](Candidate c) {
        return leftTable.frequency(Row::of(c.value() / nR)) * rightTable.frequency(Row::of(c.value() % nR));
      },
      false};
  const EmResult result = runEm(space, joined, settings, context);

  std::vector<HapIndex> key(static_cast<std::size_t>(wL + wR));
  Block merged{prunedTable(wL + wR, result, settings.minFrequency, [&](Candidate c) {
                 const KeyView left = leftTable.key(Row::of(c.value() / nR));
                 const KeyView right = rightTable.key(Row::of(c.value() % nR));
                 std::copy(left.begin(), left.end(), key.begin());
                 std::copy(right.begin(), right.end(), key.begin() + wL);
                 return KeyView(key);
               }),
               {}};
  merged.lists = survivingPairLists(
      joined.classCount(), [&joined](std::size_t c) { return (joined.end(c) - joined.begin(c)) / 2; },
      survivorOfEntries(result, settings.minFrequency));
  return merged;
}

}  // namespace hapfreq
