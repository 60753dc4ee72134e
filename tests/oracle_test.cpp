// The fast estimators against the literal ones on random data: every table
// must agree to the last bit, every list entry for entry.
#include "hapfreq/settings.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "estimation/final_em.hpp"
#include "hapfreq/settings.hpp"
#include "estimation/group_em.hpp"
#include "estimation/group_expand.hpp"
#include "estimation/pairwise_em.hpp"
#include "estimation/pairwise_join.hpp"
#include "estimation/segment_em.hpp"
#include "pipeline/estimate.hpp"
#include "support/literal_em.hpp"
#include "support/shortcuts.hpp"
#include "support/test_support.hpp"

namespace hapfreq {
namespace {

using testing::expectSameTable;
using testing::RandomGenotypes;
using testing::randomGenotypes;

// The phase lists of loci first..last at a grouping given for every locus,
// found by trying every pair of haplotypes.
BlockPhaseLists enumerateAll(const RandomGenotypes& g, int first, int last, const std::vector<int>& groupSize,
                             const Radix& groupCount) {
  BlockPhaseLists lists;
  const std::size_t n = static_cast<std::size_t>(last - first + 1);
  const std::vector<int> sizes(groupSize.begin() + first, groupSize.begin() + first + static_cast<std::ptrdiff_t>(n));
  const Radix counts(groupCount.begin() + first, groupCount.begin() + first + static_cast<std::ptrdiff_t>(n));
  for (const GenotypeClass& c : g.classes) {
    const literal::List pairs = literal::compatiblePairs(c, first, last, sizes, counts);
    PhaseList list(1);
    for (std::size_t m = 0; pairs[m][0] != -1; m += 2) list.addPair(pairs[m], pairs[m + 1]);
    lists.push_back(std::move(list));
  }
  return lists;
}

// A segment estimated by the fast estimators, with its phase lists at the
// finest grouping (absent haplotypes included) for the literal estimators.
struct Segment {
  Block block;
  BlockPhaseLists keyLists;
};

Segment estimatedSegment(const RandomGenotypes& g, const ClassCounts& counts, int first, int last) {
  const std::vector<int> ones(g.nAllele.size(), 1);
  return {estimateSegment(counts, g.classes, {first, last + 1}, g.nAllele),
          enumerateAll(g, first, last, ones, g.nAllele)};
}

// A literal list as the rows of its surviving pairs in a literal table.
std::vector<PairList> survivingRows(const literal::Table& table, const std::vector<literal::List>& lists) {
  std::vector<PairList> out;
  for (const literal::List& list : lists) {
    PairList pairs;
    for (std::size_t m = 0; list[m][0] != -1; m += 2) {
      // The literal tables number their rows from 1, 0 for none.
      const int a = literal::findRow(table, list[m]);
      const int b = literal::findRow(table, list[m + 1]);
      if (a != 0 && b != 0) pairs.push_back({Row::of(a - 1), Row::of(b - 1)});
    }
    out.push_back(pairs);
  }
  return out;
}

// Whole segments, from the first level to the last refinement: few alleles
// (one level) and many (grouped, several levels).
TEST(Oracle, SegmentEm) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 70; ++trial) {
    const bool many = trial >= 40;
    const int loci = 1 + trial % (many ? 3 : 6);
    std::vector<int> alleles(static_cast<std::size_t>(loci));
    for (int& a : alleles) a = many ? std::uniform_int_distribution<int>(2, 30)(rng) : std::uniform_int_distribution<int>(1, 3)(rng);
    const RandomGenotypes g = many ? randomGenotypes(rng, alleles, 20 + trial * 5, 2 + trial % 6, 0.15)
                                   : randomGenotypes(rng, alleles, 5 + trial * 3, 1 + trial % 5, 0.1);
    const ClassCounts counts{g.classCount, g.totalCount};
    const Segment fast = estimatedSegment(g, counts, 0, loci - 1);
    const literal::Table slow = literal::estimateRefinedSegment(
        g.classCount, g.totalCount, 0, loci - 1, alleles, [&](const std::vector<int>& groupSize, const Radix& groupCount) {
          return literal::toLists(enumerateAll(g, 0, loci - 1, groupSize, groupCount));
        });
    SCOPED_TRACE(trial);
    expectSameTable(fast.block.table, literal::fromTable(slow));
    EXPECT_EQ(fast.block.lists, survivingRows(slow, literal::toLists(fast.keyLists)));
  }
}

