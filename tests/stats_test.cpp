#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "hapfreq/errors.hpp"
#include "base/random.hpp"
#include "base/thread_pool.hpp"
#include "estimation/final_em.hpp"
#include "io/genotype_reader.hpp"
#include "pipeline/resources.hpp"

#include "model/allele_order.hpp"
#include "pipeline/bootstrap.hpp"
#include "stats/intervals.hpp"
#include "stats/linkage.hpp"
#include "support/test_support.hpp"

namespace hapfreq {
namespace {

// Two loci of one segment, alleles from 1: key (a-1)·k2 + (b-1).
struct TwoLoci {
  SegmentBounds bounds{0, 2};
  Radix radix;
  AlleleOrder order;
  HapTable table{1};

  TwoLoci(int k1, int k2, const std::vector<std::pair<std::pair<int, int>, double>>& haplotypes) : radix{k1, k2} {
    for (const auto& [alleles, f] : haplotypes) {
      const HapIndex key = (alleles.first - 1) * k2 + (alleles.second - 1);
      table.addRow(KeyView(&key, 1), f);
    }
  }
  LocusPairLinkage result() const {
    const KeyDecoder decoder{bounds, radix, order};
    const std::vector<LocusPairLinkage> pairs = linkage(table, decoder, 2);
    EXPECT_EQ(pairs.size(), 1u);
    return pairs.at(0);
  }
};

// Two loci of one to a few alleles, every value worked by hand: with pA and
// pB the frequencies of allele 1 at each locus and D = p11 - pA·pB, D' is
// |D| / Dmax (Dmax = min(pA(1-pB), (1-pA)pB) for D > 0, min(pA·pB,
// (1-pA)(1-pB)) for D < 0) and r² = D² / (pA(1-pA)pB(1-pB)).
TEST(Linkage, BiallelicCases) {
  struct Case {
    const char* name;
    int k1, k2;  // alleles of each locus's radix
    std::vector<std::pair<std::pair<int, int>, double>> haplotypes;
    double dPrime, r2;
  };
  const std::vector<Case> cases{
      // pA = pB = 0.5, D = 0.5 - 0.25 = 0.25 = Dmax: D' = 1, r² = 0.0625 / 0.0625.
      {"complete", 2, 2, {{{1, 1}, 0.5}, {{2, 2}, 0.5}}, 1.0, 1.0},
      {"independent", 2, 2, {{{1, 1}, 0.25}, {{1, 2}, 0.25}, {{2, 1}, 0.25}, {{2, 2}, 0.25}}, 0.0, 0.0},
      // pA = 0.5, qB = 0.6, D = 0.1: r2 = 0.01 / (0.5·0.5·0.6·0.4), D' = 0.1 / min(0.5·0.4, 0.5·0.6).
      {"partial", 2, 2, {{{1, 1}, 0.4}, {{1, 2}, 0.1}, {{2, 1}, 0.2}, {{2, 2}, 0.3}}, 0.5, 0.01 / 0.06},
      // Frequencies that do not sum to 1 are normalised first.
      {"unnormalised", 2, 2, {{{1, 1}, 0.2}, {{1, 2}, 0.05}, {{2, 1}, 0.1}, {{2, 2}, 0.15}}, 0.5, 0.01 / 0.06},
      // pA = 0.5, pB = 0.6, D = 0.1 - 0.3 = -0.2, Dmax = min(0.3, 0.5·0.4) = 0.2:
      // D' = 1, r² = 0.04 / 0.06.
      {"negative D", 2, 2, {{{1, 1}, 0.1}, {{1, 2}, 0.4}, {{2, 1}, 0.5}}, 1.0, 0.25 / (0.5 * 0.5 * 0.6 * 0.4) * 0.04 / 0.25},
      // pA = 0.7, pB = 0.6, D = 0.5 - 0.42 = 0.08; Dmax = min(0.7·0.4, 0.3·0.6)
      // = 0.18 (the other bound, min(0.42, 0.12), would give 2/3): D' = 4/9,
      // r² = 0.0064 / (0.7·0.3·0.6·0.4) = 0.0064 / 0.0504 = 8/63.
      {"unequal, D > 0", 2, 2, {{{1, 1}, 0.5}, {{1, 2}, 0.2}, {{2, 1}, 0.1}, {{2, 2}, 0.2}}, 4.0 / 9.0, 8.0 / 63.0},
      // pA = 0.7, pB = 0.4, D = 0.2 - 0.28 = -0.08; Dmax = min(0.28, 0.3·0.6)
      // = 0.18 (the other bound, min(0.7·0.6, 0.3·0.4), would give 2/3):
      // D' = 4/9, r² = 0.0064 / 0.0504 = 8/63.
      {"unequal, D < 0", 2, 2, {{{1, 1}, 0.2}, {{1, 2}, 0.5}, {{2, 1}, 0.2}, {{2, 2}, 0.1}}, 4.0 / 9.0, 8.0 / 63.0},
      {"one locus monomorphic", 2, 2, {{{1, 1}, 0.3}, {{2, 1}, 0.7}}, 0.0, 0.0},
      // The second locus has 3 alleles in its radix but carries only 1.
      {"monomorphic with alleles absent", 2, 3, {{{1, 3}, 0.3}, {{2, 3}, 0.7}}, 0.0, 0.0},
      {"both loci monomorphic", 2, 2, {{{2, 2}, 1.0}}, 0.0, 0.0},
      // No frequency to normalise: nothing is linked.
      {"zero frequencies", 2, 2, {{{1, 1}, 0.0}, {{1, 2}, 0.0}, {{2, 1}, 0.0}, {{2, 2}, 0.0}}, 0.0, 0.0},
      {"no haplotypes", 2, 2, {}, 0.0, 0.0},
      // "partial" with the first locus's second allele numbered 3 and allele 2
      // absent: the alleles carried make the table, not the radix.
      {"allele absent", 3, 2, {{{1, 1}, 0.4}, {{1, 2}, 0.1}, {{3, 1}, 0.2}, {{3, 2}, 0.3}}, 0.5, 0.01 / 0.06},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocusPairLinkage p = TwoLoci(c.k1, c.k2, c.haplotypes).result();
    EXPECT_NEAR(p.dPrime, c.dPrime, 1e-12);
    EXPECT_NEAR(p.r2, c.r2, 1e-12);
  }
}

// Wn, Cohen's form of Cramér's V: for two biallelic loci |r|, r being
// D / sqrt(pA(1-pA)pB(1-pB)) worked from the haplotypes here, and r2 its
// square; with more alleles the root of r2.
TEST(Linkage, WnIsAbsoluteRAndTheRootOfR2) {
  struct Case {
    const char* name;
    int k1, k2;
    std::vector<std::pair<std::pair<int, int>, double>> haplotypes;
  };
  const std::vector<Case> cases{
      {"D > 0", 2, 2, {{{1, 1}, 0.4}, {{1, 2}, 0.1}, {{2, 1}, 0.2}, {{2, 2}, 0.3}}},
      {"D < 0", 2, 2, {{{1, 1}, 0.2}, {{1, 2}, 0.5}, {{2, 1}, 0.2}, {{2, 2}, 0.1}}},
      {"complete", 2, 2, {{{1, 1}, 0.5}, {{2, 2}, 0.5}}},
      {"independent", 2, 2, {{{1, 1}, 0.24}, {{1, 2}, 0.36}, {{2, 1}, 0.16}, {{2, 2}, 0.24}}},
      {"three by two", 3, 2, {{{1, 1}, 0.3}, {{2, 2}, 0.3}, {{3, 1}, 0.2}, {{3, 2}, 0.2}}},
      {"three by three", 3, 3, {{{1, 1}, 0.3}, {{2, 2}, 0.3}, {{3, 3}, 0.2}, {{1, 3}, 0.1}, {{3, 1}, 0.1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocusPairLinkage p = TwoLoci(c.k1, c.k2, c.haplotypes).result();
    EXPECT_NEAR(p.wn * p.wn, p.r2, 1e-14);
    if (c.k1 == 2 && c.k2 == 2) {
      double pA = 0.0, pB = 0.0, p11 = 0.0;
      for (const auto& [alleles, f] : c.haplotypes) {
        if (alleles.first == 1) pA += f;
        if (alleles.second == 1) pB += f;
        if (alleles.first == 1 && alleles.second == 1) p11 += f;
      }
      const double r = (p11 - pA * pB) / std::sqrt(pA * (1 - pA) * pB * (1 - pB));
      EXPECT_NEAR(p.wn, std::fabs(r), 1e-14);
    }
  }
}

// Many alleles: r2 is Cramér's V² over the alleles present, D' the mean of
// |D'_ij| weighted by p_i·q_j; an allele of the radix that no haplotype
// carries does not count. Each table is worked by hand.
TEST(Linkage, ManyAlleles) {
  // Locus 1 alleles 1..3 (4 absent), locus 2 alleles 1..3: each allele of
  // locus 1 goes with one of locus 2, so V² = 1 and D' = 1.
  const TwoLoci perfect(4, 3, {{{1, 2}, 0.2}, {{2, 3}, 0.3}, {{3, 1}, 0.5}});
  EXPECT_NEAR(perfect.result().r2, 1.0, 1e-12);
  EXPECT_NEAR(perfect.result().dPrime, 1.0, 1e-12);

  // A 3 x 2 table: p = (0.5, 0.3, 0.2), q = (0.6, 0.4).
  //   p_ij     p_i·q_j     D_ij    Dmax_ij  |D'_ij|  p_i·q_j·|D'_ij|  D_ij²/(p_i·q_j)
  //   0.4      0.30       +0.10    0.20     1/2      0.15            1/30
  //   0.1      0.20       -0.10    0.20     1/2      0.10            1/20
  //   0.1      0.18       -0.08    0.18     4/9      0.08            8/225
  //   0.2      0.12       +0.08    0.18     4/9      4/75            4/75
  //   0.1      0.12       -0.02    0.12     1/6      0.02            1/300
  //   0.1      0.08       +0.02    0.12     1/6      1/75            1/200
  // D' = 0.35 + 5/75 = 5/12; r² = (325/1800) / (min(3, 2) - 1) = 13/72.
  const TwoLoci mixed(3, 2, {{{1, 1}, 0.4}, {{1, 2}, 0.1}, {{2, 1}, 0.1}, {{2, 2}, 0.2}, {{3, 1}, 0.1}, {{3, 2}, 0.1}});
  EXPECT_NEAR(mixed.result().dPrime, 5.0 / 12.0, 1e-12);
  EXPECT_NEAR(mixed.result().r2, 13.0 / 72.0, 1e-12);

  // A 3 x 3 radix whose first locus carries only alleles 1 and 3, so V²
  // divides by min(2, 3) - 1 = 1, not by 2: p = (0.5, 0.5), q = (0.4, 0.3,
  // 0.3). With p_i = 0.5 both bounds are 0.5·min(q_j, 1-q_j) = 0.2, 0.15,
  // 0.15, and D = ±(0.1, -0.05, -0.05), so |D'_ij| = 1/2, 1/3, 1/3 on each
  // row: D' = 2·(0.2/2 + 2·0.15/3) = 0.4; r² = 2·(0.01/0.2) + 4·(0.0025/0.15)
  // = 1/6.
  const TwoLoci absent(3, 3, {{{1, 1}, 0.3}, {{1, 2}, 0.1}, {{1, 3}, 0.1}, {{3, 1}, 0.1}, {{3, 2}, 0.2}, {{3, 3}, 0.2}});
  EXPECT_NEAR(absent.result().dPrime, 0.4, 1e-12);
  EXPECT_NEAR(absent.result().r2, 1.0 / 6.0, 1e-12);
}

// One haplotype of a random table: its alleles (from 1) and frequency.
struct DrawnHaplotype {
  std::vector<int> alleles;
  double frequency = 0.0;
};

// D' and r² of loci x and y by their textbook definitions, from a joint
// table counted directly over the haplotypes. D_ij is the cross product of
// the 2 x 2 table of allele i against the rest and allele j against the
// rest; r² is Cramér's V², chi²/N = sum of p_ij²/(p_i·q_j) - 1 over
// min(k, l) - 1. `scale` is the size of the terms summed, which bounds the
// rounding of either computation.
struct TextbookLinkage {
  double dPrime = 0.0;
  double r2 = 0.0;
  double scale = 1.0;
};

TextbookLinkage textbookLinkage(const std::vector<DrawnHaplotype>& haplotypes, std::size_t x, std::size_t y) {
  double total = 0.0;
  for (const DrawnHaplotype& h : haplotypes) total += h.frequency;
  if (!(total > 0.0)) return {};
  std::map<std::pair<int, int>, double> joint;
  std::map<int, double> p, q;
  for (const DrawnHaplotype& h : haplotypes) {
    joint[{h.alleles[x], h.alleles[y]}] += h.frequency / total;
    p[h.alleles[x]] += h.frequency / total;
    q[h.alleles[y]] += h.frequency / total;
  }
  if (p.size() < 2 || q.size() < 2) return {};
  TextbookLinkage out;
  double sumOfSquares = 0.0;
  for (const auto& [i, pi] : p) {
    for (const auto& [j, qj] : q) {
      const auto found = joint.find({i, j});
      const double pij = found == joint.end() ? 0.0 : found->second;
      const double withBoth = pij, iOnly = pi - pij, jOnly = qj - pij, neither = 1.0 - pi - qj + pij;
      const double d = withBoth * neither - iOnly * jOnly;
      const double dMax = d > 0.0 ? std::min(pi * (1.0 - qj), (1.0 - pi) * qj) : std::min(pi * qj, (1.0 - pi) * (1.0 - qj));
      out.dPrime += pi * qj * std::fabs(d) / dMax;
      sumOfSquares += pij * pij / (pi * qj);
    }
  }
  const double categories = static_cast<double>(std::min(p.size(), q.size()) - 1);
  out.r2 = (sumOfSquares - 1.0) / categories;
  out.scale = std::max(1.0, sumOfSquares / categories);
  return out;
}

// Random tables of a few loci against the textbook: loci of one allele,
// loci carrying only some alleles of their radix, unnormalised and all-zero
// frequencies, and enough rows for the packed allele columns to cross
// words.
TEST(Linkage, AgreesWithTheTextbookOnRandomTables) {
  std::mt19937 rng(29);
  const auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int unlinkedPairs = 0, linkedPairs = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int loci = 2 + pick(4);
    Radix radix;
    std::vector<int> carried;  // per locus: alleles 1 .. carried drawn
    for (int l = 0; l < loci; ++l) {
      radix.push_back(1 + pick(9));
      carried.push_back(pick(6) == 0 ? 1 : 1 + pick(radix.back()));
    }
    const bool noFrequency = pick(20) == 0;
    const int rows = 1 + pick(trial % 3 == 0 ? 200 : 20);
    std::set<std::vector<int>> seen;
    std::vector<DrawnHaplotype> haplotypes;
    for (int r = 0; r < rows; ++r) {
      DrawnHaplotype h;
      for (int l = 0; l < loci; ++l) {
        // Now and then an allele above those mostly carried, so that the
        // alleles present are not always the first ones.
        const int top = pick(10) == 0 ? radix[static_cast<std::size_t>(l)] : carried[static_cast<std::size_t>(l)];
        h.alleles.push_back(1 + pick(top));
      }
      if (!seen.insert(h.alleles).second) continue;
      h.frequency = noFrequency ? 0.0 : std::uniform_real_distribution<double>(0.01, 3.0)(rng);
      haplotypes.push_back(h);
    }
    // One locus per segment: each key entry is the allele's number from 0.
    SegmentBounds bounds;
    for (int l = 0; l <= loci; ++l) bounds.push_back(l);
    HapTable table(loci);
    for (const DrawnHaplotype& h : haplotypes) {
      std::vector<HapIndex> key;
      for (const int a : h.alleles) key.push_back(a - 1);
      table.addRow(key, h.frequency);
    }
    const AlleleOrder order;
    const KeyDecoder decoder{bounds, radix, order};
    const std::vector<LocusPairLinkage> pairs = linkage(table, decoder, loci);
    ASSERT_EQ(pairs.size(), static_cast<std::size_t>(loci * (loci - 1) / 2));
    std::size_t at = 0;
    for (int x = 0; x < loci; ++x) {
      for (int y = x + 1; y < loci; ++y, ++at) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " loci " << x << "-" << y);
        const LocusPairLinkage& got = pairs[at];
        EXPECT_EQ(got.first, x);
        EXPECT_EQ(got.second, y);
        const TextbookLinkage expected =
            textbookLinkage(haplotypes, static_cast<std::size_t>(x), static_cast<std::size_t>(y));
        EXPECT_NEAR(got.dPrime, expected.dPrime, 1e-12 * expected.scale);
        EXPECT_NEAR(got.r2, expected.r2, 1e-12 * expected.scale);
        (expected.dPrime > 0.0 ? linkedPairs : unlinkedPairs) += 1;
      }
    }
  }
  // Pairs with linkage and pairs without (a monomorphic locus, no frequency) are met.
  EXPECT_GT(linkedPairs, 500);
  EXPECT_GT(unlinkedPairs, 100);
}

TEST(Bootstrap, QuantileInterpolatesBetweenOrderStatistics) {
  EXPECT_DOUBLE_EQ(quantile({3, 1, 2, 4, 5}, 0.5), 3.0);
  EXPECT_DOUBLE_EQ(quantile({1, 2, 3, 4}, 0.5), 2.5);
  // h = 39 · 0.025 = 0.975: between the first two.
  std::vector<double> forty;
  for (int k = 0; k < 40; ++k) forty.push_back(k);
  EXPECT_DOUBLE_EQ(quantile(forty, 0.025), 0.975);
  EXPECT_DOUBLE_EQ(quantile(forty, 0.975), 38.025);
  EXPECT_DOUBLE_EQ(quantile({7}, 0.975), 7.0);
  EXPECT_DOUBLE_EQ(quantile({}, 0.5), 0.0);
}


// Keeping only the tails must give the quantiles of all the values, bit for
// bit, whatever their order, ties and zeros included.
TEST(Bootstrap, TailValuesGiveTheQuantilesOfAllValues) {
  std::mt19937 rng(11);
  for (const int n : {1, 2, 3, 19, 20, 21, 40, 79, 80, 81, 200, 401, 1000}) {
    SCOPED_TRACE(n);
    constexpr std::size_t kItems = 3;
    TailValues tails(kItems, n);
    std::vector<std::vector<double>> all(kItems);
    for (int k = 0; k < n; ++k) {
      for (std::size_t item = 0; item < kItems; ++item) {
        // Item 0 many zeros, item 1 few distinct values, item 2 all distinct.
        const double v = item == 0 ? (rng() % 3 == 0 ? 0.0 : std::uniform_real_distribution<double>(0, 1)(rng))
                         : item == 1 ? static_cast<double>(rng() % 4) / 8.0
                                     : std::uniform_real_distribution<double>(0, 1)(rng);
        tails.add(item, v);
        all[item].push_back(v);
      }
    }
    tails.finish();
    for (std::size_t item = 0; item < kItems; ++item) {
      std::vector<double> sorted = all[item];
      std::sort(sorted.begin(), sorted.end());
      for (const double p : {kLowQuantile, kHighQuantile}) {
        const double h = (n - 1) * p;
        const std::size_t lo = static_cast<std::size_t>(h);
        const std::size_t hi = std::min<std::size_t>(lo + 1, static_cast<std::size_t>(n - 1));
        EXPECT_EQ(tails.quantile(item, p), sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]))
            << item << " " << p;
      }
    }
    if (n >= 200) {
      EXPECT_LT(tails.bytes(), kItems * static_cast<std::uint64_t>(n) * sizeof(double) / 4);
    }
  }
}

