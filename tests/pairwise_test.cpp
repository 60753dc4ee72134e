#include <gtest/gtest.h>

#include "estimation/pairwise_em.hpp"
#include "estimation/pairwise_join.hpp"
#include "test_support.hpp"

namespace hapfreq {
namespace {

using testing::listOf;
using testing::tableOf;

PhaseList joinedOf(int width, std::initializer_list<std::pair<std::vector<HapIndex>, std::vector<HapIndex>>> pairs) {
  PhaseList list(width);
  for (const auto& [a, b] : pairs) list.addPair(a, b);
  return list;
}

struct WorkedExample {
  HapTable left = tableOf(1, {{{0}, 5.0 / 6}, {{3}, 1.0 / 6}});
  HapTable right = tableOf(1, {{{1}, 5.0 / 6}, {{2}, 1.0 / 6}});
  BlockPhaseLists leftLists{listOf({{0, 0}}), listOf({{0, 3}})};
  BlockPhaseLists rightLists{listOf({{1, 1}}), listOf({{1, 2}})};
};

TEST(PairwiseJoin, WorkedExample) {
  const WorkedExample ex;
  const BlockPhaseLists joined = joinPhaseLists(ex.left, ex.leftLists, ex.right, ex.rightLists);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0], joinedOf(2, {{{0, 1}, {0, 1}}}));
  EXPECT_EQ(joined[1], joinedOf(2, {{{0, 1}, {3, 2}}, {{0, 2}, {3, 1}}}));

  const HapTable rightWithout2 = tableOf(1, {{{1}, 1.0}});
  EXPECT_TRUE(joinPhaseLists(ex.left, ex.leftLists, rightWithout2, ex.rightLists)[1].empty());
  EXPECT_TRUE(joinPhaseLists(ex.left, {}, ex.right, {}).empty());
}

TEST(PairwiseJoin, OrientationsOfHomozygousAndHeterozygousSides) {
  const HapTable left = tableOf(1, {{{0}, 0.5}, {{1}, 0.5}});
  const HapTable right = tableOf(2, {{{4, 5}, 0.5}, {{6, 7}, 0.5}, {{8, 9}, 0.0001}});
  PhaseList rightHet(2);
  rightHet.addPair(std::vector<HapIndex>{4, 5}, std::vector<HapIndex>{6, 7});
  PhaseList rightHom(2);
  rightHom.addPair(std::vector<HapIndex>{6, 7}, std::vector<HapIndex>{6, 7});
  PhaseList rightHalfAbsent(2);
  rightHalfAbsent.addPair(std::vector<HapIndex>{4, 5}, std::vector<HapIndex>{1, 1});

  // Width 1 + width 2 gives keys of 3: left entry first.
  EXPECT_EQ(joinClassPhases(left, listOf({{0, 1}}), right, rightHet),
            joinedOf(3, {{{0, 4, 5}, {1, 6, 7}}, {{0, 6, 7}, {1, 4, 5}}}));
  EXPECT_EQ(joinClassPhases(left, listOf({{0, 0}}), right, rightHet), joinedOf(3, {{{0, 4, 5}, {0, 6, 7}}}));
  EXPECT_EQ(joinClassPhases(left, listOf({{0, 1}}), right, rightHom), joinedOf(3, {{{0, 6, 7}, {1, 6, 7}}}));
  EXPECT_EQ(joinClassPhases(left, listOf({{1, 1}}), right, rightHom), joinedOf(3, {{{1, 6, 7}, {1, 6, 7}}}));
  EXPECT_TRUE(joinClassPhases(left, listOf({{0, 1}}), right, rightHalfAbsent).empty());
  EXPECT_TRUE(joinClassPhases(left, listOf({{0, 2}}), right, rightHet).empty());
}

TEST(PairwiseEm, WorkedExample) {
  const WorkedExample ex;
  const BlockPhaseLists joined = joinPhaseLists(ex.left, ex.leftLists, ex.right, ex.rightLists);
  const ClassCounts counts{{2, 1}, 3};
  const HapTable table = estimateJoined(counts, ex.left, ex.right, joined);
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_TRUE(std::ranges::equal(table.key(1), std::vector<HapIndex>{0, 1}));
  EXPECT_TRUE(std::ranges::equal(table.key(2), std::vector<HapIndex>{3, 2}));
  EXPECT_NEAR(table.frequency(1), 5.0 / 6, 1e-12);
  EXPECT_NEAR(table.frequency(2), 1.0 / 6, 1e-12);

  EmSettings one;
  one.maxIterations = 1;
  const HapTable first = estimateJoined(counts, ex.left, ex.right, joined, one);
  ASSERT_EQ(first.rowCount(), 4);  // candidate order: left row major
  EXPECT_TRUE(std::ranges::equal(first.key(2), std::vector<HapIndex>{0, 2}));
  EXPECT_TRUE(std::ranges::equal(first.key(3), std::vector<HapIndex>{3, 1}));
  EXPECT_DOUBLE_EQ(first.frequency(1), 0.75);
  EXPECT_DOUBLE_EQ(first.frequency(4), 1.0 / 12);
}

TEST(PairwiseEm, EdgeCases) {
  // One candidate, every class homozygous for it: frequency 1.
  const HapTable one = tableOf(1, {{{4}, 0.3}});
  const BlockPhaseLists lists{joinedOf(2, {{{4, 4}, {4, 4}}})};
  const HapTable single = estimateJoined({{2}, 2}, one, one, lists);
  ASSERT_EQ(single.rowCount(), 1);
  EXPECT_EQ(single.frequency(1), 1.0);

  // Empty tables and no classes: an empty result of the joined width.
  const HapTable empty(2);
  const HapTable result = estimateJoined({{}, 0}, empty, one, {});
  EXPECT_EQ(result.rowCount(), 0);
  EXPECT_EQ(result.width(), 3);

  // A class with an empty joined list is left out instead of making NaN.
  const HapTable two = tableOf(1, {{{0}, 0.5}, {{1}, 0.5}});
  const BlockPhaseLists mixed{joinedOf(2, {{{0, 1}, {1, 0}}}), PhaseList(2)};
  const HapTable guarded = estimateJoined({{1, 1}, 2}, two, two, mixed);
  ASSERT_EQ(guarded.rowCount(), 2);
  EXPECT_EQ(guarded.frequency(1), 0.25);
  EXPECT_EQ(guarded.frequency(2), 0.25);
}

}  // namespace
}  // namespace hapfreq
