#include "estimation/group_expand.hpp"

#include <cstdint>

#include "model/capacity.hpp"

namespace hapfreq {

namespace {

struct RowPair {
  int a;
  int b;
};

// The pairs of one block's list whose two haplotypes are both in its table,
// as table rows, in list order.
std::vector<RowPair> presentPairs(const HapTable& table, const PhaseList& list) {
  std::vector<RowPair> kept;
  for (std::size_t p = 0; p < list.pairCount(); ++p) {
    if (table.lookupFrequency(list.first(p)) != 0.0 && table.lookupFrequency(list.second(p)) != 0.0) {
      kept.push_back({table.findRow(list.first(p)), table.findRow(list.second(p))});
    }
  }
  return kept;
}

GroupPhaseList expandClass(const std::vector<HapTable>& tables,
                           const std::vector<BlockPhaseLists>& lists, int first, int last,
                           std::size_t cls) {
  const int n = last - first + 1;
  std::vector<std::vector<RowPair>> pairs(static_cast<std::size_t>(n));
  std::vector<int> phaseFlag(static_cast<std::size_t>(n));
  int flagged = 0;
  std::uint64_t choices = 1;
  for (int j = 0; j < n; ++j) {
    pairs[j] = presentPairs(tables[first + j], lists[first + j][cls]);
    const bool homozygousOnly = pairs[j].size() == 1 && pairs[j][0].a > 0 && pairs[j][0].a == pairs[j][0].b;
    phaseFlag[j] = homozygousOnly ? 0 : 1;
    flagged += phaseFlag[j];
    choices = checkedProduct(choices, pairs[j].size(), "group phase expansion");
  }
  // The first flagged block keeps its list orientation, so no combination
  // reappears with its two haplotypes swapped.
  const std::uint64_t orientations = flagged == 0 ? 1 : std::uint64_t{1} << (flagged - 1);
  const std::uint64_t combinations = checkedProduct(orientations, choices, "group phase expansion");

  GroupPhaseList out(n);
  out.reserveKeys(checkedProduct(2 * combinations, 1, "group phase expansion"));
  std::vector<int> a(static_cast<std::size_t>(n));
  std::vector<int> b(static_cast<std::size_t>(n));
  for (std::uint64_t t = 0; t < combinations; ++t) {
    std::uint64_t o = t / choices;
    std::uint64_t m = t % choices;
    for (int j = n - 1; j >= 0; --j) {
      const RowPair& pair = pairs[j][m % pairs[j].size()];
      m /= pairs[j].size();
      int bit = 0;
      if (phaseFlag[j] == 1) {
        bit = static_cast<int>(o % 2);
        o /= 2;
      }
      a[j] = bit == 0 ? pair.a : pair.b;
      b[j] = bit == 0 ? pair.b : pair.a;
    }
    out.appendRowKey(a);
    out.appendRowKey(b);
  }
  return out;
}

}  // namespace

GroupExpansion expandGroupPhases(const std::vector<HapTable>& tables,
                                 const std::vector<BlockPhaseLists>& lists, int first, int last) {
  const std::size_t classes = lists[first].size();
  GroupExpansion expansion;
  expansion.reserve(classes);
  for (std::size_t c = 0; c < classes; ++c) expansion.push_back(expandClass(tables, lists, first, last, c));
  return expansion;
}

void appendTupleKey(const std::vector<HapTable>& tables, int first, std::span<const int> rows,
                    std::vector<HapIndex>& out) {
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const KeyView key = tables[first + j].key(rows[j]);
    out.insert(out.end(), key.begin(), key.end());
  }
}

BlockPhaseLists flattenGroupKeys(const std::vector<HapTable>& tables,
                                 const GroupExpansion& expansion, int first, int last) {
  int width = 0;
  for (int j = first; j <= last; ++j) width += tables[j].width();
  BlockPhaseLists flattened;
  flattened.reserve(expansion.size());
  std::vector<HapIndex> key;
  for (const GroupPhaseList& group : expansion) {
    PhaseList list(width);
    list.reserveEntries(group.keyCount());
    for (std::size_t k = 0; k < group.keyCount(); ++k) {
      key.clear();
      appendTupleKey(tables, first, group.rowKey(k), key);
      list.appendKeyValues(key);
    }
    flattened.push_back(std::move(list));
  }
  return flattened;
}

}  // namespace hapfreq