// The linkage intervals against a computation of their own: every
// individual homozygous, so each replicate's estimate is the count of its
// resampled haplotypes, whose D' and r² have closed forms for two SNPs; the
// interval is the basic one, 2·estimate minus the replicates' 97.5% and
// 2.5% quantiles, within [0, 1].
TEST(Bootstrap, LinkageIntervalsAreBasicIntervalsOfTheReplicates) {
  // Haplotypes 11, 12, 21, 22 carried by 30, 6, 9, 15 homozygous individuals.
  const int carriers[4] = {30, 6, 9, 15};
  std::string text = "2\n2 2\n60\n";
  std::vector<int> haplotypeOf;
  for (int h = 0; h < 4; ++h) {
    for (int i = 0; i < carriers[h]; ++i) {
      const int a = h / 2 + 1, b = h % 2 + 1;
      text += std::to_string(a) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(b) + "\n";
      haplotypeOf.push_back(h);
    }
  }
  const GenotypeData data = readGenotypes(std::string_view(text), "homozygous.geno");
  EstimationOptions options;
  options.finalSettings.seed = 5;
  const int replicates = 200;
  const ThreadPool threads(3);
  const Estimate main = estimate(data, options, {}, nullptr, &threads);
  const AlleleOrder order;
  const KeyDecoder decoder{main.bounds, data.nAllele, order};
  const LinkageTable point(main.block.table, decoder, data.nloci);
  const BootstrapSummary summary = bootstrap(data, options, replicates, main, decoder, threads, {}, false, &point);
  std::vector<LinkageLine> lines;
  const LinkageLines next = linkageLines(point, &summary, threads);
  ASSERT_TRUE(next(lines));
  ASSERT_EQ(lines.size(), 1u);

  const auto closedForm = [](const double count[4], double n) {
    const double p11 = count[0] / n, pA = (count[0] + count[1]) / n, pB = (count[0] + count[2]) / n;
    const double d = p11 - pA * pB;
    const double spread = pA * (1 - pA) * pB * (1 - pB);
    if (spread == 0.0) return std::pair{0.0, 0.0};
    const double dMax = d > 0 ? std::min(pA * (1 - pB), (1 - pA) * pB) : std::min(pA * pB, (1 - pA) * (1 - pB));
    return std::pair{std::fabs(d) / dMax, d * d / spread};
  };
  const double full[4] = {30, 6, 9, 15};
  const auto [dHat, r2Hat] = closedForm(full, 60);
  EXPECT_NEAR(lines[0].value.dPrime, dHat, 1e-12);
  EXPECT_NEAR(lines[0].value.r2, r2Hat, 1e-12);
  std::vector<double> dPrime, r2;
  for (int k = 0; k < replicates; ++k) {
    // The individuals drawn as the bootstrap draws them, uniform over all 60.
    SeededStream stream(options.finalSettings.seed, RandomUse::Bootstrap, static_cast<std::uint64_t>(k));
    double count[4] = {0, 0, 0, 0};
    for (int i = 0; i < 60; ++i) {
      const int pick = std::min(59, static_cast<int>(stream.uniform() * 60.0));
      count[haplotypeOf[static_cast<std::size_t>(pick)]] += 1;
    }
    const auto [d, r] = closedForm(count, 60);
    dPrime.push_back(d);
    r2.push_back(r);
  }
  const auto basic = [](double estimate, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&values](double p) {
      const double h = (static_cast<double>(values.size()) - 1) * p;
      const std::size_t lo = static_cast<std::size_t>(h);
      return values[lo] + (h - static_cast<double>(lo)) * (values[std::min(lo + 1, values.size() - 1)] - values[lo]);
    };
    return std::pair{std::clamp(2 * estimate - at(0.975), 0.0, 1.0), std::clamp(2 * estimate - at(0.025), 0.0, 1.0)};
  };
  const auto [dLow, dHigh] = basic(dHat, dPrime);
  const auto [rLow, rHigh] = basic(r2Hat, r2);
  EXPECT_NEAR(lines[0].dPrimeLow, dLow, 1e-9);
  EXPECT_NEAR(lines[0].dPrimeHigh, dHigh, 1e-9);
  EXPECT_NEAR(lines[0].r2Low, rLow, 1e-9);
  EXPECT_NEAR(lines[0].r2High, rHigh, 1e-9);
  // The percentile interval of these replicates would not be this one.
  EXPECT_GT(std::fabs(lines[0].r2Low - [&] {
              std::vector<double> v = r2;
              return quantile(v, 0.025);
            }()),
            1e-6);
  EXPECT_FALSE(next(lines));
}

