#include <gtest/gtest.h>

#include <cmath>

#include "estimation/refine_em.hpp"
#include "test_support.hpp"

namespace hapfreq {
namespace {

using testing::listOf;
using testing::tableOf;

TEST(RefineEm, ChildrenAndStartFrequencies) {
  // 7 and 3 alleles at group sizes 2 and 1: counts {4, 3} become {7, 3}.
  // (4,2) = 10 has the only child (7,2) = 19; (1,3) = 2 has (1,3) = 2 and (2,3) = 5.
  const HapTable coarse = tableOf(1, {{{10}, 0.6}, {{2}, 0.4}});
  const HapTable candidates = refinementCandidates(coarse, {4, 3}, {7, 3}, 0, 1, {2, 1});
  const HapTable expected = tableOf(1, {{{19}, 0.6}, {{2}, 0.2}, {{5}, 0.2}});
  testing::expectSameTable(candidates, expected);
}

TEST(RefineEm, ChildOrderWithTwoSplitLoci) {
  // Choices {1,1}, {1,2}, {2,1}, {2,2}: the last split locus is fastest.
  const HapTable coarse = tableOf(1, {{{0}, 1.0}});
  const HapTable candidates = refinementCandidates(coarse, {2, 2}, {4, 4}, 0, 1, {2, 2});
  const HapTable expected = tableOf(1, {{{0}, 0.25}, {{1}, 0.25}, {{4}, 0.25}, {{5}, 0.25}});
  testing::expectSameTable(candidates, expected);
}

TEST(RefineEm, FiveAllelesLastGroupHasOneChild) {
  // A segment at locus 1 only; 5 alleles in groups of 2, so 3 groups.
  const HapTable coarse = tableOf(1, {{{0}, 0.5}, {{2}, 0.5}});
  const HapTable candidates = refinementCandidates(coarse, {9, 3}, {9, 5}, 1, 1, {2});
  const HapTable expected = tableOf(1, {{{0}, 0.25}, {{1}, 0.25}, {{4}, 0.5}});
  testing::expectSameTable(candidates, expected);
}

TEST(RefineEm, ClassWithoutCandidatePairsIsLeftOut) {
  // Class 1 lists only haplotypes whose coarse parent was dropped: its
  // likelihood is 0, and it must not turn the frequencies into NaN.
  const HapTable coarse = tableOf(1, {{{0}, 1.0}});
  const BlockPhaseLists lists{listOf({{0, 1}}), listOf({{2, 3}})};
  const HapTable table = refineSegment({{1, 1}, 2}, coarse, lists, {2}, {4}, 0, 0, {2});
  ASSERT_EQ(table.rowCount(), 2);
  for (int r = 1; r <= 2; ++r) {
    EXPECT_FALSE(std::isnan(table.frequency(r)));
    EXPECT_EQ(table.frequency(r), 0.25);  // half of the weight 1/2 of class 0
  }
}

}  // namespace
}  // namespace hapfreq
