#include <gtest/gtest.h>

#include "model/grouping.hpp"
#include "model/haplotype.hpp"
#include "model/partition.hpp"
#include "test_support.hpp"

namespace hapfreq {
namespace {

TEST(Codec, WorkedExamples) {
  const Radix radix{3, 2, 4};
  const std::vector<int> alleles{2, 1, 3};
  EXPECT_EQ(encodeHaplotype(alleles, radix, 0, 2), 10);
  EXPECT_EQ(decodeHaplotype(10, radix, 0, 2), alleles);

  const Radix wide{3, 2, 4, 2, 2, 2};
  const std::vector<HapIndex> key{10, 7};
  EXPECT_EQ(decodeKey(key, {-1, 2, 5}, 2, wide), (std::vector<int>{2, 1, 3, 2, 2, 2}));
  EXPECT_EQ(key, (std::vector<HapIndex>{10, 7}));
}

TEST(Codec, IndicesOfASegmentAreExactlyItsSpaceInOrder) {
  const Radix radix{9, 3, 1, 5, 2};  // loci 1..3 form the segment
  HapIndex expected = 0;
  for (int a = 1; a <= 3; ++a) {
    for (int b = 1; b <= 1; ++b) {
      for (int c = 1; c <= 5; ++c) {
        const std::vector<int> alleles{a, b, c};
        EXPECT_EQ(encodeHaplotype(alleles, radix, 1, 3), expected);
        EXPECT_EQ(decodeHaplotype(expected, radix, 1, 3), alleles);
        ++expected;
      }
    }
  }
  EXPECT_EQ(expected, 15);
  const std::vector<int> one{4};
  EXPECT_EQ(encodeHaplotype(one, radix, 3, 3), 3);  // one locus: allele - 1
}

TEST(Codec, IndicesBeyond32Bits) {
  const Radix radix(9, 100);  // 100^9 haplotypes, far beyond 2^31
  const std::vector<int> alleles{100, 100, 100, 100, 100, 100, 100, 100, 100};
  const HapIndex index = encodeHaplotype(alleles, radix, 0, 8);
  EXPECT_EQ(index, 999999999999999999LL);
  EXPECT_EQ(decodeHaplotype(index, radix, 0, 8), alleles);
}

TEST(HapTable, LookupsMatchTheFirstRowOnTheKeyColumnsOnly) {
  HapTable empty(2);
  const std::vector<HapIndex> probe{1, 2, 3};
  EXPECT_EQ(empty.findRow(probe), 0);
  EXPECT_EQ(empty.lookupFrequency(probe), 0.0);

  HapTable table(2);
  for (int i = 0; i < 100; ++i) table.addRow(std::vector<HapIndex>{i, i + 1}, 0.001 * (i + 1));
  table.addRow(std::vector<HapIndex>{5, 6}, 0.5);  // a later duplicate never wins
  EXPECT_EQ(table.findRow(std::vector<HapIndex>{5, 6, 99}), 6);
  EXPECT_EQ(table.lookupFrequency(std::vector<HapIndex>{5, 6}), 0.006);
  EXPECT_EQ(table.findRow(std::vector<HapIndex>{6, 5}), 0);
  EXPECT_EQ(table.findRow(std::vector<HapIndex>{99, 100}), 100);
}

TEST(Partition, Loci) {
  const std::vector<std::pair<int, SegmentBounds>> cases{
      {1, {-1, 0}},
      {10, {-1, 9}},
      {11, {-1, 5, 10}},
      {12, {-1, 5, 11}},
      {13, {-1, 6, 12}},
      {14, {-1, 6, 13}},
      {15, {-1, 4, 9, 14}},
      {16, {-1, 5, 10, 15}},
      {17, {-1, 5, 11, 16}},
      {18, {-1, 5, 11, 17}},
      {19, {-1, 6, 12, 18}},
      {20, {-1, 4, 9, 14, 19}},
      {23, {-1, 5, 11, 17, 22}},
      {24, {-1, 5, 11, 17, 23}},
      {25, {-1, 4, 9, 14, 19, 24}},
      {29, {-1, 5, 11, 17, 23, 28}},
      {30, {-1, 5, 11, 17, 23, 29}},
      {32, {-1, 6, 13, 19, 25, 31}},
  };
  for (const auto& [n, bounds] : cases) EXPECT_EQ(partitionLoci(n, PartitionRule::Loci), bounds) << n;
  // Long runs: every run is 6 or 7 loci, the 7s first, covering all loci.
  const SegmentBounds b = partitionLoci(200, PartitionRule::Loci);
  ASSERT_EQ(b.size(), 34u);
  EXPECT_EQ(b.back(), 199);
  for (std::size_t k = 0; k + 1 < b.size(); ++k) EXPECT_EQ(b[k + 1] - b[k], k < 200 % 6 ? 7 : 6);
}

TEST(Partition, Blocks) {
  const std::vector<std::pair<int, SegmentBounds>> cases{
      {2, {-1, 1}},         {4, {-1, 3}},          {5, {-1, 2, 4}},        {6, {-1, 2, 5}},
      {7, {-1, 3, 6}},      {8, {-1, 3, 7}},       {10, {-1, 3, 6, 9}},    {11, {-1, 3, 7, 10}},
      {12, {-1, 2, 5, 8, 11}},
  };
  for (const auto& [n, bounds] : cases) EXPECT_EQ(partitionLoci(n, PartitionRule::Blocks), bounds) << n;
}

TEST(Grouping, InitialSizesAndCounts) {
  std::vector<int> alleles;
  for (int a = 1; a <= 100; ++a) alleles.push_back(a);
  const AlleleGrouping grouping(alleles);
  for (int a = 1; a <= 100; ++a) {
    const int expectedSize = a <= 3 ? 1 : a <= 6 ? 2 : a <= 12 ? 4 : 8;
    EXPECT_EQ(grouping.groupSize()[a - 1], expectedSize) << a;
    EXPECT_EQ(grouping.groupCount()[a - 1], (a + expectedSize - 1) / expectedSize) << a;
  }
  EXPECT_EQ(grouping.groupCount()[99], 13);
  EXPECT_EQ(grouping.prevGroupCount(), grouping.groupCount());
}

TEST(Grouping, HalvingScheduleOfSizes8_2_1) {
  AlleleGrouping grouping({1, 20, 5, 3});  // the segment is loci 1..3
  ASSERT_EQ(grouping.groupSize(), (std::vector<int>{1, 8, 2, 1}));
  const std::vector<std::vector<int>> expectedSizes{{4, 1, 1}, {2, 1, 1}, {1, 1, 1}};
  const std::vector<std::vector<int>> expectedSplits{{2, 2, 1}, {2, 1, 1}, {2, 1, 1}};
  for (std::size_t pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(grouping.needsRefinement(1, 3));
    const Radix before = grouping.groupCount();
    EXPECT_EQ(grouping.halveGroups(1, 3), expectedSplits[pass]);
    EXPECT_EQ(std::vector<int>(grouping.groupSize().begin() + 1, grouping.groupSize().end()), expectedSizes[pass]);
    EXPECT_EQ(grouping.prevGroupCount(), before);  // until the pass is committed
    grouping.commitPass(1, 3);
  }
  EXPECT_FALSE(grouping.needsRefinement(1, 3));
  EXPECT_EQ(grouping.groupCount(), (Radix{1, 20, 5, 3}));
  EXPECT_EQ(groupedAllele(5, 2), 3);  // five alleles in pairs: {1,2} {3,4} {5}
}

}  // namespace
}  // namespace hapfreq