// A replicate refused within its share of the budget runs again with fewer
// beside it, to the intervals an unbounded run gives. The run's estimate is
// handed over without its final EM, so that the replicates' needs are
// underestimated and four side by side do not fit.
TEST(Bootstrap, RefusedReplicatesRunAgainWithFewerBesideThem) {
  std::mt19937 rng(3);
  const testing::RandomGenotypes random = testing::randomGenotypes(rng, {8, 6, 10, 5, 7}, 150, 8, 0.08);
  std::string text = "5\n8 6 10 5 7\n" + std::to_string(random.totalCount) + "\n";
  for (std::size_t c = 0; c < random.classes.size(); ++c) {
    for (int i = 0; i < random.classCount[c]; ++i) {
      for (const AllelePair& p : random.classes[c]) text += std::to_string(p.first) + " " + std::to_string(p.second) + " ";
      text += "\n";
    }
  }
  const GenotypeData data = readGenotypes(std::string_view(text), "random.geno");
  EstimationOptions options;
  options.finalEm = true;
  options.finalSettings.starts = 4;
  const ThreadPool threads(4);
  const Estimate main = estimate(data, options, {}, nullptr, &threads);
  ASSERT_GT(main.finalEmOutcome.candidates, 0u);
  const AlleleOrder order;
  const KeyDecoder decoder{main.bounds, data.nAllele, order};
  const BootstrapSummary unbounded = bootstrap(data, options, 8, main, decoder, threads, {}, true, nullptr);

  Estimate understated;
  understated.bounds = main.bounds;
  understated.block = main.block;
  // What the final EM counts, three times over: room for one replicate, not four.
  const std::uint64_t finalEm = main.finalEmOutcome.pairs * kBytesPerFinalPair +
                                main.finalEmOutcome.candidates * (kBytesPerFinalCandidate + 4 * kBytesPerStartCandidate);
  EstimationOptions bounded = options;
  bounded.maxMemory = kFixedAllowance + bytesOfGenotypes(data) + bytesOfBlock(main.block) +
                      TailValues::bytesFor(static_cast<std::size_t>(main.block.table.rowCount()), 8) +
                      static_cast<std::uint64_t>(main.block.table.rowCount()) * sizeof(int) + 3 * finalEm;
  std::vector<std::string> lines;
  std::mutex lock;
  const ProgressSink progress = [&](const std::string& line) {
    const std::lock_guard<std::mutex> guard(lock);
    lines.push_back(line);
  };
  const BootstrapSummary again = bootstrap(data, bounded, 8, understated, decoder, threads, progress, true, nullptr);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("again with fewer side by side") != std::string::npos;
  }));
  EXPECT_EQ(again.rows.low, unbounded.rows.low);
  EXPECT_EQ(again.rows.high, unbounded.rows.high);
  EXPECT_EQ(again.rows.support, unbounded.rows.support);
}

