#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

#include "base/random.hpp"
#include "base/thread_pool.hpp"
#include "estimation/final_em.hpp"
#include "io/genotype_reader.hpp"
#include "pipeline/resources.hpp"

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

}  // namespace
}  // namespace hapfreq
