#include <gtest/gtest.h>

#include "estimation/group_em.hpp"
#include "estimation/group_expand.hpp"
#include "literal_em.hpp"
#include "test_support.hpp"

namespace hapfreq {
namespace {

using testing::listOf;
using testing::tableOf;

std::vector<std::vector<int>> rowKeys(const GroupPhaseList& list) {
  std::vector<std::vector<int>> out;
  for (std::size_t k = 0; k < list.keyCount(); ++k) out.emplace_back(list.rowKey(k).begin(), list.rowKey(k).end());
  return out;
}

TEST(GroupExpand, TwoHeterozygousBlocks) {
  const std::vector<HapTable> tables{tableOf(1, {{{10}, 0.5}, {{11}, 0.5}}), tableOf(1, {{{20}, 0.5}, {{21}, 0.5}})};
  const std::vector<BlockPhaseLists> lists{{listOf({{10, 11}})}, {listOf({{20, 21}})}};
  const GroupExpansion x = expandGroupPhases(tables, lists, 0, 1);
  ASSERT_EQ(x.size(), 1u);
  // (a1 b1 | a2 b2), then (a1 b2 | a2 b1).
  EXPECT_EQ(rowKeys(x[0]), (std::vector<std::vector<int>>{{1, 1}, {2, 2}, {1, 2}, {2, 1}}));
}

TEST(GroupExpand, CombinationOrderAndFilter) {
  // Blocks with 3 and 2 heterozygous pairs left and one homozygous pair:
  // F = 2, O = 2, M = 6, twelve combinations, orientation outer, last block fastest.
  const std::vector<HapTable> tables{
      tableOf(1, {{{0}, 0.2}, {{1}, 0.2}, {{2}, 0.2}, {{3}, 0.2}, {{4}, 0.2}}),
      tableOf(1, {{{0}, 0.25}, {{1}, 0.25}, {{2}, 0.25}, {{3}, 0.25}}),
      tableOf(1, {{{7}, 1.0}}),
  };
  // Block 0's pair (0, 9) holds an absent haplotype and is filtered out.
  const std::vector<BlockPhaseLists> lists{
      {listOf({{0, 1}, {0, 9}, {2, 3}, {4, 0}})}, {listOf({{0, 1}, {2, 3}})}, {listOf({{7, 7}})}};
  const GroupExpansion x = expandGroupPhases(tables, lists, 0, 2);
  const auto keys = rowKeys(x[0]);
  ASSERT_EQ(keys.size(), 24u);
  EXPECT_EQ(keys[0], (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(keys[1], (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(keys[2], (std::vector<int>{1, 3, 1}));  // second pair of block 1
  EXPECT_EQ(keys[4], (std::vector<int>{3, 1, 1}));  // second pair of block 0
  EXPECT_EQ(keys[12], (std::vector<int>{1, 2, 1}));  // orientation 1 flips block 1
  EXPECT_EQ(keys[13], (std::vector<int>{2, 1, 1}));
  EXPECT_EQ(keys[22], (std::vector<int>{5, 4, 1}));

  // The same as the literal expansion, which filters the lists in place.
  std::vector<literal::Table> lt;
  for (const HapTable& t : tables) lt.push_back(literal::toTable(t));
  std::vector<std::vector<literal::List>> ll;
  for (const BlockPhaseLists& l : lists) ll.push_back(literal::toLists(l));
  const auto expected = literal::expandGroupPhases(lt, ll, 0, 2);
  auto expectedKeys = expected[0];
  expectedKeys.pop_back();
  EXPECT_EQ(keys, expectedKeys);
}

TEST(GroupExpand, HomozygousEverywhereAndEmptyBlocks) {
  const std::vector<HapTable> tables{tableOf(1, {{{5}, 1.0}}), tableOf(1, {{{6}, 1.0}})};
  const std::vector<BlockPhaseLists> lists{{listOf({{5, 5}}), listOf({{5, 5}})}, {listOf({{6, 6}}), listOf({{6, 7}})}};
  const GroupExpansion x = expandGroupPhases(tables, lists, 0, 1);
  EXPECT_EQ(rowKeys(x[0]), (std::vector<std::vector<int>>{{1, 1}, {1, 1}}));
  EXPECT_EQ(x[1].keyCount(), 0u);  // block 1 kept no pair of class 1
}

TEST(GroupExpand, FlattenWidthTwoAndOne) {
  const std::vector<HapTable> tables{tableOf(2, {{{3, 4}, 0.5}, {{5, 6}, 0.5}}), tableOf(1, {{{9}, 1.0}})};
  GroupExpansion x{GroupPhaseList(2)};
  x[0].appendRowKey(std::vector<int>{2, 1});
  x[0].appendRowKey(std::vector<int>{1, 1});
  const BlockPhaseLists flat = flattenGroupKeys(tables, x, 0, 1);
  PhaseList expected(3);
  expected.addPair(std::vector<HapIndex>{5, 6, 9}, std::vector<HapIndex>{3, 4, 9});
  EXPECT_EQ(flat[0], expected);
}

TEST(GroupEm, BucketSizes) {
  const std::vector<std::pair<int, int>> cases{{1, 1},  {4, 1},  {5, 2},   {8, 2},   {9, 4},    {16, 4},
                                               {17, 8}, {32, 8}, {33, 16}, {64, 16}, {65, 32}, {200, 32},
                                               {4096, 32}};
  for (const auto& [rows, size] : cases) EXPECT_EQ(initialBucketSize(rows), size) << rows;
}

TEST(GroupEm, SingleLevelWhenEveryBlockHasAtMostFourRows) {
  const std::vector<HapTable> tables{tableOf(1, {{{0}, 0.5}, {{1}, 0.5}}), tableOf(1, {{{0}, 0.5}, {{1}, 0.5}})};
  const std::vector<BlockPhaseLists> lists{{listOf({{0, 0}}), listOf({{0, 1}})}, {listOf({{1, 1}}), listOf({{0, 1}})}};
  const GroupExpansion x = expandGroupPhases(tables, lists, 0, 1);
  const HapTable table = estimateGroup({{2, 1}, 3}, tables, x, 0, 1);
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_TRUE(std::ranges::equal(table.key(1), std::vector<HapIndex>{0, 1}));
  EXPECT_TRUE(std::ranges::equal(table.key(2), std::vector<HapIndex>{1, 0}));
  EXPECT_NEAR(table.frequency(1), 5.0 / 6, 1e-12);
}

}  // namespace
}  // namespace hapfreq
