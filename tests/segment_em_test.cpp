#include <gtest/gtest.h>

#include "estimation/segment_em.hpp"
#include "test_support.hpp"

namespace hapfreq {
namespace {

using testing::listOf;

// Two loci of two alleles: two individuals 1/1 1/1, one 1/2 1/2.
struct WorkedExample {
  ClassCounts counts{{2, 1}, 3};
  BlockPhaseLists lists{listOf({{0, 0}}), listOf({{0, 3}, {1, 2}})};
  Radix radix{2, 2};
};

TEST(SegmentEm, WorkedExample) {
  const WorkedExample ex;
  const HapTable table = estimateSegment(ex.counts, 0, 1, ex.lists, ex.radix);
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_EQ(table.key(1)[0], 0);
  EXPECT_NEAR(table.frequency(1), 5.0 / 6.0, 1e-12);
  EXPECT_EQ(table.key(2)[0], 3);
  EXPECT_NEAR(table.frequency(2), 1.0 / 6.0, 1e-12);
}

TEST(SegmentEm, WorkedExampleUpdateByUpdate) {
  const WorkedExample ex;
  EmSettings one;
  one.maxIterations = 1;
  const HapTable first = estimateSegment(ex.counts, 0, 1, ex.lists, ex.radix, one);
  ASSERT_EQ(first.rowCount(), 4);
  EXPECT_DOUBLE_EQ(first.frequency(1), 3.0 / 4.0);
  for (int r = 2; r <= 4; ++r) EXPECT_DOUBLE_EQ(first.frequency(r), 1.0 / 12.0);
  EmSettings two;
  two.maxIterations = 2;
  const HapTable second = estimateSegment(ex.counts, 0, 1, ex.lists, ex.radix, two);
  EXPECT_DOUBLE_EQ(second.frequency(1), 49.0 / 60.0);
  EXPECT_DOUBLE_EQ(second.frequency(4), 9.0 / 60.0);

  // The fifth update is the last: a cap of 5 changes nothing, a cap of 4 does.
  const HapTable full = estimateSegment(ex.counts, 0, 1, ex.lists, ex.radix);
  EmSettings five;
  five.maxIterations = 5;
  testing::expectSameTable(estimateSegment(ex.counts, 0, 1, ex.lists, ex.radix, five), full);
  EmSettings four;
  four.maxIterations = 4;
  EXPECT_NE(estimateSegment(ex.counts, 0, 1, ex.lists, ex.radix, four).frequency(1), full.frequency(1));
}

TEST(SegmentEm, EdgeCases) {
  // A space of one haplotype: frequency 1 after one update.
  const HapTable single = estimateSegment({{3}, 3}, 0, 1, {listOf({{0, 0}})}, {1, 1});
  ASSERT_EQ(single.rowCount(), 1);
  EXPECT_EQ(single.frequency(1), 1.0);

  // One class with one heterozygous pair: both halves, smaller index first.
  const HapTable het = estimateSegment({{1}, 1}, 0, 1, {listOf({{6, 1}})}, {3, 3});
  ASSERT_EQ(het.rowCount(), 2);
  EXPECT_EQ(het.key(1)[0], 1);
  EXPECT_EQ(het.key(2)[0], 6);
  EXPECT_EQ(het.frequency(1), 0.5);
  EXPECT_EQ(het.frequency(2), 0.5);

  // No classes at all (every individual missing): an empty table.
  EXPECT_EQ(estimateSegment({{}, 0}, 0, 2, {}, {3, 3, 3}).rowCount(), 0);
}

TEST(SegmentEm, HugeSpaceIsNotWalked) {
  // 40^6 haplotypes; the work must follow the lists only.
  const ClassCounts counts{{5, 2}, 7};
  const BlockPhaseLists lists{listOf({{17, 17}}), listOf({{17, 123456789}})};
  const HapTable table = estimateSegment(counts, 0, 5, lists, Radix(6, 40));
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_EQ(table.key(1)[0], 17);
  EXPECT_NEAR(table.frequency(1), 12.0 / 14.0, 1e-12);
}

TEST(EmEngine, ShortcutOverHugeUniformSpaceDecidesLikeTheWalk) {
  ClassEntries classes;
  classes.beginClass(0.5);
  classes.addPair(3, 9);
  classes.beginClass(0.5);
  classes.addPair(3, 3);
  const std::uint64_t count = (std::uint64_t{1} << 26) + 5;
  const double start = 1.0 / static_cast<double>(count);
  const auto startOf = [start](std::uint64_t) { return start; };
  const EmResult shortcut = runEm({count, startOf, true}, classes, {});
  const EmResult walked = runEm({count, startOf, false}, classes, {});
  EXPECT_EQ(shortcut.iterations, walked.iterations);
  EXPECT_EQ(shortcut.frequency, walked.frequency);
  EXPECT_EQ(shortcut.position, (std::vector<std::uint64_t>{3, 9}));
}

}  // namespace
}  // namespace hapfreq
