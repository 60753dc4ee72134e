// Group ligation, first half: for a run of two to four neighbouring blocks,
// every way of combining one phase pair per block into a pair of group
// haplotypes, each named by one table row per block (a row tuple).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "model/haplotype.hpp"

namespace hapfreq {

class ThreadPool;

// Per genotype class: row tuples in pairs; tuple 2t and 2t+1 are the two
// haplotypes of combination t. Each tuple holds one table row per block of
// the group, in group order.
class GroupPhaseList {
 public:
  explicit GroupPhaseList(int blocks) : blocks_(blocks) {}
  int blocks() const { return blocks_; }
  std::size_t keyCount() const { return rows_.size() / static_cast<std::size_t>(blocks_); }
  std::size_t pairCount() const { return keyCount() / 2; }
  std::span<const Row> rowKey(std::size_t k) const {
    return std::span<const Row>(rows_).subspan(k * static_cast<std::size_t>(blocks_), blocks_);
  }
  void reserveKeys(std::size_t keys) { rows_.reserve(keys * static_cast<std::size_t>(blocks_)); }
  void appendRowKey(std::span<const Row> key) { rows_.insert(rows_.end(), key.begin(), key.end()); }

 private:
  int blocks_;
  std::vector<Row> rows_;
};

using GroupExpansion = std::vector<GroupPhaseList>;

// The blocks `members` of `blocks` form the group. Combinations run with the
// orientation pattern outer and the pair choice inner, the last block
// fastest; the first block with a choice of orientation keeps its own, so
// no combination reappears with its two haplotypes swapped.
// Classes are expanded side by side on `parallel`'s threads when given.
// The classes `listsFreely` marks (per class; empty: none) may list
// homozygous pairs beside heterozygous ones in a block: theirs run with the
// pair choice outer and the orientations of the blocks whose chosen pair is
// heterozygous inner, the first such block keeping its own, so that each
// combination is listed once.
GroupExpansion expandGroupPhases(const std::vector<Block>& blocks, ItemRange members,
                                 const ThreadPool* threads = nullptr, const std::vector<bool>& listsFreely = {});

// Combinations the expansion of blocks `members` will hold, over all
// classes; a CapacityError beyond 2^40.
std::uint64_t groupCombinations(const std::vector<Block>& blocks, ItemRange members);
// Those of class `cls` alone.
std::uint64_t classCombinations(const std::vector<Block>& blocks, ItemRange members, std::size_t cls);

// Key of a row tuple of the blocks from `begin` on: the key columns of each
// block's row, in group order.
void appendTupleKey(const std::vector<Block>& blocks, int begin, std::span<const Row> rows,
                    std::vector<HapIndex>& out);

}  // namespace hapfreq
