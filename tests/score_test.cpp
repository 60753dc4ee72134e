// The haplotype score test: against textbook tests where the phase is
// known, a two-individual case worked by hand, the pooling of rare
// haplotypes, the permutations, and haplo.score's own numbers on frequencies
// fixed to haplo.em's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>

#include "base/thread_pool.hpp"
#include "hapfreq/errors.hpp"
#include "stats/score_test.hpp"
#include "support/table_posteriors.hpp"
#include "support/text_files.hpp"

namespace hapfreq {
namespace {

// Genotypes of two haplotypes a (0) and b (1) with the phase known: 0 is
// aa, 1 ab, 2 bb.
PhasedSample knownPhase(const std::vector<int>& genotype) {
  PhasedSample s;
  s.frequency = {0.5, 0.5};
  s.sampleSize = genotype.size();
  for (const int g : genotype) {
    const std::size_t first = g == 2 ? 1 : 0;
    const std::size_t second = g == 0 ? 0 : 1;
    s.pairs.push_back({{first, second, 1.0}});
  }
  return s;
}

Trait traitOf(TraitType type, std::vector<double> y) {
  Trait t;
  t.type = type;
  t.name = "y";
  t.values = std::move(y);
  return t;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

double correlation(const std::vector<double>& x, const std::vector<double>& y) {
  const double mx = mean(x);
  const double my = mean(y);
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

// Between-group over total sum of squares of y grouped by genotype.
double groupShare(const std::vector<int>& group, const std::vector<double>& y) {
  const double my = mean(y);
  double total = 0.0, between = 0.0;
  for (const double v : y) total += (v - my) * (v - my);
  for (int g = 0; g < 3; ++g) {
    double sum = 0.0, count = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (group[i] == g) sum += y[i], count += 1;
    }
    if (count > 0) between += count * (sum / count - my) * (sum / count - my);
  }
  return between / total;
}

// Pearson's chi-square of the 2 x 3 table of a 0/1 trait by genotype.
double pearsonChiSquare(const std::vector<int>& group, const std::vector<double>& y) {
  const double n = y.size();
  const double cases = std::accumulate(y.begin(), y.end(), 0.0);
  double chi = 0.0;
  for (int g = 0; g < 3; ++g) {
    double count = 0, withTrait = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (group[i] == g) count += 1, withTrait += y[i];
    }
    if (count == 0) continue;
    const double expectedCases = count * cases / n;
    const double expectedControls = count * (n - cases) / n;
    chi += (withTrait - expectedCases) * (withTrait - expectedCases) / expectedCases +
           (count - withTrait - expectedControls) * (count - withTrait - expectedControls) / expectedControls;
  }
  return chi;
}

const std::vector<int> kGenotypes{0, 0, 1, 1, 1, 2, 2, 0, 1, 2, 1, 0, 2, 1};
const std::vector<double> kGaussian{1.2, 0.7, 2.1, 1.9, 2.6, 3.1, 2.2, 0.4, 1.1, 3.8, 2.0, 1.5, 2.9, 1.0};
const std::vector<double> kBinomial{0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0};

// With the phase known and no covariate the statistic is the textbook score
// test: for one additive column (n - 1)r² (gaussian, σ² on n - 1 df) or the
// Armitage trend test n·r² (binomial); dominant and recessive give two free
// columns, a model saturated in the three genotypes: (n - 1) times the
// between-genotype share of the sum of squares, or Pearson's chi-square.
TEST(ScoreTest, KnownPhaseReducesToTextbookTests) {
  std::vector<double> copiesOfA;
  for (const int g : kGenotypes) copiesOfA.push_back(2.0 - g);
  const double n = kGenotypes.size();
  struct Case {
    TraitType type;
    HaploEffect effect;
    double expected;
    int df;
  };
  const Case cases[] = {
      {TraitType::Gaussian, HaploEffect::Additive, (n - 1) * std::pow(correlation(copiesOfA, kGaussian), 2), 1},
      {TraitType::Binomial, HaploEffect::Additive, n * std::pow(correlation(copiesOfA, kBinomial), 2), 1},
      {TraitType::Gaussian, HaploEffect::Dominant, (n - 1) * groupShare(kGenotypes, kGaussian), 2},
      {TraitType::Gaussian, HaploEffect::Recessive, (n - 1) * groupShare(kGenotypes, kGaussian), 2},
      {TraitType::Binomial, HaploEffect::Dominant, pearsonChiSquare(kGenotypes, kBinomial), 2},
      {TraitType::Binomial, HaploEffect::Recessive, pearsonChiSquare(kGenotypes, kBinomial), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.effect) * 10 + static_cast<int>(c.type));
    ScoreSettings settings;
    settings.effect = c.effect;
    settings.minCount = 0.0;
    const ScoreTest t = scoreTestOf(knownPhase(kGenotypes), traitOf(c.type, c.type == TraitType::Gaussian ? kGaussian : kBinomial), settings);
    EXPECT_NEAR(t.global, c.expected, 1e-10 * c.expected);
    EXPECT_EQ(t.df, c.df);
    EXPECT_NEAR(t.p, c.df == 1 ? std::erfc(std::sqrt(c.expected / 2)) : std::exp(-c.expected / 2), 1e-12);
    ASSERT_EQ(t.haplotypes.size(), 2u);
    if (c.effect == HaploEffect::Additive) {
      // One haplotype's column is the other's mirror: the same test.
      EXPECT_NEAR(t.haplotypes[0].score * t.haplotypes[0].score, c.expected, 1e-10 * c.expected);
      EXPECT_NEAR(t.haplotypes[0].score, -t.haplotypes[1].score, 1e-12);
    }
  }
}

// A covariate z: the gaussian statistic is (n - 2) times the squared
// partial correlation of y and the copies of a given z.
TEST(ScoreTest, KnownPhaseWithACovariateIsThePartialCorrelationTest) {
  const std::vector<double> z{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7};
  std::vector<double> x;
  for (const int g : kGenotypes) x.push_back(2.0 - g);
  const double ryx = correlation(kGaussian, x), ryz = correlation(kGaussian, z), rxz = correlation(x, z);
  const double partial = (ryx - ryz * rxz) / std::sqrt((1 - ryz * ryz) * (1 - rxz * rxz));
  Trait t = traitOf(TraitType::Gaussian, kGaussian);
  t.covariateNames = {"z"};
  t.covariates = z;
  ScoreSettings settings;
  settings.minCount = 0.0;
  const ScoreTest s = scoreTestOf(knownPhase(kGenotypes), t, settings);
  const double expected = (kGenotypes.size() - 2.0) * partial * partial;
  EXPECT_NEAR(s.global, expected, 1e-10 * expected);
  EXPECT_EQ(s.df, 1);
}

// Worked by hand: y = (1, 3), individual 1 is aa, individual 2 ab or bb
// with shares 1/2 each. σ² = 2, s = (-1/2, 1/2), w = 1/2; x̄ = (2, 0) and
// (1/2, 3/2), C_2 = [[1/4, -1/4], [-1/4, 1/4]]. U = (-3/4, 3/4),
// V = [[5/8, -5/8], [-5/8, 5/8]] (rank 1, eigenvalue 5/4 along (1, -1)):
// the global statistic is (3/4·√2)² / (5/4) = 0.9 on 1 df, each haplotype's
// ∓(3/4)/√(5/8).
TEST(ScoreTest, TwoIndividualsWithPhaseUncertaintyByHand) {
  PhasedSample s;
  s.frequency = {0.5, 0.5};
  s.sampleSize = 2;
  s.pairs = {{{0, 0, 1.0}}, {{0, 1, 0.5}, {1, 1, 0.5}}};
  ScoreSettings settings;
  settings.minCount = 0.0;
  const ScoreTest t = scoreTestOf(s, traitOf(TraitType::Gaussian, {1.0, 3.0}), settings);
  EXPECT_NEAR(t.global, 0.9, 1e-12);
  EXPECT_EQ(t.df, 1);
  ASSERT_EQ(t.haplotypes.size(), 2u);
  EXPECT_NEAR(t.haplotypes[0].score, -0.75 / std::sqrt(0.625), 1e-12);
  EXPECT_NEAR(t.haplotypes[1].score, 0.75 / std::sqrt(0.625), 1e-12);
  EXPECT_NEAR(t.haplotypes[0].p, std::erfc(0.75 / std::sqrt(0.625) / std::sqrt(2.0)), 1e-12);
}

// Haplotypes expected fewer than min-count times are one rare haplotype:
// the same test as on the sample with those haplotypes merged by hand.
TEST(ScoreTest, RareHaplotypesArePooledIntoOne) {
  PhasedSample s;
  s.frequency = {0.5, 0.3, 0.12, 0.08};  // with N = 10: expected 10, 6, 2.4, 1.6
  s.sampleSize = 10;
  s.pairs = {{{0, 0, 1.0}}, {{0, 2, 0.7}, {1, 3, 0.3}}, {{0, 1, 1.0}}, {{1, 1, 0.6}, {0, 3, 0.4}},
             {{2, 3, 1.0}}, {{0, 0, 0.5}, {1, 2, 0.5}}, {{1, 3, 1.0}}, {{0, 2, 1.0}},
             {{0, 1, 0.8}, {2, 2, 0.2}}, {{0, 0, 1.0}}};
  PhasedSample merged = s;
  merged.frequency = {0.5, 0.3, 0.2};
  for (auto& pairs : merged.pairs) {
    for (HaplotypePair& p : pairs) {
      p.first = std::min<std::size_t>(p.first, 2);
      p.second = std::min<std::size_t>(p.second, 2);
    }
  }
  const Trait trait = traitOf(TraitType::Gaussian, {0.3, 1.9, 0.8, 1.1, 2.7, 1.4, 1.0, 1.6, 0.2, 0.5});
  for (const HaploEffect effect : {HaploEffect::Additive, HaploEffect::Dominant}) {
    ScoreSettings pooled;
    pooled.effect = effect;
    pooled.minCount = 5.0;
    ScoreSettings none = pooled;
    none.minCount = 0.0;
    const ScoreTest a = scoreTestOf(s, trait, pooled);
    const ScoreTest b = scoreTestOf(merged, trait, none);
    EXPECT_EQ(a.rareHaplotypes, 2u);
    EXPECT_NEAR(a.rareFrequency, 0.2, 1e-15);
    ASSERT_EQ(a.haplotypes.size(), 2u);  // the rare column is in the global statistic only
    EXPECT_NEAR(a.global, b.global, 1e-10 * b.global);
    EXPECT_EQ(a.df, b.df);
    for (std::size_t h = 0; h < 2; ++h) EXPECT_NEAR(a.haplotypes[h].score, b.haplotypes[h].score, 1e-10);
  }
}

// Four individuals have 24 orderings of their trait: with many
// permutations the permutation p-values come near the share of orderings
// whose statistic reaches the data's (enumerated here), and they are the
// same on one thread or several.
TEST(ScoreTest, PermutationsApproachTheExactShareOnAnyThreadCount) {
  PhasedSample s;
  s.frequency = {0.6, 0.4};
  s.sampleSize = 4;
  s.pairs = {{{0, 0, 1.0}}, {{0, 1, 0.9}, {1, 1, 0.1}}, {{0, 1, 1.0}}, {{1, 1, 1.0}}};
  const std::vector<double> y{0.5, 1.7, 1.2, 3.0};
  ScoreSettings settings;
  settings.minCount = 0.0;
  const ScoreTest observed = scoreTestOf(s, traitOf(TraitType::Gaussian, y), settings);
  std::vector<std::size_t> order{0, 1, 2, 3};
  int reaching = 0, orderings = 0;
  do {
    std::vector<double> permuted;
    for (const std::size_t i : order) permuted.push_back(y[i]);
    const ScoreTest t = scoreTestOf(s, traitOf(TraitType::Gaussian, permuted), settings);
    reaching += t.global >= observed.global * (1 - 1e-9) ? 1 : 0;
    ++orderings;
  } while (std::next_permutation(order.begin(), order.end()));
  const double exact = static_cast<double>(reaching) / orderings;
  ASSERT_GT(exact, 0.05);
  ASSERT_LT(exact, 0.95);

  settings.permutations = 4000;
  settings.seed = 17;
  const ScoreTest one = scoreTestOf(s, traitOf(TraitType::Gaussian, y), settings);
  EXPECT_NEAR(one.pGlobalPermutation, exact, 4 * std::sqrt(exact * (1 - exact) / 4000));
  // (1 + k)/(B + 1) for a whole k.
  const double k = one.pGlobalPermutation * 4001 - 1;
  EXPECT_NEAR(k, std::round(k), 1e-9);
  for (const int threads : {2, 4}) {
    const ThreadPool pool(threads);
    const ScoreTest many = scoreTestOf(s, traitOf(TraitType::Gaussian, y), settings, &pool);
    EXPECT_EQ(many.pGlobalPermutation, one.pGlobalPermutation);
    EXPECT_EQ(many.pMaxPermutation, one.pMaxPermutation);
    for (std::size_t h = 0; h < one.haplotypes.size(); ++h) {
      EXPECT_EQ(many.haplotypes[h].pPermutation, one.haplotypes[h].pPermutation);
    }
  }
  settings.seed = 18;
  const ScoreTest other = scoreTestOf(s, traitOf(TraitType::Gaussian, y), settings);
  EXPECT_NE(other.pGlobalPermutation, one.pGlobalPermutation);  // another seed, other streams
}

TEST(ScoreTest, RefusesWhatCannotBeTested) {
  const PhasedSample s = knownPhase(kGenotypes);
  ScoreSettings settings;
  settings.minCount = 0.0;
  EXPECT_THROW(scoreTestOf(s, traitOf(TraitType::Gaussian, {1.0, 2.0}), settings), UsageError);
  EXPECT_THROW(scoreTestOf(s, traitOf(TraitType::Binomial, std::vector<double>(kGenotypes.size(), 1.0)), settings),
               UsageError);
  ScoreSettings tooMany = settings;
  tooMany.minCount = 1e9;
  EXPECT_THROW(scoreTestOf(s, traitOf(TraitType::Gaussian, kGaussian), tooMany), UsageError);
  Trait constant = traitOf(TraitType::Gaussian, kGaussian);
  constant.covariateNames = {"c"};
  constant.covariates.assign(kGenotypes.size(), 2.0);
  EXPECT_THROW(scoreTestOf(s, constant, settings), UsageError);
}

TEST(ScoreTest, ChiSquareTailMatchesClosedForms) {
  // Even df: e^{-x/2} Σ_{j<df/2} (x/2)^j / j!; df 1: erfc(√(x/2)).
  for (const double x : {0.01, 0.5, 3.0, 17.5, 40.0, 90.0}) {
    EXPECT_NEAR(chiSquareUpperTail(x, 1), std::erfc(std::sqrt(x / 2)), 1e-14);
    for (const int df : {2, 6, 18, 36}) {
      double sum = 0.0, term = 1.0;
      for (int j = 0; j < df / 2; ++j) {
        if (j > 0) term *= (x / 2) / j;
        sum += term;
      }
      const double expected = std::exp(-x / 2) * sum;
      EXPECT_NEAR(chiSquareUpperTail(x, df), expected, 1e-12 * std::max(expected, 1e-300) + 1e-300);
    }
  }
}

// haplo.score (haplo.stats 1.9.3) on hla.demo's loci DQB, DRB, B and on
// seqhap's loci 1-3, with the posteriors worked out from the haplo.em table
// its own run produced (bench/score_peer.R): the statistics agree to 1e-4.
struct PeerCase {
  const char* name;
  const char* geno;
  const char* traits;
  int column;  // of the traits table, after the id
  TraitType type;
  HaploEffect effect;
  std::vector<int> covariates;
};

std::vector<std::vector<std::string>> tsvRows(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

TEST(ScoreTest, AgreesWithHaploScoreOnItsOwnFrequencies) {
  const std::string dir = std::string(HAPFREQ_TEST_DATA_DIR) + "/score/";
  const PeerCase cases[] = {
      {"hla_gaussian", "hla_demo_dqb_drb_b.geno", "hla_demo_traits.tsv", 1, TraitType::Gaussian, HaploEffect::Additive, {}},
      {"hla_binomial", "hla_demo_dqb_drb_b.geno", "hla_demo_traits.tsv", 2, TraitType::Binomial, HaploEffect::Additive, {}},
      {"hla_dominant", "hla_demo_dqb_drb_b.geno", "hla_demo_traits.tsv", 1, TraitType::Gaussian, HaploEffect::Dominant, {}},
      {"hla_gaussian_male_age", "hla_demo_dqb_drb_b.geno", "hla_demo_traits.tsv", 1, TraitType::Gaussian,
       HaploEffect::Additive, {3, 4}},
      {"seqhap_1_3", "seqhap_1_3.geno", "seqhap_traits.tsv", 1, TraitType::Binomial, HaploEffect::Additive, {}},
  };
  std::map<std::string, std::vector<std::string>> globals;
  for (const auto& row : tsvRows(dir + "globals.tsv")) globals[row[0]] = row;
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TableHaplotype> table = readHaplotypeTable(dir + c.name + ".em.tsv");
    const PhasedSample sample = phasedSampleFromTable(test_files::genoRows(dir + c.geno), table);
    const auto traitRows = tsvRows(dir + c.traits);
    Trait trait;
    trait.type = c.type;
    trait.name = traitRows[0][c.column];
    for (const int k : c.covariates) trait.covariateNames.push_back(traitRows[0][k]);
    for (std::size_t r = 1; r < traitRows.size(); ++r) {
      trait.values.push_back(std::stod(traitRows[r][c.column]));
      for (const int k : c.covariates) trait.covariates.push_back(std::stod(traitRows[r][k]));
    }
    ScoreSettings settings;
    settings.effect = c.effect;
    const ScoreTest t = scoreTestOf(sample, trait, settings);
    ASSERT_EQ(globals.count(c.name), 1u);
    const double peerGlobal = std::stod(globals[c.name][1]);
    EXPECT_NEAR(t.global, peerGlobal, 1e-4 * peerGlobal);
    // The peer's own rank rule counts one column fewer for the dominant
    // effect here (see bench/RESULTS.md); the statistic is the same.
    if (c.effect == HaploEffect::Additive) {
      EXPECT_EQ(t.df, std::stoi(globals[c.name][2]));
    }
    const auto peer = tsvRows(dir + c.name + ".peer.tsv");
    ASSERT_EQ(t.haplotypes.size(), peer.size() - 1);
    for (std::size_t h = 0; h < t.haplotypes.size(); ++h) {
      std::string alleles;
      for (const int a : table[t.haplotypes[h].haplotype].alleles) alleles += (alleles.empty() ? "" : " ") + std::to_string(a);
      EXPECT_EQ(alleles, peer[h + 1][0]);
      // haplo.em's posteriors are those of its last step, up to 5e-5 off the
      // table it returns (on seqhap): a haplotype's score moves by up to
      // 2e-4 of itself with them, the global statistic less.
      const double score = std::stod(peer[h + 1][2]);
      EXPECT_NEAR(t.haplotypes[h].score, score, 1e-3 * std::max(1.0, std::abs(score)));
    }
  }
}

}  // namespace
}  // namespace hapfreq