// Genotypes with missing alleles, their pairs weighted by multiplicity: at
// the refinement levels the fast estimator pairs them among the level's
// candidates, the literal one lists every pair that fits (haplotypes that
// are no candidates count 0). The pairs come in another order, so sums may
// differ in their last bits only.
TEST(Oracle, SegmentWithMissingAlleles) {
  std::mt19937 rng(71);
  for (int trial = 0; trial < 8; ++trial) {
    const std::vector<int> alleles{12, 9 + trial % 3};
    RandomGenotypes g = randomGenotypes(rng, alleles, 40, 4, 0.1);
    for (const GenotypeClass& partly : {GenotypeClass{{0, 0}, {0, 0}}, GenotypeClass{{0, 3}, {0, 0}},
                                        GenotypeClass{{2, 0}, {1, 4}}}) {
      g.classes.push_back(partly);
      g.classCount.push_back(1 + trial % 2);
      g.totalCount += 1 + trial % 2;
    }
    std::vector<bool> partlyTyped(g.classes.size() - 3, false);
    partlyTyped.resize(g.classes.size(), true);
    const ClassCounts counts{g.classCount, g.totalCount, partlyTyped};
    const Block fast = estimateSegment(counts, g.classes, {0, 2}, alleles);
    const literal::Table slow = literal::estimateRefinedSegment(
        g.classCount, g.totalCount, 0, 1, alleles, [&](const std::vector<int>& groupSize, const Radix& groupCount) {
          return literal::toLists(enumerateAll(g, 0, 1, groupSize, groupCount));
        });
    const HapTable expected = literal::fromTable(slow);
    SCOPED_TRACE(trial);
    ASSERT_EQ(fast.table.rowCount(), expected.rowCount());
    for (const Row r : fast.table.rows()) {
      EXPECT_TRUE(std::ranges::equal(fast.table.key(r), expected.key(r)));
      EXPECT_NEAR(fast.table.frequency(r), expected.frequency(r), 1e-12);
    }
  }
}

TEST(Oracle, PairwiseJoinAndEm) {
  std::mt19937 rng(37);
  for (int trial = 0; trial < 25; ++trial) {
    const int leftLoci = 1 + trial % 4;
    const int loci = leftLoci + 1 + (trial / 4) % 4;
    std::vector<int> alleles(static_cast<std::size_t>(loci));
    for (int& a : alleles) a = std::uniform_int_distribution<int>(2, trial % 3 == 0 ? 7 : 3)(rng);
    const RandomGenotypes g = randomGenotypes(rng, alleles, 15 + trial * 4, 2 + trial % 4, 0.1);
    const ClassCounts counts{g.classCount, g.totalCount};
    const Segment left = estimatedSegment(g, counts, 0, leftLoci - 1);
    const Segment right = estimatedSegment(g, counts, leftLoci, loci - 1);
    const ClassEntries joined = joinPhaseLists(counts, left.block, right.block);

    const literal::Table leftTable = literal::toTable(left.block.table);
    const literal::Table rightTable = literal::toTable(right.block.table);
    const auto slowJoined =
        literal::joinPhaseLists(leftTable, literal::toLists(left.keyLists), rightTable, literal::toLists(right.keyLists));
    SCOPED_TRACE(trial);
    // The joined pairs, named by candidate position, are the literal keys.
    const int nR = right.block.table.rowCount();
    ASSERT_EQ(joined.classCount(), slowJoined.size());
    for (std::size_t c = 0; c < joined.classCount(); ++c) {
      literal::List keys;
      for (std::size_t i = joined.begin(c); i < joined.end(c); ++i) {
        const KeyView l = left.block.table.key(Row::of(joined.entry(i).value() / nR));
        const KeyView r = right.block.table.key(Row::of(joined.entry(i).value() % nR));
        literal::Key key(l.begin(), l.end());
        key.insert(key.end(), r.begin(), r.end());
        keys.push_back(key);
      }
      keys.push_back(slowJoined[c].back());
      ASSERT_EQ(keys, slowJoined[c]);
    }
    const Block merged = estimateJoined(left.block.table, right.block.table, joined);
    const literal::Table slow =
        literal::estimateJoined(g.classCount, g.totalCount, leftTable, rightTable, slowJoined);
    expectSameTable(merged.table, literal::fromTable(slow));
    EXPECT_EQ(merged.lists, survivingRows(slow, slowJoined));
  }
}

