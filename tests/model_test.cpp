#include <gtest/gtest.h>

#include <set>

#include "model/allele_order.hpp"
#include "model/coarse_to_fine.hpp"
#include "model/haplotype.hpp"
#include "model/partition.hpp"
#include "support/shortcuts.hpp"
#include "support/test_support.hpp"

namespace hapfreq {
namespace {

TEST(Codec, WorkedExamples) {
  const Radix radix{3, 2, 4};
  const std::vector<int> alleles{2, 1, 3};
  EXPECT_EQ(encodeHaplotype(alleles, radix), 10);
  EXPECT_EQ(decodeHaplotype(10, radix), alleles);

  const Radix wide{3, 2, 4, 2, 2, 2};
  const std::vector<HapIndex> key{10, 7};
  EXPECT_EQ(decodeKey(key, {0, 3, 6}, wide), (std::vector<int>{2, 1, 3, 2, 2, 2}));
  EXPECT_EQ(key, (std::vector<HapIndex>{10, 7}));
}

TEST(Codec, IndicesOfASegmentAreExactlyItsSpaceInOrder) {
  const Radix all{9, 3, 1, 5, 2};  // loci 1..3 form the segment
  const std::span<const int> radix = std::span(all).subspan(1, 3);
  HapIndex expected = 0;
  for (int a = 1; a <= 3; ++a) {
    for (int b = 1; b <= 1; ++b) {
      for (int c = 1; c <= 5; ++c) {
        const std::vector<int> alleles{a, b, c};
        EXPECT_EQ(encodeHaplotype(alleles, radix), expected);
        EXPECT_EQ(decodeHaplotype(expected, radix), alleles);
        ++expected;
      }
    }
  }
  EXPECT_EQ(expected, 15);
  const std::vector<int> one{4};
  EXPECT_EQ(encodeHaplotype(one, std::span(all).subspan(3, 1)), 3);  // one locus: allele - 1
}

TEST(Codec, IndicesBeyond32Bits) {
  const Radix radix(9, 100);  // 100^9 haplotypes, far beyond 2^31
  const std::vector<int> alleles{100, 100, 100, 100, 100, 100, 100, 100, 100};
  const HapIndex index = encodeHaplotype(alleles, radix);
  EXPECT_EQ(index, 999999999999999999LL);
  EXPECT_EQ(decodeHaplotype(index, radix), alleles);
}

TEST(HapTable, LookupsMatchTheFirstRowOnTheKeyColumnsOnly) {
  HapTable empty(2);
  const std::vector<HapIndex> probe{1, 2, 3};
  EXPECT_TRUE(empty.findRow(probe).isNone());
  EXPECT_EQ(empty.lookupFrequency(probe), 0.0);

  HapTable table(2);
  for (int i = 0; i < 100; ++i) table.addRow(std::vector<HapIndex>{i, i + 1}, 0.001 * (i + 1));
  table.addRow(std::vector<HapIndex>{5, 6}, 0.5);  // a later duplicate never wins
  EXPECT_EQ(table.findRow(std::vector<HapIndex>{5, 6, 99}), Row::of(5));
  EXPECT_EQ(table.lookupFrequency(std::vector<HapIndex>{5, 6}), 0.006);
  EXPECT_TRUE(table.findRow(std::vector<HapIndex>{6, 5}).isNone());
  EXPECT_EQ(table.findRow(std::vector<HapIndex>{99, 100}), Row::of(99));
}

TEST(Partition, Loci) {
  const std::vector<std::pair<int, SegmentBounds>> cases{
      {1, {0, 1}},
      {10, {0, 10}},
      {11, {0, 6, 11}},
      {12, {0, 6, 12}},
      {13, {0, 7, 13}},
      {14, {0, 7, 14}},
      {15, {0, 5, 10, 15}},
      {16, {0, 6, 11, 16}},
      {17, {0, 6, 12, 17}},
      {18, {0, 6, 12, 18}},
      {19, {0, 7, 13, 19}},
      {20, {0, 5, 10, 15, 20}},
      {23, {0, 6, 12, 18, 23}},
      {24, {0, 6, 12, 18, 24}},
      {25, {0, 5, 10, 15, 20, 25}},
      {29, {0, 6, 12, 18, 24, 29}},
      {30, {0, 6, 12, 18, 24, 30}},
      {32, {0, 7, 14, 20, 26, 32}},
  };
  for (const auto& [n, bounds] : cases) EXPECT_EQ(partitionLoci(n, PartitionRule::Loci), bounds) << n;
  // Long runs: every run is 6 or 7 loci, the 7s first, covering all loci.
  const SegmentBounds b = partitionLoci(200, PartitionRule::Loci);
  ASSERT_EQ(b.size(), 34u);
  EXPECT_EQ(b.back(), 200);
  for (std::size_t k = 0; k + 1 < b.size(); ++k) EXPECT_EQ(b[k + 1] - b[k], k < 200 % 6 ? 7 : 6);
}

TEST(Partition, Blocks) {
  const std::vector<std::pair<int, SegmentBounds>> cases{
      {2, {0, 2}},         {4, {0, 4}},          {5, {0, 3, 5}},        {6, {0, 3, 6}},
      {7, {0, 4, 7}},      {8, {0, 4, 8}},       {10, {0, 4, 7, 10}},    {11, {0, 4, 8, 11}},
      {12, {0, 3, 6, 9, 12}},
  };
  for (const auto& [n, bounds] : cases) EXPECT_EQ(partitionLoci(n, PartitionRule::Blocks), bounds) << n;
}

TEST(CoarseToFine, InitialGroupSizes) {
  // Alleles: doubling up to 8 while more than three groups would remain;
  // table rows: up to 32 while more than four.
  for (int a = 1; a <= 100; ++a) {
    const int expected = a <= 3 ? 1 : a <= 6 ? 2 : a <= 12 ? 4 : 8;
    EXPECT_EQ(initialGroupSize(a, kAlleleGrouping), expected) << a;
  }
  const std::vector<std::pair<int, int>> rows{{1, 1},  {4, 1},  {5, 2},   {8, 2},   {9, 4},   {16, 4},  {17, 8},
                                              {32, 8}, {33, 16}, {64, 16}, {65, 32}, {200, 32}, {4096, 32}};
  for (const auto& [n, size] : rows) EXPECT_EQ(initialGroupSize(n, kRowBuckets), size) << n;
  const CoarseToFine ladder({100, 3}, kAlleleGrouping);
  EXPECT_EQ(ladder.groupCount(), (Radix{13, 3}));
  EXPECT_EQ(ladder.candidateCount(), 39u);
  EXPECT_TRUE(ladder.uniformStart());
}

// Sizes 8, 2 and 1 halve to 4, 1, 1; then 2; then 1: three refinements,
// each splitting only the groups that still hold several items.
TEST(CoarseToFine, HalvingScheduleAndChildren) {
  CoarseToFine ladder({20, 5, 3}, kAlleleGrouping);
  ASSERT_EQ(ladder.groupSize(), (std::vector<int>{8, 2, 1}));
  ASSERT_EQ(ladder.groupCount(), (Radix{3, 3, 3}));
  // Survivor (1, 2, 0): locus 0's group 1 (alleles 8..15) halves into
  // groups 2 and 3 of four; locus 1's last group (allele 4 alone) has the
  // one child 4.
  HapTable survivors(1);
  const std::vector<HapIndex> tuple{1, 2, 0};
  const HapIndex parent = ladder.indexOf(tuple);
  survivors.addRow(KeyView(&parent, 1), 0.6);
  ladder.refine(survivors);
  EXPECT_EQ(ladder.groupSize(), (std::vector<int>{4, 1, 1}));
  EXPECT_EQ(ladder.groupCount(), (Radix{5, 5, 3}));
  ASSERT_EQ(ladder.candidateCount(), 2u);
  EXPECT_EQ(ladder.tupleOf(ladder.indexOf(Candidate::of(0))), (std::vector<HapIndex>{2, 4, 0}));
  EXPECT_EQ(ladder.tupleOf(ladder.indexOf(Candidate::of(1))), (std::vector<HapIndex>{3, 4, 0}));
  EXPECT_EQ(ladder.startOf(Candidate::of(0)), 0.3);
  EXPECT_FALSE(ladder.uniformStart());
  // A tuple whose parent did not survive is no candidate.
  EXPECT_TRUE(ladder.candidateOf(ladder.indexOf(std::vector<HapIndex>{0, 4, 0})).isNone());
  EXPECT_EQ(ladder.candidateOf(ladder.indexOf(std::vector<HapIndex>{3, 4, 0})), Candidate::of(1));
  EXPECT_FALSE(ladder.finest());
  for (const std::vector<int>& expected : {std::vector<int>{2, 1, 1}, std::vector<int>{1, 1, 1}}) {
    ladder.refine(HapTable(1));
    EXPECT_EQ(ladder.groupSize(), expected);
  }
  EXPECT_TRUE(ladder.finest());
  EXPECT_EQ(ladder.groupCount(), (Radix{20, 5, 3}));
}

// Children come in parent order, then with the last split dimension
// fastest, each with an equal share; the lookup by parent finds the same
// candidates as the lookup by tuple.
TEST(CoarseToFine, ChildOrderAndLookupByParent) {
  CoarseToFine ladder({10, 1, 12}, kRowBuckets, ChildLookup::ByParent);
  ASSERT_EQ(ladder.groupSize(), (std::vector<int>{4, 1, 4}));
  HapTable survivors(1);
  for (const auto& [tuple, f] : {std::pair{std::vector<HapIndex>{0, 0, 2}, 0.5}, {std::vector<HapIndex>{2, 0, 0}, 0.5}}) {
    const HapIndex index = ladder.indexOf(tuple);
    survivors.addRow(KeyView(&index, 1), f);
  }
  ladder.refine(survivors);
  // Parent (2,0,0): locus 0 group 2 holds rows 8 and 9 only, at size 2 the
  // single group 4.
  const std::vector<std::vector<HapIndex>> expected{{0, 0, 4}, {0, 0, 5}, {1, 0, 4}, {1, 0, 5}, {4, 0, 0}, {4, 0, 1}};
  ASSERT_EQ(ladder.candidateCount(), expected.size());
  for (std::size_t c = 0; c < expected.size(); ++c) {
    const Candidate candidate = Candidate::of(c);
    EXPECT_EQ(ladder.tupleOf(ladder.indexOf(candidate)), expected[c]) << c;
    EXPECT_EQ(ladder.startOf(candidate), c < 4 ? 0.125 : 0.25) << c;
    EXPECT_EQ(ladder.candidateOf(ladder.indexOf(expected[c])), candidate) << c;
    EXPECT_EQ(ladder.childOf(Row::of(c < 4 ? 0 : 1), expected[c]), candidate) << c;
  }
  EXPECT_TRUE(ladder.childOf(Row::none(), expected[0]).isNone());
}

// A tuple's candidate is found whether the level keeps a table indexed by
// tuple (few tuples) or hashes them (many tuples, few survivors): every
// candidate's own tuple finds it, and every other tuple finds none.
TEST(CoarseToFine, CandidateOfEveryTupleOnDenseAndSparseLevels) {
  struct Case {
    const char* name;
    std::vector<int> items;
    std::size_t survivors;  // the first this many tuples of the first level, every 7th
  };
  for (const Case& test : {Case{"few tuples, all survive", {6, 5, 3}, 1000}, Case{"many tuples, two survive", {200, 190, 180}, 2}}) {
    SCOPED_TRACE(test.name);
    CoarseToFine ladder(test.items, kAlleleGrouping);
    HapTable survivors(1);
    for (std::uint64_t t = 0; t < ladder.candidateCount() && survivors.rowCount() < static_cast<int>(test.survivors); t += 7) {
      const HapIndex index = static_cast<HapIndex>(t);
      survivors.addRow(KeyView(&index, 1), 1.0);
    }
    ladder.refine(survivors);
    ASSERT_GT(ladder.candidateCount(), 0u);
    std::set<HapIndex> tuples;
    for (std::uint64_t c = 0; c < ladder.candidateCount(); ++c) {
      const Candidate candidate = Candidate::of(c);
      tuples.insert(ladder.indexOf(candidate));
      EXPECT_EQ(ladder.candidateOf(ladder.indexOf(candidate)), candidate) << c;
    }
    HapIndex space = 1;
    for (const HapIndex n : ladder.groupCount()) space *= n;
    for (HapIndex t = 0; t < space; t += 1 + space / 5000) {
      if (!tuples.count(t)) {
        EXPECT_TRUE(ladder.candidateOf(t).isNone()) << t;
      }
    }
  }
}

// Alleles by decreasing count, ties by the order given, the alleles that do
// not occur after them in increasing number; a bijection both ways, kept in
// memory that follows the occurring alleles only.
TEST(AlleleOrder, ByCountAndBack) {
  const std::vector<GenotypeClass> classes{{{5, 2}, {3, 3}}, {{2, 7}, {1, 3}}, {{7, 0}, {2, 3}}};
  const std::vector<int> classCount{2, 1, 1};
  const std::vector<int> nAllele{2147483647, 3};
  // Locus 0 counts: 2 -> 3, 5 -> 2, 7 -> 2 (ties: higher number first here).
  const AlleleOrder order =
      AlleleOrder::byCount(classes, classCount, nAllele, [](int, int a, int b) { return a > b; });
  const std::vector<std::pair<int, int>> locus0{{2, 1}, {7, 2}, {5, 3}, {1, 4}, {3, 5}, {4, 6}, {6, 7}, {8, 8},
                                                {2147483647, 2147483647}, {0, 0}};
  for (const auto& [input, estimation] : locus0) {
    EXPECT_EQ(order.toEstimation(0, input), estimation) << input;
    EXPECT_EQ(order.toInput(0, estimation), input) << estimation;
  }
  // Locus 1: 3 occurs 7 times, 2 once, 1 once (tie: 2 before 1).
  EXPECT_EQ(order.toEstimation(1, 3), 1);
  EXPECT_EQ(order.toEstimation(1, 2), 2);
  EXPECT_EQ(order.toEstimation(1, 1), 3);
  EXPECT_EQ(order.recode(classes)[1], (GenotypeClass{{1, 2}, {3, 1}}));
  EXPECT_TRUE(AlleleOrder().identity());
  EXPECT_EQ(AlleleOrder().toInput(0, 9), 9);
}

}  // namespace
}  // namespace hapfreq
