#include <gtest/gtest.h>

#include "estimation/pairwise_em.hpp"
#include "estimation/pairwise_join.hpp"
#include "support/test_support.hpp"

namespace hapfreq {
namespace {

using testing::pairsOf;
using testing::tableOf;

// The joined pairs of each class as (first, second) candidate positions.
std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> candidatePairs(const ClassEntries& e) {
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> out(e.classCount());
  for (std::size_t c = 0; c < e.classCount(); ++c) {
    for (std::size_t i = e.begin(c); i < e.end(c); i += 2) out[c].emplace_back(e.entry(i).value(), e.entry(i + 1).value());
  }
  return out;
}

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Left table {0: 5/6, 3: 1/6}, right table {1: 5/6, 2: 1/6}; class 0 is
// (0,0) and (1,1), class 1 is (0,3) and (1,2).
struct WorkedExample {
  ClassCounts counts{{2, 1}, 3};
  Block left{tableOf(1, {{{0}, 5.0 / 6}, {{3}, 1.0 / 6}}), {pairsOf({{0, 0}}), pairsOf({{0, 1}})}};
  Block right{tableOf(1, {{{1}, 5.0 / 6}, {{2}, 1.0 / 6}}), {pairsOf({{0, 0}}), pairsOf({{0, 1}})}};
};

TEST(PairwiseJoin, WorkedExample) {
  const WorkedExample ex;
  const ClassEntries joined = joinPhaseLists(ex.counts, ex.left, ex.right);
  // Candidates: {0,1} = 0, {0,2} = 1, {3,1} = 2, {3,2} = 3.
  EXPECT_EQ(candidatePairs(joined), (std::vector<Pairs>{{{0, 0}}, {{0, 3}, {1, 2}}}));
  EXPECT_EQ(joined.weight(0), 2.0 / 3.0);
}

TEST(PairwiseJoin, OrientationsOfHomozygousAndHeterozygousSides) {
  // Left rows 0, 1; right rows 0, 1, 2 (nR = 3).
  const ClassCounts counts{{1, 1, 1, 1, 1}, 5};
  const Block left{tableOf(1, {{{0}, 0.5}, {{1}, 0.5}}), {pairsOf({{0, 1}}), pairsOf({{0, 0}}), pairsOf({{0, 1}}), pairsOf({{1, 1}}), pairsOf({{0, 1}, {1, 0}})}};
  const Block right{tableOf(2, {{{4, 5}, 0.4}, {{6, 7}, 0.4}, {{8, 9}, 0.2}}),
                    {pairsOf({{0, 1}}), pairsOf({{0, 1}}), pairsOf({{1, 1}}), pairsOf({{1, 1}}), pairsOf({{0, 1}, {2, 0}})}};
  EXPECT_EQ(candidatePairs(joinPhaseLists(counts, left, right)),
            (std::vector<Pairs>{
                {{0, 4}, {1, 3}},          // both heterozygous: two orientations
                {{0, 1}},                  // left homozygous: one
                {{1, 4}},                  // right homozygous: one
                {{4, 4}},                  // both homozygous: one, the same key twice
                {{0, 4}, {1, 3}, {2, 3}, {0, 5}, {3, 1}, {4, 0}, {5, 0}, {3, 2}},
            }));
  const ClassCounts none{{}, 0};
  EXPECT_EQ(joinPhaseLists(none, left, right).classCount(), 0u);
}

TEST(PairwiseEm, WorkedExample) {
  const WorkedExample ex;
  const ClassEntries joined = joinPhaseLists(ex.counts, ex.left, ex.right);
  const Block merged = estimateJoined(ex.left.table, ex.right.table, joined);
  const HapTable& table = merged.table;
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_TRUE(std::ranges::equal(table.key(Row::of(0)), std::vector<HapIndex>{0, 1}));
  EXPECT_TRUE(std::ranges::equal(table.key(Row::of(1)), std::vector<HapIndex>{3, 2}));
  EXPECT_NEAR(table.frequency(Row::of(0)), 5.0 / 6, 1e-12);
  EXPECT_NEAR(table.frequency(Row::of(1)), 1.0 / 6, 1e-12);
  // Class 1 keeps only the pair whose two haplotypes survived.
  EXPECT_EQ(merged.lists, (std::vector<PairList>{pairsOf({{0, 0}}), pairsOf({{0, 1}})}));

  EmSettings one;
  one.maxIterations = 1;
  const HapTable first = estimateJoined(ex.left.table, ex.right.table, joined, one).table;
  ASSERT_EQ(first.rowCount(), 4);  // candidate order: left row major
  EXPECT_TRUE(std::ranges::equal(first.key(Row::of(1)), std::vector<HapIndex>{0, 2}));
  EXPECT_TRUE(std::ranges::equal(first.key(Row::of(2)), std::vector<HapIndex>{3, 1}));
  EXPECT_DOUBLE_EQ(first.frequency(Row::of(0)), 0.75);
  EXPECT_DOUBLE_EQ(first.frequency(Row::of(3)), 1.0 / 12);
}

TEST(PairwiseEm, EdgeCases) {
  // One candidate, every class homozygous for it: frequency 1.
  const Block one{tableOf(1, {{{4}, 0.3}}), {pairsOf({{0, 0}})}};
  const ClassCounts two{{2}, 2};
  const Block single = estimateJoined(one.table, one.table, joinPhaseLists(two, one, one));
  ASSERT_EQ(single.table.rowCount(), 1);
  EXPECT_EQ(single.table.frequency(Row::of(0)), 1.0);

  // Empty tables and no classes: an empty result of the joined width.
  const Block result = estimateJoined(HapTable(2), one.table, ClassEntries{});
  EXPECT_EQ(result.table.rowCount(), 0);
  EXPECT_EQ(result.table.width(), 3);

  // A class with no joined pair is left out instead of making NaN.
  const Block halves{tableOf(1, {{{0}, 0.5}, {{1}, 0.5}}), {pairsOf({{0, 1}}), pairsOf({})}};
  const Block guarded = estimateJoined(halves.table, halves.table, joinPhaseLists({{1, 1}, 2}, halves, halves));
  ASSERT_EQ(guarded.table.rowCount(), 4);
  for (const Row r : guarded.table.rows()) EXPECT_EQ(guarded.table.frequency(r), 0.125);  // half of class 0's weight
  EXPECT_TRUE(guarded.lists[1].empty());
}

}  // namespace
}  // namespace hapfreq