// Copies of the first `most` classes, each with an allele or a whole locus
// missing (those not already present), appended with counts 1 to 3; the
// flags mark which classes are partly typed.
std::vector<bool> addPartlyTypedCopies(RandomGenotypes& g, std::size_t most, std::mt19937& rng) {
  const std::size_t complete = g.classes.size();
  for (std::size_t c = 0; c < complete && c < most; ++c) {
    GenotypeClass partly = g.classes[c];
    const std::size_t l = rng() % partly.size();
    partly[l].first = 0;
    if (c % 3 == 0) partly[l].second = 0;
    if (std::find(g.classes.begin(), g.classes.end(), partly) != g.classes.end()) continue;
    g.classes.push_back(partly);
    g.classCount.push_back(1 + static_cast<int>(c % 3));
    g.totalCount += 1 + static_cast<int>(c % 3);
  }
  std::vector<bool> partlyTyped(complete, false);
  partlyTyped.resize(g.classes.size(), true);
  return partlyTyped;
}

// Partly typed genotypes through a pairwise ligation: the joined EM weights
// their pairs by multiplicity, as the literal one weights every pair (their
// segments' lists come from trying every pair of haplotypes). Their pairs
// come in another order than the literal lists, so sums may differ in their
// last bits only.
TEST(Oracle, PairwiseLigationWithMissingAlleles) {
  std::mt19937 rng(43);
  for (int trial = 0; trial < 12; ++trial) {
    const int leftLoci = 1 + trial % 2;
    const int loci = leftLoci + 1 + (trial / 2) % 2;
    std::vector<int> alleles(static_cast<std::size_t>(loci));
    for (int& a : alleles) a = std::uniform_int_distribution<int>(2, 3)(rng);
    RandomGenotypes g = randomGenotypes(rng, alleles, 60, 3, 0.1);
    const std::vector<bool> partlyTyped = addPartlyTypedCopies(g, 8, rng);
    const ClassCounts counts{g.classCount, g.totalCount, partlyTyped};
    const Segment left = estimatedSegment(g, counts, 0, leftLoci - 1);
    const Segment right = estimatedSegment(g, counts, leftLoci, loci - 1);
    const Block merged =
        estimateJoined(left.block.table, right.block.table, joinPhaseLists(counts, left.block, right.block));
    const literal::Table leftTable = literal::toTable(left.block.table);
    const literal::Table rightTable = literal::toTable(right.block.table);
    const auto slowJoined =
        literal::joinPhaseLists(leftTable, literal::toLists(left.keyLists), rightTable, literal::toLists(right.keyLists));
    const HapTable expected =
        literal::fromTable(literal::estimateJoined(g.classCount, g.totalCount, leftTable, rightTable, slowJoined));
    SCOPED_TRACE(trial);
    ASSERT_EQ(merged.table.rowCount(), expected.rowCount());
    for (const Row r : merged.table.rows()) {
      EXPECT_TRUE(std::ranges::equal(merged.table.key(r), expected.key(r)));
      EXPECT_NEAR(merged.table.frequency(r), expected.frequency(r), 1e-12);
    }
  }
}

TEST(Oracle, GroupExpansionAndEm) {
  std::mt19937 rng(41);
  int fewestRows = 1 << 30;
  int mostRows = 0;
  for (int trial = 0; trial < 16; ++trial) {
    const int blocks = 2 + trial % 3;
    std::vector<int> alleles;
    SegmentBounds bounds{0};
    for (int b = 0; b < blocks; ++b) {
      const int length = 1 + (trial + b) % 3;
      for (int l = 0; l < length; ++l) alleles.push_back(std::uniform_int_distribution<int>(1, 6)(rng));
      bounds.push_back(static_cast<int>(alleles.size()));
    }
    // Many founders and mutations give blocks of 1 to dozens of rows.
    const RandomGenotypes g = randomGenotypes(rng, alleles, 25 + trial * 5, 2 + trial, 0.15);
    const ClassCounts counts{g.classCount, g.totalCount};
    std::vector<Block> fastBlocks;
    std::vector<literal::Table> slowTables;
    std::vector<std::vector<literal::List>> slowLists;
    for (int b = 0; b < blocks; ++b) {
      Segment s = estimatedSegment(g, counts, bounds[b], bounds[b + 1] - 1);
      fewestRows = std::min(fewestRows, s.block.table.rowCount());
      mostRows = std::max(mostRows, s.block.table.rowCount());
      slowTables.push_back(literal::toTable(s.block.table));
      slowLists.push_back(literal::toLists(s.keyLists));
      fastBlocks.push_back(std::move(s.block));
    }
    const GroupExpansion expansion = expandGroupPhases(fastBlocks, {0, blocks});
    const auto slowExpansion = literal::expandGroupPhases(slowTables, slowLists, 0, blocks - 1);
    SCOPED_TRACE(trial);
    ASSERT_EQ(expansion.size(), slowExpansion.size());
    for (std::size_t c = 0; c < expansion.size(); ++c) {
      ASSERT_EQ(expansion[c].keyCount() + 1, slowExpansion[c].size());
      for (std::size_t k = 0; k < expansion[c].keyCount(); ++k) {
        // The literal rows count from 1.
        std::vector<int> rows;
        for (const Row r : expansion[c].rowKey(k)) rows.push_back(static_cast<int>(r.value()) + 1);
        ASSERT_EQ(rows, slowExpansion[c][k]);
      }
    }
    const Block group = estimateGroup(counts, fastBlocks, expansion, {0, blocks});
    const literal::Table slow =
        literal::estimateGroup(g.classCount, g.totalCount, slowTables, slowExpansion, 0, blocks - 1);
    expectSameTable(group.table, literal::fromTable(slow));
    EXPECT_EQ(group.lists, survivingRows(slow, literal::flattenGroupKeys(slowTables, slowExpansion, 0, blocks - 1)));
  }
  // The trials reach single-row blocks and blocks bucketed over several levels.
  std::printf("block rows from %d to %d\n", fewestRows, mostRows);
  EXPECT_EQ(fewestRows, 1);
  EXPECT_GT(mostRows, 16);
}

