#include <gtest/gtest.h>

#include "model/phases.hpp"
#include "test_support.hpp"

namespace hapfreq {
namespace {

using testing::listOf;

GenotypeClass genotype(std::initializer_list<AllelePair> pairs) { return GenotypeClass(pairs); }

TEST(Phases, WorkedExampleThreeHeterozygousLoci) {
  const PhaseList list =
      enumeratePhases(genotype({{2, 1}, {3, 3}, {1, 2}, {2, 1}}), {0, 4}, std::vector<int>{1, 1, 1, 1}, std::vector<int>{2, 3, 2, 2});
  EXPECT_EQ(list, listOf({{8, 23}, {9, 22}, {10, 21}, {11, 20}}));
}

TEST(Phases, HomozygousAndSingleHeterozygousLoci) {
  // h = 0: one pair, the same haplotype twice.
  EXPECT_EQ(enumeratePhases(genotype({{2, 2}, {1, 1}}), {0, 2}, std::vector<int>{1, 1}, std::vector<int>{2, 2}), listOf({{2, 2}}));
  // h = 1: the first haplotype carries the lower allele; input order is irrelevant.
  EXPECT_EQ(enumeratePhases(genotype({{2, 1}, {3, 3}}), {0, 2}, std::vector<int>{1, 1}, std::vector<int>{2, 3}), listOf({{2, 5}}));
  EXPECT_EQ(enumeratePhases(genotype({{1, 2}, {3, 3}}), {0, 2}, std::vector<int>{1, 1}, std::vector<int>{2, 3}), listOf({{2, 5}}));
}

TEST(Phases, GroupedAllelesCanMakeALocusHomozygous) {
  const GenotypeClass g = genotype({{1, 2}, {3, 4}});
  EXPECT_EQ(enumeratePhases(g, {0, 2}, std::vector<int>{2, 2}, std::vector<int>{2, 2}), listOf({{1, 1}}));
  EXPECT_EQ(enumeratePhases(g, {0, 2}, std::vector<int>{1, 1}, std::vector<int>{4, 4}), listOf({{2, 7}, {3, 6}}));
}

TEST(Phases, SegmentNotStartingAtLocusZero) {
  // Loci 2..3 of a four-locus genotype, radix 3 and 2 there.
  const PhaseList list = enumeratePhases(genotype({{1, 1}, {1, 1}, {3, 1}, {1, 2}}), {2, 4}, std::vector<int>{1, 1}, std::vector<int>{3, 2});
  // (1,1)=0 with (3,2)=5, then (1,2)=1 with (3,1)=4.
  EXPECT_EQ(list, listOf({{0, 5}, {1, 4}}));
}

}  // namespace
}  // namespace hapfreq
