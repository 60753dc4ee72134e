#include <gtest/gtest.h>

#include "estimation/group_em.hpp"
#include "estimation/group_expand.hpp"
#include "support/literal_em.hpp"
#include "support/test_support.hpp"

namespace hapfreq {
namespace {

using testing::pairsOf;
using testing::tableOf;

std::vector<std::vector<int>> rowKeys(const GroupPhaseList& list) {
  std::vector<std::vector<int>> out;
  for (std::size_t k = 0; k < list.keyCount(); ++k) {
    std::vector<int>& key = out.emplace_back();
    for (const Row r : list.rowKey(k)) key.push_back(static_cast<int>(r.value()));
  }
  return out;
}

TEST(GroupExpand, TwoHeterozygousBlocks) {
  const std::vector<Block> blocks{{tableOf(1, {{{10}, 0.5}, {{11}, 0.5}}), {pairsOf({{0, 1}})}},
                                  {tableOf(1, {{{20}, 0.5}, {{21}, 0.5}}), {pairsOf({{0, 1}})}}};
  const GroupExpansion x = expandGroupPhases(blocks, {0, 2});
  ASSERT_EQ(x.size(), 1u);
  // (a1 b1 | a2 b2), then (a1 b2 | a2 b1).
  EXPECT_EQ(rowKeys(x[0]), (std::vector<std::vector<int>>{{0, 0}, {1, 1}, {0, 1}, {1, 0}}));
}

TEST(GroupExpand, CombinationOrder) {
  // Blocks with 3 and 2 heterozygous pairs and one homozygous pair: F = 2,
  // O = 2, M = 6, twelve combinations, orientation outer, last block fastest.
  const std::vector<Block> blocks{
      {tableOf(1, {{{0}, 0.2}, {{1}, 0.2}, {{2}, 0.2}, {{3}, 0.2}, {{4}, 0.2}}), {pairsOf({{0, 1}, {2, 3}, {4, 0}})}},
      {tableOf(1, {{{0}, 0.25}, {{1}, 0.25}, {{2}, 0.25}, {{3}, 0.25}}), {pairsOf({{0, 1}, {2, 3}})}},
      {tableOf(1, {{{7}, 1.0}}), {pairsOf({{0, 0}})}},
  };
  const auto keys = rowKeys(expandGroupPhases(blocks, {0, 3})[0]);
  ASSERT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys[0], (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(keys[1], (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(keys[2], (std::vector<int>{0, 2, 0}));   // second pair of block 1
  EXPECT_EQ(keys[4], (std::vector<int>{2, 0, 0}));   // second pair of block 0
  EXPECT_EQ(keys[12], (std::vector<int>{0, 1, 0}));  // orientation 1 flips block 1
  EXPECT_EQ(keys[13], (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(keys[22], (std::vector<int>{4, 3, 0}));
}

TEST(GroupExpand, OneFlaggedBlockHomozygousEverywhereAndEmptyBlocks) {
  const std::vector<Block> blocks{{tableOf(1, {{{5}, 1.0}}), {pairsOf({{0, 0}}), pairsOf({{0, 0}}), pairsOf({{0, 0}})}},
                                  {tableOf(1, {{{6}, 0.5}, {{8}, 0.5}}), {pairsOf({{1, 1}}), pairsOf({}), pairsOf({{1, 0}})}}};
  const GroupExpansion x = expandGroupPhases(blocks, {0, 2});
  EXPECT_EQ(rowKeys(x[0]), (std::vector<std::vector<int>>{{0, 1}, {0, 1}}));
  EXPECT_EQ(x[1].keyCount(), 0u);  // block 1 kept no pair of class 1
  // The only flagged block keeps its list orientation.
  EXPECT_EQ(rowKeys(x[2]), (std::vector<std::vector<int>>{{0, 1}, {0, 0}}));
}

TEST(GroupExpand, TupleKeysOfWidthTwoAndOne) {
  const std::vector<Block> blocks{{tableOf(2, {{{3, 4}, 0.5}, {{5, 6}, 0.5}}), {}}, {tableOf(1, {{{9}, 1.0}}), {}}};
  std::vector<HapIndex> key;
  appendTupleKey(blocks, 0, std::vector<Row>{Row::of(1), Row::of(0)}, key);
  EXPECT_EQ(key, (std::vector<HapIndex>{5, 6, 9}));
}

TEST(GroupEm, SingleLevelWhenEveryBlockHasAtMostFourRows) {
  const std::vector<Block> blocks{{tableOf(1, {{{0}, 0.5}, {{1}, 0.5}}), {pairsOf({{0, 0}}), pairsOf({{0, 1}})}},
                                  {tableOf(1, {{{0}, 0.5}, {{1}, 0.5}}), {pairsOf({{1, 1}}), pairsOf({{0, 1}})}}};
  const GroupExpansion x = expandGroupPhases(blocks, {0, 2});
  const Block group = estimateGroup({{2, 1}, 3}, blocks, x, {0, 2});
  ASSERT_EQ(group.table.rowCount(), 2);
  EXPECT_TRUE(std::ranges::equal(group.table.key(Row::of(0)), std::vector<HapIndex>{0, 1}));
  EXPECT_TRUE(std::ranges::equal(group.table.key(Row::of(1)), std::vector<HapIndex>{1, 0}));
  EXPECT_NEAR(group.table.frequency(Row::of(0)), 5.0 / 6, 1e-12);
  // Class 1's combination (1,1 | 2,2) lost both tuples; (1,2 | 2,1) survives.
  EXPECT_EQ(group.lists, (std::vector<PairList>{pairsOf({{0, 0}}), pairsOf({{0, 1}})}));
}

// A block whose every haplotype an earlier pass pruned (many loci, few
// individuals each of many phasings) leaves its group with no candidate:
// the group comes out empty, with no pair for any class.
TEST(GroupEm, ABlockWithoutHaplotypesGivesAnEmptyGroup) {
  const std::vector<Block> blocks{{tableOf(1, {{{0}, 0.5}, {{1}, 0.5}}), {pairsOf({{0, 1}}), pairsOf({{0, 0}})}},
                                  {tableOf(1, {}), {pairsOf({}), pairsOf({})}}};
  const GroupExpansion x = expandGroupPhases(blocks, {0, 2});
  const Block group = estimateGroup({{2, 1}, 3}, blocks, x, {0, 2});
  EXPECT_EQ(group.table.rowCount(), 0);
  EXPECT_EQ(group.lists, (std::vector<PairList>{pairsOf({}), pairsOf({})}));
}

// A block of five rows is bucketed {1,2} {3,4} {5}: at the next level bucket
// 3 has one child, buckets 1 and 2 two each. Next to a single-row block, the
// result must be the literal one.
TEST(GroupEm, FiveRowBlockBesideASingleRowBlock) {
  const std::vector<Block> blocks{
      {tableOf(1, {{{0}, 0.3}, {{1}, 0.25}, {{2}, 0.2}, {{3}, 0.15}, {{4}, 0.1}}),
       {pairsOf({{0, 1}}), pairsOf({{0, 0}}), pairsOf({{2, 4}}), pairsOf({{4, 4}}), pairsOf({{1, 3}, {2, 0}})}},
      {tableOf(1, {{{9}, 1.0}}), {pairsOf({{0, 0}}), pairsOf({{0, 0}}), pairsOf({{0, 0}}), pairsOf({{0, 0}}), pairsOf({{0, 0}})}},
  };
  const ClassCounts counts{{3, 4, 2, 1, 2}, 12};
  const GroupExpansion x = expandGroupPhases(blocks, {0, 2});
  const Block group = estimateGroup(counts, blocks, x, {0, 2});

  std::vector<literal::Table> tables{literal::toTable(blocks[0].table), literal::toTable(blocks[1].table)};
  std::vector<literal::GroupList> expansion;
  for (const GroupPhaseList& list : x) {
    // The literal tables number their rows from 1.
    literal::GroupList g = rowKeys(list);
    for (std::vector<int>& key : g) {
      for (int& row : key) ++row;
    }
    g.push_back({-1, 0});
    expansion.push_back(g);
  }
  const HapTable expected = literal::fromTable(literal::estimateGroup(counts.classCount, counts.totalCount, tables, expansion, 0, 1));
  testing::expectSameTable(group.table, expected);
  // Row 5, alone in its bucket, is carried through to the end.
  EXPECT_GT(group.table.lookupFrequency(std::vector<HapIndex>{4, 9}), 0.0);
}

}  // namespace
}  // namespace hapfreq