// Partly typed genotypes through a group ligation: at every level each
// entry counts twice where its row tuples differ, also where a coarse
// level's buckets merge them into one candidate. The literal estimator
// weights the row tuples so; its sums run in another order, so frequencies
// may differ in their last bits only.
TEST(Oracle, GroupLigationWithMissingAlleles) {
  std::mt19937 rng(47);
  int mostRows = 0;
  for (int trial = 0; trial < 12; ++trial) {
    const int blocks = 2 + trial % 2;
    std::vector<int> alleles;
    SegmentBounds bounds{0};
    for (int b = 0; b < blocks; ++b) {
      const int length = 1 + (trial + b) % 2;
      for (int l = 0; l < length; ++l) alleles.push_back(std::uniform_int_distribution<int>(3, 6)(rng));
      bounds.push_back(static_cast<int>(alleles.size()));
    }
    RandomGenotypes g = randomGenotypes(rng, alleles, 40 + trial * 5, 4 + trial, 0.15);
    const std::vector<bool> partlyTyped = addPartlyTypedCopies(g, 10, rng);
    const ClassCounts counts{g.classCount, g.totalCount, partlyTyped};
    std::vector<Block> fastBlocks;
    std::vector<literal::Table> slowTables;
    std::vector<std::vector<literal::List>> slowLists;
    for (int b = 0; b < blocks; ++b) {
      Segment s = estimatedSegment(g, counts, bounds[b], bounds[b + 1] - 1);
      mostRows = std::max(mostRows, s.block.table.rowCount());
      slowTables.push_back(literal::toTable(s.block.table));
      slowLists.push_back(literal::toLists(s.keyLists));
      fastBlocks.push_back(std::move(s.block));
    }
    const GroupExpansion expansion = expandGroupPhases(fastBlocks, {0, blocks});
    const auto slowExpansion = literal::expandGroupPhases(slowTables, slowLists, 0, blocks - 1);
    const Block group = estimateGroup(counts, fastBlocks, expansion, {0, blocks});
    const HapTable expected = literal::fromTable(
        literal::estimateGroup(g.classCount, g.totalCount, slowTables, slowExpansion, 0, blocks - 1, partlyTyped));
    SCOPED_TRACE(trial);
    ASSERT_EQ(group.table.rowCount(), expected.rowCount());
    for (const Row r : group.table.rows()) {
      EXPECT_TRUE(std::ranges::equal(group.table.key(r), expected.key(r)));
      EXPECT_NEAR(group.table.frequency(r), expected.frequency(r), 1e-12);
    }
  }
  // Blocks of more rows than a bucket's first size: the ligation has coarse levels.
  EXPECT_GT(mostRows, 8);
}

