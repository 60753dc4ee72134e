// Group ligation, first half: for a run of two to four neighbouring blocks,
// every way of combining one surviving phase pair per block into a pair of
// group haplotypes, named by one table row per block.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "model/haplotype.hpp"

namespace hapfreq {

// Per genotype class: row tuples in pairs; tuple 2t and 2t+1 are the two
// haplotypes of combination t. Each tuple holds one 1-based table row per
// block of the group, in group order.
class GroupPhaseList {
 public:
  explicit GroupPhaseList(int blocks) : blocks_(blocks) {}
  int blocks() const { return blocks_; }
  std::size_t keyCount() const { return rows_.size() / static_cast<std::size_t>(blocks_); }
  std::size_t pairCount() const { return keyCount() / 2; }
  std::span<const int> rowKey(std::size_t k) const {
    return std::span<const int>(rows_).subspan(k * static_cast<std::size_t>(blocks_), blocks_);
  }
  void reserveKeys(std::size_t keys) { rows_.reserve(keys * static_cast<std::size_t>(blocks_)); }
  void appendRowKey(std::span<const int> key) { rows_.insert(rows_.end(), key.begin(), key.end()); }

 private:
  int blocks_;
  std::vector<int> rows_;
};

using GroupExpansion = std::vector<GroupPhaseList>;

// Blocks first..last of `tables` and `lists` form the group. The block lists
// are read, not rewritten: the filtered pairs live only in the expansion.
GroupExpansion expandGroupPhases(const std::vector<HapTable>& tables,
                                 const std::vector<BlockPhaseLists>& lists, int first, int last);

// The group's phase lists: each row tuple replaced by the concatenated keys
// of its rows, in the expansion's order.
BlockPhaseLists flattenGroupKeys(const std::vector<HapTable>& tables,
                                 const GroupExpansion& expansion, int first, int last);

// Key of a row tuple: the key columns of each block's row, in group order.
void appendTupleKey(const std::vector<HapTable>& tables, int first, std::span<const int> rows,
                    std::vector<HapIndex>& out);

}  // namespace hapfreq
