#include <gtest/gtest.h>

#include <cmath>

#include "model/allele_order.hpp"
#include "pipeline/bootstrap.hpp"
#include "stats/linkage.hpp"
#include "test_support.hpp"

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

TEST(Linkage, BiallelicCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::pair<int, int>, double>> haplotypes;
    double dPrime, r2;
  };
  const std::vector<Case> cases{
      {"complete", {{{1, 1}, 0.5}, {{2, 2}, 0.5}}, 1.0, 1.0},
      {"independent", {{{1, 1}, 0.25}, {{1, 2}, 0.25}, {{2, 1}, 0.25}, {{2, 2}, 0.25}}, 0.0, 0.0},
      // pA = 0.5, qB = 0.6, D = 0.1: r2 = 0.01 / (0.5·0.5·0.6·0.4), D' = 0.1 / min(0.5·0.4, 0.5·0.6).
      {"partial", {{{1, 1}, 0.4}, {{1, 2}, 0.1}, {{2, 1}, 0.2}, {{2, 2}, 0.3}}, 0.5, 0.01 / 0.06},
      // Frequencies that do not sum to 1 are normalised first.
      {"unnormalised", {{{1, 1}, 0.2}, {{1, 2}, 0.05}, {{2, 1}, 0.1}, {{2, 2}, 0.15}}, 0.5, 0.01 / 0.06},
      {"negative D", {{{1, 1}, 0.1}, {{1, 2}, 0.4}, {{2, 1}, 0.5}}, 1.0, 0.25 / (0.5 * 0.5 * 0.6 * 0.4) * 0.04 / 0.25},
      {"one locus monomorphic", {{{1, 1}, 0.3}, {{2, 1}, 0.7}}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocusPairLinkage p = TwoLoci(2, 2, c.haplotypes).result();
    EXPECT_NEAR(p.dPrime, c.dPrime, 1e-12);
    EXPECT_NEAR(p.r2, c.r2, 1e-12);
  }
}

// Many alleles: r2 is Cramér's V² over the alleles present, D' the mean of
// |D'_ij| weighted by p_i·q_j; an allele of the radix that no haplotype
// carries does not count.
TEST(Linkage, ManyAlleles) {
  // Locus 1 alleles 1..3 (4 absent), locus 2 alleles 1..3: each allele of
  // locus 1 goes with one of locus 2, so V² = 1 and D' = 1.
  const TwoLoci perfect(4, 3, {{{1, 2}, 0.2}, {{2, 3}, 0.3}, {{3, 1}, 0.5}});
  EXPECT_NEAR(perfect.result().r2, 1.0, 1e-12);
  EXPECT_NEAR(perfect.result().dPrime, 1.0, 1e-12);
  // A 3 x 2 table, worked by hand: p = (0.5, 0.3, 0.2), q = (0.6, 0.4).
  const TwoLoci mixed(3, 2, {{{1, 1}, 0.4}, {{1, 2}, 0.1}, {{2, 1}, 0.1}, {{2, 2}, 0.2}, {{3, 1}, 0.1}, {{3, 2}, 0.1}});
  const double p[3] = {0.5, 0.3, 0.2};
  const double q[2] = {0.6, 0.4};
  const double joint[3][2] = {{0.4, 0.1}, {0.1, 0.2}, {0.1, 0.1}};
  double chi = 0.0, dPrime = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) {
      const double d = joint[i][j] - p[i] * q[j];
      const double dMax = d > 0 ? std::min(p[i] * (1 - q[j]), (1 - p[i]) * q[j]) : std::min(p[i] * q[j], (1 - p[i]) * (1 - q[j]));
      chi += d * d / (p[i] * q[j]);
      dPrime += p[i] * q[j] * std::fabs(d) / dMax;
    }
  }
  EXPECT_NEAR(mixed.result().r2, chi / 1.0, 1e-12);
  EXPECT_NEAR(mixed.result().dPrime, dPrime, 1e-12);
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

}  // namespace
}  // namespace hapfreq