// The final EM after a whole estimation: classes with few heterozygous
// loci get every phasing, those with many (here up to 14) the pairs with a
// surviving haplotype; one start, several, enough to run in rounds, and
// the automatic count, whose rounds stop once the search has settled; with
// and without pruning by likelihood. The fast EM leaves out the pairs
// of candidates that died after its first iteration and brings back those
// that would grow, so it meets the literal EM, which updates every pair,
// at the same optimum: both run to a tight tolerance, and frequencies
// agree to 1e-9.
TEST(Oracle, FinalEm) {
  std::mt19937 rng(53);
  int survivorClasses = 0;
  int prunedSomewhere = 0;
  int settledEarly = 0;
  int roundsChanged = 0;
  for (int trial = 0; trial < 10; ++trial) {
    const bool many = trial >= 6;
    const int loci = many ? 13 : 2 + trial % 5;
    std::vector<int> alleles(static_cast<std::size_t>(loci));
    for (int& a : alleles) a = many ? 2 : std::uniform_int_distribution<int>(2, 5)(rng);
    RandomGenotypes g = randomGenotypes(rng, alleles, many ? 6 : 20 + 3 * trial, 3 + trial % 4, 0.2);
    if (many) {
      // Founders in complementary pairs make individuals heterozygous at
      // nearly every locus, beyond the full phasings.
      std::vector<GenotypeClass> het;
      for (int i = 0; i <= loci; ++i) {
        GenotypeClass c(static_cast<std::size_t>(loci), AllelePair{1, 2});
        if (i < loci) c[static_cast<std::size_t>(i)] = i % 2 == 0 ? AllelePair{1, 1} : AllelePair{2, 2};
        het.push_back(c);
      }
      for (const GenotypeClass& c : het) {
        if (std::find(g.classes.begin(), g.classes.end(), c) != g.classes.end()) continue;
        g.classes.push_back(c);
        g.classCount.push_back(2);
        g.totalCount += 2;
      }
    }
    const ClassCounts counts{g.classCount, g.totalCount};
    GenotypeData data;
    data.nloci = loci;
    data.nAllele = alleles;
    data.classes = g.classes;
    data.classCount = g.classCount;
    data.totalCount = g.totalCount;
    const Estimate ligated = estimate(data, EstimationOptions{});
    for (const GenotypeClass& c : g.classes) {
      int h = 0;
      for (const AllelePair& p : c) h += p.first != p.second ? 1 : 0;
      survivorClasses += h > kFullPhasingBits + 1 ? 1 : 0;
    }
    // The final EM prunes at the threshold of every EM of the run.
    const double minFrequency = EstimationOptions{}.em.minFrequency;
    // 0: the automatic count, the most for samples this small. The many
    // starts run on the smaller trials only (the literal EM is slow).
    for (const int starts : {1, 3, 24, 120, 0}) {
      if (many && (starts == 0 || starts > 24)) continue;
      for (const double pruneLoss : {0.0, Settings::kBestPruneLoss}) {
        FinalEmSettings settings;
        settings.starts = starts;
        const bool automatic = starts == 0;
        int literalRun = 0;
        settings.seed = 7;
        settings.tolerance = 1e-13;
        settings.pruneLoss = pruneLoss;
        const FinalEmOutcome fast = finalEm(counts, g.classes, nullptr, ligated.bounds, alleles, ligated.block, settings,
                                            minFrequency, EmContext{}, MemoryBudget{});
        const HapTable slow = literal::fromTable(literal::finalEm(
            g.classCount, g.totalCount, g.classes, ligated.bounds, alleles, literal::toTable(ligated.block.table),
            automatic ? 800 : starts, 7, settings.tolerance, settings.maxIterations, minFrequency, pruneLoss, automatic,
            &literalRun));
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ", " << starts << " starts, prune " << pruneLoss);
        EXPECT_EQ(fast.starts, automatic ? 800 : starts);
        EXPECT_EQ(fast.startsRun, literalRun);
        if (automatic) settledEarly += literalRun < 800 ? 1 : 0;
        if (starts == 120) roundsChanged += fast.bestStart >= 50 ? 1 : 0;
        ASSERT_EQ(fast.block.table.rowCount(), slow.rowCount());
        for (const Row r : slow.rows()) {
          ASSERT_TRUE(std::ranges::equal(fast.block.table.key(r), slow.key(r))) << "row " << r.value();
          EXPECT_NEAR(fast.block.table.frequency(r), slow.frequency(r), 1e-9) << "row " << r.value();
        }
        if (pruneLoss > 0.0 && starts == 1) {
          const HapTable whole = literal::fromTable(literal::finalEm(
              g.classCount, g.totalCount, g.classes, ligated.bounds, alleles, literal::toTable(ligated.block.table), 1,
              7, settings.tolerance, settings.maxIterations, 0.0));
          prunedSomewhere += whole.rowCount() > slow.rowCount() ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(survivorClasses, 20);
  // The pruning had something to do, a later round won somewhere, and the
  // automatic starts stopped before their most.
  EXPECT_GT(prunedSomewhere, 3);
  EXPECT_GT(roundsChanged, 0);
  EXPECT_GT(settledEarly, 0);
  EXPECT_GT(survivorClasses, 20);
}

}  // namespace
}  // namespace hapfreq
