// Coarse-to-fine estimation over a few dimensions: the loci of a segment,
// whose items are alleles, or the blocks of a ligation group, whose items
// are table rows. The items of each dimension are merged into groups of
// consecutive items, and a haplotype is first estimated as a tuple of groups
// (one per dimension). Each refinement halves every group of more than one
// item, so a tuple that survived stands for the tuples of its halves, its
// children, which share its frequency equally. Refinement goes on until
// every group is a single item.
//
// Groups and items count from 0: item i of a dimension with group size s
// lies in group i / s, and the children of group g are groups 2g and 2g+1
// (the second only where it exists). A tuple of groups is named by its
// mixed-radix index over the level's group counts, the last dimension
// fastest; at the last level, where groups are items, that is the index of
// the item tuple itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/haplotype.hpp"

namespace hapfreq {

// How large groups start: a dimension's group size doubles, up to
// `largestSize`, while the dimension would keep more than `mostGroups`
// groups.
struct GroupingRule {
  double mostGroups;
  int largestSize;
};

// Many-allele loci of a segment.
inline constexpr GroupingRule kAlleleGrouping{3.0, 8};
// Rows of the blocks of a ligation group.
inline constexpr GroupingRule kRowBuckets{4.0, 32};

int initialGroupSize(int items, GroupingRule rule);

// One group per dimension.
using GroupTuple = std::span<const HapIndex>;

// How a level finds the candidate of a tuple: by hashing the tuple, or, for
// callers whose entries stay the same from level to level, from the
// survivor the entry fell in at the level before, without hashing.
enum class ChildLookup { ByTuple, ByParent };

// The group sizes of every dimension, the level reached, and the candidates
// of that level. At the first level the candidates are every tuple of
// groups, each at the position of its index, all starting equal; at each
// later level they are the children of the survivors of the level before,
// in survivor order and then child order (the last split dimension
// fastest).
class CoarseToFine {
 public:
  CoarseToFine(std::vector<int> items, GroupingRule rule, ChildLookup lookup = ChildLookup::ByTuple);

  const std::vector<int>& groupSize() const { return size_; }
  const Radix& groupCount() const { return count_; }
  // Group sizes are powers of two: a shift finds an item's group.
  HapIndex groupOf(int dimension, HapIndex item) const { return item >> shift_[static_cast<std::size_t>(dimension)]; }

  bool firstLevel() const { return first_; }
  // Every group is a single item: the current level is the last.
  bool finest() const;

  // The index of a tuple of the current groups, and back.
  HapIndex indexOf(GroupTuple groups) const;
  std::vector<HapIndex> tupleOf(HapIndex index) const;

  // The current level's candidates.
  std::uint64_t candidateCount() const;
  bool uniformStart() const { return first_; }
  double startOf(Candidate c) const;
  // The tuple index of a candidate.
  HapIndex indexOf(Candidate c) const;

  // The candidate of the tuple with this index, or none when it is not one
  // (its parent did not survive).
  Candidate candidateOf(HapIndex tupleIndex) const;
  // The same for a tuple whose parent, the survivor of the level before it
  // falls in, the caller knows (none: it had none); needs
  // ChildLookup::ByParent.
  Candidate childOf(Row parent, GroupTuple groups) const {
    if (parent.isNone()) return Candidate::none();
    // Which half of each split group the tuple lies in, the last split
    // dimension lowest.
    std::size_t pattern = 0;
    for (const std::size_t d : splitDimensions_) pattern = 2 * pattern + static_cast<std::size_t>(groups[d] & 1);
    return childSlot_[parent.at() * static_cast<std::size_t>(patterns_) + pattern];
  }

  // Halves every group of more than one item and makes the children of
  // `survivors` (keys: tuple indices of the current level) the candidates.
  void refine(const HapTable& survivors);

 private:
  std::vector<int> items_;
  ChildLookup lookup_;
  std::vector<int> size_;
  std::vector<int> shift_;  // size_ is 1 << shift_
  Radix count_;
  bool first_ = true;
  std::uint64_t firstCount_ = 1;
  std::vector<int> split_;   // per dimension: 2 where the last refinement halved its groups
  std::vector<std::size_t> splitDimensions_;  // those dimensions, in order
  int patterns_ = 1;         // children a parent may have
  void indexTuples();

  static constexpr std::uint32_t kNoRow = static_cast<std::uint32_t>(-1);
  HapTable children_;        // keys: the children's tuple indices; frequencies: their start values
  std::vector<std::uint32_t> rowOfTuple_;  // per tuple index, its row of children_, where kept (kNoRow: none)
  std::vector<Candidate> childSlot_;  // parent row × pattern → candidate, none where no child
};

}  // namespace hapfreq
