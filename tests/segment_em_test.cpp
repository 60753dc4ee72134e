#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "estimation/segment_em.hpp"
#include "support/shortcuts.hpp"
#include "support/test_support.hpp"

namespace hapfreq {
namespace {

using testing::pairsOf;

// Two loci of two alleles: two individuals 1/1 1/1, one 1/2 1/2. The second
// class's phases are (1,1)+(2,2), indices 0 and 3, and (1,2)+(2,1), 1 and 2.
struct WorkedExample {
  ClassCounts counts{{2, 1}, 3};
  std::vector<GenotypeClass> classes{{{1, 1}, {1, 1}}, {{1, 2}, {1, 2}}};
  std::vector<int> nAllele{2, 2};

  Block estimate(const EmSettings& settings = {}) const {
    return estimateSegment(counts, classes, {0, 2}, nAllele, settings);
  }
};

TEST(SegmentEm, WorkedExample) {
  const Block block = WorkedExample().estimate();
  const HapTable& table = block.table;
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_EQ(table.key(Row::of(0))[0], 0);
  EXPECT_NEAR(table.frequency(Row::of(0)), 5.0 / 6.0, 1e-12);
  EXPECT_EQ(table.key(Row::of(1))[0], 3);
  EXPECT_NEAR(table.frequency(Row::of(1)), 1.0 / 6.0, 1e-12);
  // The pair (1,2)+(2,1) lost both haplotypes.
  EXPECT_EQ(block.lists, (std::vector<PairList>{pairsOf({{0, 0}}), pairsOf({{0, 1}})}));
}

TEST(SegmentEm, WorkedExampleUpdateByUpdate) {
  const WorkedExample ex;
  EmSettings one;
  one.maxIterations = 1;
  const HapTable first = ex.estimate(one).table;
  ASSERT_EQ(first.rowCount(), 4);
  EXPECT_DOUBLE_EQ(first.frequency(Row::of(0)), 3.0 / 4.0);
  for (int r = 1; r < 4; ++r) EXPECT_DOUBLE_EQ(first.frequency(Row::of(r)), 1.0 / 12.0);
  EmSettings two;
  two.maxIterations = 2;
  const HapTable second = ex.estimate(two).table;
  EXPECT_DOUBLE_EQ(second.frequency(Row::of(0)), 49.0 / 60.0);
  EXPECT_DOUBLE_EQ(second.frequency(Row::of(3)), 9.0 / 60.0);

  // The fifth update is the last: a cap of 5 changes nothing, a cap of 4 does.
  const HapTable full = ex.estimate().table;
  EmSettings five;
  five.maxIterations = 5;
  testing::expectSameTable(ex.estimate(five).table, full);
  EmSettings four;
  four.maxIterations = 4;
  EXPECT_NE(ex.estimate(four).table.frequency(Row::of(0)), full.frequency(Row::of(0)));
}

// The count of candidate pairs a genotype with missing alleles fits, made
// without listing them, against every pair of candidates tried by alleles:
// a pair fits when some allele of each candidate's groups, one locus at a
// time, gives the genotype in one orientation or the other.
TEST(SegmentEm, CandidatePairsFittingMissingAlleles) {
  std::mt19937 rng(5);
  const std::vector<int> alleles{24, 12, 6, 3};
  for (int trial = 0; trial < 6; ++trial) {
    CoarseToFine ladder(alleles, kAlleleGrouping);
    // Survivors at random, refined once or twice.
    for (int refinement = 0; refinement <= trial % 2; ++refinement) {
      HapTable survivors(1);
      const std::uint64_t count = ladder.candidateCount();
      for (std::uint64_t k = 0; k < count; ++k) {
        if (std::bernoulli_distribution(0.5)(rng)) {
          const HapIndex index = ladder.indexOf(Candidate::of(k));
          survivors.addRow(KeyView(&index, 1), 1.0);
        }
      }
      ladder.refine(survivors);
    }
    const auto inGroup = [&](int locus, int allele, HapIndex group) {
      const int size = ladder.groupSize()[static_cast<std::size_t>(locus)];
      return allele == 0 || (allele - 1) / size == group;
    };
    for (int g = 0; g < 20; ++g) {
      GenotypeClass genotype;
      for (const int n : alleles) {
        const auto allele = [&] { return std::bernoulli_distribution(0.5)(rng) ? 0 : std::uniform_int_distribution<int>(1, n)(rng); };
        genotype.push_back({allele(), allele()});
      }
      std::uint64_t expected = 0;
      const std::uint64_t candidates = ladder.candidateCount();
      for (std::uint64_t i = 0; i < candidates; ++i) {
        const std::vector<HapIndex> a = ladder.tupleOf(ladder.indexOf(Candidate::of(i)));
        for (std::uint64_t j = i; j < candidates; ++j) {
          const std::vector<HapIndex> b = ladder.tupleOf(ladder.indexOf(Candidate::of(j)));
          bool fits = true;
          for (int l = 0; l < static_cast<int>(alleles.size()) && fits; ++l) {
            const auto [x, y] = genotype[static_cast<std::size_t>(l)];
            fits = (inGroup(l, x, a[l]) && inGroup(l, y, b[l])) || (inGroup(l, y, a[l]) && inGroup(l, x, b[l]));
          }
          expected += fits ? 1 : 0;
        }
      }
      SCOPED_TRACE(trial * 100 + g);
      EXPECT_EQ(candidatePairsFitting(genotype, nullptr, ladder), expected);
    }
  }
}

TEST(SegmentEm, EdgeCases) {
  // A space of one haplotype: frequency 1 after one update.
  const HapTable single = estimateSegment({{3}, 3}, {{{1, 1}, {1, 1}}}, {0, 2}, {1, 1}).table;
  ASSERT_EQ(single.rowCount(), 1);
  EXPECT_EQ(single.frequency(Row::of(0)), 1.0);

  // One class with one heterozygous locus: both halves, smaller index first.
  // Alleles (3,2) are index 7, (1,2) index 1.
  const Block het = estimateSegment({{1}, 1}, {{{3, 1}, {2, 2}}}, {0, 2}, {3, 3});
  ASSERT_EQ(het.table.rowCount(), 2);
  EXPECT_EQ(het.table.key(Row::of(0))[0], 1);
  EXPECT_EQ(het.table.key(Row::of(1))[0], 7);
  EXPECT_EQ(het.table.frequency(Row::of(0)), 0.5);
  EXPECT_EQ(het.table.frequency(Row::of(1)), 0.5);
  EXPECT_EQ(het.lists, std::vector<PairList>{pairsOf({{0, 1}})});

  // No classes at all (every individual missing): an empty table.
  EXPECT_EQ(estimateSegment({{}, 0}, std::vector<GenotypeClass>{}, {0, 3}, {3, 3, 3}).table.rowCount(), 0);
}

TEST(SegmentEm, SegmentInsideTheLoci) {
  // Loci 2 and 3 of four: the other loci play no part.
  const std::vector<GenotypeClass> classes{{{1, 2}, {3, 3}, {2, 2}, {1, 1}}, {{2, 2}, {1, 3}, {2, 2}, {1, 2}}};
  const Block block = estimateSegment({{1, 1}, 2}, classes, {2, 4}, {2, 3, 2, 2});
  ASSERT_EQ(block.table.rowCount(), 2);
  EXPECT_EQ(block.table.key(Row::of(0))[0], 2);  // alleles (2,1)
  EXPECT_EQ(block.table.key(Row::of(1))[0], 3);  // alleles (2,2)
}

TEST(SegmentEm, HugeSpaceIsNotWalked) {
  // 3^24 haplotypes at one level (three alleles are not grouped); the work
  // must follow the lists only.
  const GenotypeClass homozygous(24, AllelePair{1, 1});
  GenotypeClass oneHet = homozygous;
  oneHet[23] = {1, 3};
  const Block block = estimateSegment({{5, 2}, 7}, {homozygous, oneHet}, {0, 24}, std::vector<int>(24, 3));
  ASSERT_EQ(block.table.rowCount(), 2);
  EXPECT_EQ(block.table.key(Row::of(0))[0], 0);
  EXPECT_EQ(block.table.key(Row::of(1))[0], 2);
  EXPECT_NEAR(block.table.frequency(Row::of(0)), 12.0 / 14.0, 1e-12);
}

// Entries made in slices of classes (as threads make them) and laid end to
// end keep each class's pair factors: none for a class that weights its
// pairs alike or whose candidates tell its homozygous pairs, 1 and 2 for the
// homozygous and heterozygous pairs of one whose pairs say it. Every
// sequence of four classes of any kind with 0 to 2 pairs, cut into two
// slices at every place.
TEST(EmEngine, PairFactorsSurviveSlicesLaidEndToEnd) {
  enum Kind { Equal, ByCandidates, Given };
  for (int code = 0; code < 9 * 9 * 9 * 9; ++code) {
    std::vector<Kind> kind;
    std::vector<int> pairs;
    for (int k = 0, c = code; k < 4; ++k, c /= 9) {
      kind.push_back(static_cast<Kind>(c % 3));
      pairs.push_back(c / 3 % 3);
    }
    for (std::size_t cut = 0; cut <= 4; ++cut) {
      std::vector<ClassEntries> slices(2);
      for (std::size_t k = 0; k < 4; ++k) {
        ClassEntries& slice = slices[k < cut ? 0 : 1];
        slice.beginClass(0.25, kind[k] == Equal ? PairWeights::Equal : PairWeights::ByMultiplicity,
                         kind[k] == Given ? PairKinds::Given : PairKinds::ByCandidates);
        for (int p = 0; p < pairs[k]; ++p) slice.addPair(Candidate::of(0), Candidate::of(p), p != 0);
      }
      ClassEntries all;
      for (const ClassEntries& slice : slices) all.append(slice);
      SCOPED_TRACE(::testing::Message() << "classes " << code << ", cut " << cut);
      ASSERT_EQ(all.classCount(), 4u);
      EXPECT_EQ(all.hasFactors(), std::count(kind.begin(), kind.end(), Equal) < 4);
      std::size_t walked = all.firstWeightedFrom(0);
      for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(all.end(k) - all.begin(k), 2 * static_cast<std::size_t>(pairs[k]));
        ASSERT_EQ(all.weighsByMultiplicity(k), kind[k] != Equal) << "class " << k;
        ASSERT_EQ(all.firstWeightedFrom(k), walked) << "class " << k;
        if (kind[k] != Equal) {
          ASSERT_EQ(all.weightedClass(walked), k);
          EXPECT_EQ(all.givenFactors(walked), all.factorsOf(k)) << "class " << k;
          ++walked;
        }
        const PairFactor* factors = all.factorsOf(k);
        ASSERT_EQ(factors != nullptr, kind[k] == Given && pairs[k] > 0) << "class " << k;
        for (int p = 0; p < pairs[k] && factors != nullptr; ++p) EXPECT_EQ(factors[p], 1 + p) << "class " << k;
      }
      EXPECT_EQ(walked, all.weightedCount());
    }
  }
}

TEST(EmEngine, ShortcutOverHugeUniformSpaceDecidesLikeTheWalk) {
  ClassEntries classes;
  classes.beginClass(0.5);
  classes.addPair(Candidate::of(3), Candidate::of(9));
  classes.beginClass(0.5);
  classes.addPair(Candidate::of(3), Candidate::of(3));
  const std::uint64_t count = (std::uint64_t{1} << 26) + 5;
  const double start = 1.0 / static_cast<double>(count);
  const auto startOf = [start](Candidate) { return start; };
  const EmResult shortcut = runEm({count, startOf, true}, classes, {});
  const EmResult walked = runEm({count, startOf, false}, classes, {});
  EXPECT_EQ(shortcut.iterations, walked.iterations);
  EXPECT_EQ(shortcut.frequency, walked.frequency);
  EXPECT_EQ(shortcut.position, (std::vector<Candidate>{Candidate::of(3), Candidate::of(9)}));
}

}  // namespace
}  // namespace hapfreq