// The smallest `extra` for which `runs(extra)` is not refused by the memory
// budget, bisected between 1 and 1 GB.
std::uint64_t smallestRunning(const std::function<void(std::uint64_t)>& runs) {
  const auto fits = [&](std::uint64_t extra) {
    try {
      runs(extra);
      return true;
    } catch (const CapacityError&) {
      return false;
    }
  };
  std::uint64_t refused = 0;
  std::uint64_t running = std::uint64_t{1} << 30;
  EXPECT_TRUE(fits(running));
  while (running - refused > 1) {
    const std::uint64_t middle = refused + (running - refused) / 2;
    (fits(middle) ? running : refused) = middle;
  }
  return running;
}

// Complete genotypes at five loci of a few alleles each, read as the
// estimation takes them.
GenotypeData completeGenotypes() {
  std::mt19937 rng(11);
  const testing::RandomGenotypes random = testing::randomGenotypes(rng, {8, 6, 10, 5, 7}, 150, 8, 0.08);
  GenotypeData data;
  data.nloci = static_cast<int>(random.nAllele.size());
  data.nAllele = random.nAllele;
  data.classes = random.classes;
  data.classCount = random.classCount;
  data.totalCount = data.completeCount = data.nSample = random.totalCount;
  for (std::size_t c = 0; c < random.classes.size(); ++c) {
    for (int i = 0; i < random.classCount[c]; ++i) data.classOfSample.push_back(ClassId::of(static_cast<int>(c)));
  }
  return data;
}

