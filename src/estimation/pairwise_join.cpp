#include "estimation/pairwise_join.hpp"

namespace hapfreq {

namespace {

bool bothPresent(const HapTable& table, KeyView a, KeyView b) {
  return table.lookupFrequency(a) != 0.0 && table.lookupFrequency(b) != 0.0;
}

bool sameRow(const HapTable& table, KeyView a, KeyView b) {
  return table.findRow(a) == table.findRow(b);
}

}  // namespace

PhaseList joinClassPhases(const HapTable& leftTable, const PhaseList& left,
                          const HapTable& rightTable, const PhaseList& right) {
  PhaseList joined(left.width() + right.width());
  joined.reserveEntries(2 * left.pairCount() * right.pairCount());
  const std::size_t rightEntries = right.entryCount();
  for (std::size_t m = 0; m < left.pairCount(); ++m) {
    const KeyView a = left.first(m);
    const KeyView b = left.second(m);
    if (!bothPresent(leftTable, a, b)) continue;
    const bool leftHomozygous = sameRow(leftTable, a, b);
    // Each right pair is visited at its even position (first, second), then
    // at its odd position (second, first).
    std::size_t c = 0;
    while (c < rightEntries) {
      const KeyView x = right.entry(c);
      const KeyView y = right.entry(c % 2 == 0 ? c + 1 : c - 1);
      if (!bothPresent(rightTable, x, y)) {
        ++c;
        continue;
      }
      joined.addJoinedPair(a, x, b, y);
      // A homozygous side makes the mirrored orientation the same phase.
      if (sameRow(rightTable, x, y)) break;
      c += leftHomozygous ? 2 : 1;
    }
  }
  return joined;
}

BlockPhaseLists joinPhaseLists(const HapTable& leftTable, const BlockPhaseLists& leftLists,
                               const HapTable& rightTable, const BlockPhaseLists& rightLists) {
  BlockPhaseLists joined;
  joined.reserve(leftLists.size());
  for (std::size_t c = 0; c < leftLists.size(); ++c) {
    joined.push_back(joinClassPhases(leftTable, leftLists[c], rightTable, rightLists[c]));
  }
  return joined;
}

}  // namespace hapfreq
