#include "estimation/pairwise_join.hpp"

namespace hapfreq {

namespace {

void joinClass(const PairList& left, const PairList& right, int nR, ClassEntries& out) {
  const std::size_t rightEntries = 2 * right.size();
  for (const RowPair& l : left) {
    // Each right pair is visited at its even position (first, second), then
    // at its odd position (second, first).
    std::size_t c = 0;
    while (c < rightEntries) {
      const RowPair& r = right[c / 2];
      const int x = c % 2 == 0 ? r.first : r.second;
      const int y = c % 2 == 0 ? r.second : r.first;
      out.addPair(joinedPosition(l.first, x, nR), joinedPosition(l.second, y, nR));
      // A homozygous side makes the mirrored orientation the same phase.
      if (x == y) break;
      c += l.first == l.second ? 2 : 1;
    }
  }
}

}  // namespace

ClassEntries joinPhaseLists(const ClassCounts& counts, const Block& left, const Block& right) {
  ClassEntries joined;
  std::size_t pairs = 0;
  for (int c = 0; c < counts.nClass(); ++c) pairs += 2 * left.lists[c].size() * right.lists[c].size();
  joined.reserve(pairs);
  const int nR = right.table.rowCount();
  for (int c = 0; c < counts.nClass(); ++c) {
    joined.beginClass(classWeight(counts.classCount[c], counts.totalCount));
    joinClass(left.lists[c], right.lists[c], nR, joined);
  }
  return joined;
}

}  // namespace hapfreq