// What the caller holds beside the genotypes it hands over (a renumbered
// or reduced copy, the text kept) is held by every stage of the estimation
// and of the bootstrap, once and in full: a caller holding `held` bytes
// more runs with `held` bytes more of limit exactly as one holding none,
// whichever stage is the tightest.
TEST(MemoryPlan, WhatTheCallerHoldsCountsOnceAtEveryStage) {
  const GenotypeData data = completeGenotypes();
  const ThreadPool threads(1);
  const AlleleOrder order;
  struct Case {
    const char* what;
    bool finalEm;
    int replicates;  // 0: the estimation alone
    bool linkage;
  };
  const Case cases[] = {
      {"the estimation", false, 0, false},
      {"the estimation with its final EM", true, 0, false},
      {"a bootstrap", false, 4, false},
      {"a bootstrap of a final EM, with linkage", true, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EstimationOptions options;
    options.finalEm = c.finalEm;
    options.finalSettings.starts = 4;
    const Estimate main = estimate(data, options, {}, nullptr, &threads);
    const KeyDecoder decoder{main.bounds, data.nAllele, order};
    const LinkageTable point(main.block.table, decoder, data.nloci);
    const auto smallestLimitBeyond = [&](std::uint64_t held) {
      return smallestRunning([&](std::uint64_t extra) {
        EstimationOptions bounded = options;
        bounded.memoryHeld = held;
        bounded.maxMemory = held + extra;
        if (c.replicates == 0) {
          estimate(data, bounded, {}, nullptr, &threads);
        } else {
          bootstrap(data, bounded, c.replicates, main, decoder, threads, {}, true, c.linkage ? &point : nullptr);
        }
      });
    };
    const std::uint64_t alone = smallestLimitBeyond(0);
    EXPECT_GT(alone, kFixedAllowance);
    for (const std::uint64_t held : {std::uint64_t{1}, std::uint64_t{1000003}, std::uint64_t{64} << 20}) {
      EXPECT_EQ(smallestLimitBeyond(held), alone) << held << " bytes held by the caller";
    }
  }
}

// The run's final block stays beside the bootstrap until the end: one whose
// phase lists hold more room takes that much more of the limit. (On one
// thread the replicates run one by one, each in all that is left, so what
// a replicate is judged to need does not move the limit.)
TEST(MemoryPlan, TheFinalBlockIsHeldBesideTheBootstrap) {
  const GenotypeData data = completeGenotypes();
  const ThreadPool threads(1);
  const AlleleOrder order;
  EstimationOptions options;
  const Estimate main = estimate(data, options, {}, nullptr, &threads);
  const KeyDecoder decoder{main.bounds, data.nAllele, order};
  const LinkageTable point(main.block.table, decoder, data.nloci);
  for (const bool linkage : {false, true}) {
    SCOPED_TRACE(linkage ? "with linkage" : "without linkage");
    const auto smallestLimitBeside = [&](const Estimate& run) {
      return smallestRunning([&](std::uint64_t limit) {
        EstimationOptions bounded = options;
        bounded.maxMemory = limit;
        bootstrap(data, bounded, 4, run, decoder, threads, {}, true, linkage ? &point : nullptr);
      });
    };
    const Estimate tight = main;
    Estimate roomier = main;
    roomier.block.lists.reserve(roomier.block.lists.pairCount() + 7 * roomier.block.lists.size(),
                                2 * roomier.block.lists.size());
    const std::uint64_t room = roomier.block.lists.bytes() - tight.block.lists.bytes();
    ASSERT_GT(room, 0u);
    EXPECT_EQ(smallestLimitBeside(roomier), smallestLimitBeside(tight) + room);
  }
}

}  // namespace
}  // namespace hapfreq
