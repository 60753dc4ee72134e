// Hardy–Weinberg tests against distributions enumerated here, table by
// table, with exact integer weights; and linkage from each pair's own
// estimate against an estimate over a matrix of those two loci alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hapfreq/hapfreq.hpp"
#include "hapfreq/locus_statistics.hpp"
#include "stats/hardy_weinberg.hpp"

namespace hapfreq {
namespace {

std::uint64_t factorial(int n) {
  std::uint64_t f = 1;
  for (int i = 2; i <= n; ++i) f *= static_cast<std::uint64_t>(i);
  return f;
}

// Genotype tables of one locus as counts n_ij (i <= j) over k alleles, and
// their weight n! 2^H / prod n_ij!: the probability under Hardy–Weinberg
// times a constant of the allele counts, an exact integer for small n.
struct Table {
  int k = 0;
  std::vector<int> counts;  // k x k, i <= j
  int at(int i, int j) const { return counts[static_cast<std::size_t>(i * k + j)]; }
  int individuals() const {
    int n = 0;
    for (const int c : counts) n += c;
    return n;
  }
  std::uint64_t weight() const {
    std::uint64_t w = factorial(individuals());
    for (int i = 0; i < k; ++i) {
      for (int j = i; j < k; ++j) {
        if (i != j) w <<= at(i, j);
      }
    }
    for (int i = 0; i < k; ++i) {
      for (int j = i; j < k; ++j) w /= factorial(at(i, j));
    }
    return w;
  }
  std::vector<int> alleleCopies() const {
    std::vector<int> copies(static_cast<std::size_t>(k), 0);
    for (int i = 0; i < k; ++i) {
      for (int j = i; j < k; ++j) {
        copies[static_cast<std::size_t>(i)] += at(i, j);
        copies[static_cast<std::size_t>(j)] += at(i, j);
      }
    }
    return copies;
  }
};

// Every table with the allele copies of `observed`, by filling the cells
// i <= j in order with every count that still fits.
void everyTable(Table& t, std::vector<int>& left, std::size_t cell, std::vector<Table>& out) {
  const int k = t.k;
  if (cell == t.counts.size()) {
    for (const int l : left) {
      if (l != 0) return;
    }
    out.push_back(t);
    return;
  }
  const int i = static_cast<int>(cell) / k;
  const int j = static_cast<int>(cell) % k;
  if (j < i) return everyTable(t, left, cell + 1, out);
  const auto li = static_cast<std::size_t>(i), lj = static_cast<std::size_t>(j);
  for (int c = 0;; ++c) {
    if (i == j ? left[li] < 2 * c : (left[li] < c || left[lj] < c)) break;
    t.counts[cell] = c;
    left[li] -= i == j ? 2 * c : c;
    if (i != j) left[lj] -= c;
    everyTable(t, left, cell + 1, out);
    left[li] += i == j ? 2 * c : c;
    if (i != j) left[lj] += c;
  }
  t.counts[cell] = 0;
}

// The exact p-value, literally: the weight of every table no heavier than
// the observed one over the weight of them all, in integers, so ties are
// exact.
double enumeratedP(const Table& observed) {
  Table t{observed.k, std::vector<int>(observed.counts.size(), 0)};
  std::vector<int> left = observed.alleleCopies();
  std::vector<Table> tables;
  everyTable(t, left, 0, tables);
  const std::uint64_t w = observed.weight();
  std::uint64_t total = 0, atMost = 0;
  for (const Table& u : tables) {
    total += u.weight();
    if (u.weight() <= w) atMost += u.weight();
  }
  return static_cast<double>(atMost) / static_cast<double>(total);
}

Table biallelic(int aa, int ab, int bb) { return Table{2, {aa, ab, 0, bb}}; }

// One locus, one individual a line, alleles from 1 (0 missing).
Genotypes oneLocus(const std::vector<std::pair<int, int>>& genotypes, int alleles) {
  std::vector<int> cells;
  for (const auto& [a, b] : genotypes) cells.insert(cells.end(), {a, b});
  GenotypeMatrix m;
  m.alleles = cells;
  m.individuals = static_cast<int>(genotypes.size());
  m.loci = 1;
  m.alleleCounts = {alleles};
  return Genotypes::fromMatrix(m);
}

std::vector<std::pair<int, int>> individualsOf(const Table& t) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < t.k; ++i) {
    for (int j = i; j < t.k; ++j) {
      for (int c = 0; c < t.at(i, j); ++c) out.emplace_back(i + 1, j + 1);
    }
  }
  return out;
}

// n = 3 with two copies of allele A: the tables AA,BB,BB (weight 3!/(1!2!)
// = 3) and AB,AB,BB (3!·4/(2!1!) = 12), probabilities 0.2 and 0.8; with
// three copies AA,AB,BB (3!·2 = 12) and AB,AB,AB (3!·8/3! = 8), 0.6 and 0.4.
TEST(HardyWeinberg, BiallelicExactTestSumsEveryCountNoMoreLikely) {
  struct Case {
    const char* name;
    Table observed;
    double byHand;  // < 0: only the enumeration
  };
  const std::vector<Case> cases{
      {"n 3, no heterozygote", biallelic(1, 0, 2), 0.2},
      {"n 3, the likelier table", biallelic(0, 2, 1), 1.0},
      {"n 3, every one heterozygous", biallelic(0, 3, 0), 0.4},
      {"n 3, one of each", biallelic(1, 1, 1), 1.0},
      // n = 6, four copies: 0, 2 and 4 heterozygotes weigh 15, 240 and 240;
      // the two heaviest tie, and each counts the other.
      {"a tie, 4 heterozygotes", biallelic(0, 4, 2), 1.0},
      {"a tie, 2 heterozygotes", biallelic(1, 2, 3), 1.0},
      {"beside a tie", biallelic(2, 0, 4), 15.0 / 495.0},
      {"n 9, five copies, all heterozygous", biallelic(0, 5, 4), -1},
      {"n 12, excess homozygotes", biallelic(4, 0, 8), -1},
      {"n 12, the rarer allele second", biallelic(8, 1, 3), -1},
      {"n 10, excess heterozygotes", biallelic(0, 9, 1), -1},
      {"monomorphic", biallelic(0, 0, 5), 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Table& t = c.observed;
    const double enumerated = enumeratedP(t);
    if (c.byHand >= 0) {
      EXPECT_NEAR(enumerated, c.byHand, 1e-15);
    }
    const double p = biallelicExactP(t.individuals(), t.alleleCopies()[0], t.at(0, 1));
    EXPECT_NEAR(p, enumerated, 1e-12 * enumerated);
    // Either allele may be named as the rare one.
    EXPECT_EQ(biallelicExactP(t.individuals(), t.alleleCopies()[1], t.at(0, 1)), p);
    // Through the library, from individuals.
    const std::vector<LocusHwe> tests = hardyWeinberg(oneLocus(individualsOf(t), 2));
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(tests[0].pValue, p);
    const bool polymorphic = t.alleleCopies()[0] > 0 && t.alleleCopies()[1] > 0;
    EXPECT_EQ(tests[0].method, polymorphic ? HweMethod::Exact : HweMethod::Monomorphic);
  }
}

// hla.demo's DMA with allele 101 against the rest (tests/data/README.md):
// R genetics' HWE.exact gives 0.517588909837649 over its 219 typed
// individuals, and 0.338612678839212 when the one untyped individual is
// counted as a homozygote of "the rest".
TEST(HardyWeinberg, AgreesWithRGeneticsOnHlaDemoDma) {
  const Genotypes g = Genotypes::read(std::string(HAPFREQ_TEST_DATA_DIR) + "/hla_demo_dma2.geno");
  const std::vector<LocusHwe> tests = hardyWeinberg(g);
  ASSERT_EQ(tests.size(), 1u);
  EXPECT_EQ(tests[0].typed, 219);
  EXPECT_EQ(tests[0].alleles, 2);
  EXPECT_EQ(tests[0].method, HweMethod::Exact);
  EXPECT_NEAR(tests[0].pValue, 0.517588909837649, 1e-12);
  // 44 heterozygotes of 219; allele shares 386/438 and 52/438.
  EXPECT_NEAR(tests[0].observedHeterozygosity, 44.0 / 219.0, 1e-15);
  EXPECT_NEAR(tests[0].expectedHeterozygosity, 2.0 * 386.0 * 52.0 / (438.0 * 438.0), 1e-15);
  // The same individuals with the untyped one taken as 2/2.
  std::ifstream file(std::string(HAPFREQ_TEST_DATA_DIR) + "/hla_demo_dma2.geno");
  std::string header;
  for (int i = 0; i < 3; ++i) std::getline(file, header);
  std::vector<std::pair<int, int>> individuals;
  int a = 0, b = 0;
  while (file >> a >> b) individuals.emplace_back(a == 0 ? 2 : a, b == 0 ? 2 : b);
  ASSERT_EQ(individuals.size(), 220u);
  EXPECT_NEAR(hardyWeinberg(oneLocus(individuals, 2))[0].pValue, 0.338612678839212, 1e-12);
}

// Three alleles among six individuals: the exact p-value by enumeration,
// and the Monte-Carlo one within four standard errors of it (plus the 1 the
// estimate (1 + k)/(B + 1) adds), the same for every thread count.
TEST(HardyWeinberg, MonteCarloWithinItsBinomialMarginOfTheEnumeration) {
  struct Case {
    const char* name;
    Table observed;  // 3 x 3
  };
  const std::vector<Case> cases{
      {"excess homozygotes", Table{3, {2, 0, 0, 0, 2, 0, 0, 0, 2}}},
      {"mixed", Table{3, {1, 1, 1, 0, 1, 1, 0, 0, 1}}},
      {"one class of heterozygote", Table{3, {0, 3, 0, 0, 0, 0, 0, 0, 3}}},
      {"seven individuals", Table{3, {2, 1, 0, 0, 0, 2, 0, 0, 2}}},
  };
  constexpr std::uint64_t kDraws = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double exact = enumeratedP(c.observed);
    HweOptions options;
    options.draws = kDraws;
    options.seed = 11;
    const Genotypes g = oneLocus(individualsOf(c.observed), 3);
    const LocusHwe one = hardyWeinberg(g, options).at(0);
    EXPECT_EQ(one.method, HweMethod::MonteCarlo);
    EXPECT_EQ(one.draws, kDraws);
    const double margin = 4.0 * std::sqrt(exact * (1.0 - exact) / kDraws) + 1.0 / (kDraws + 1);
    EXPECT_NEAR(one.pValue, exact, margin) << "exact " << exact;
    options.threads = 4;
    EXPECT_EQ(hardyWeinberg(g, options).at(0).pValue, one.pValue);
  }
}

// The likeliest table: every pairing is no more likely, the observed one
// drawn again included, so k = B and p is 1 exactly.
TEST(HardyWeinberg, MonteCarloCountsDrawsThatTieTheObservedTable) {
  // Six individuals, four copies of each of three alleles; the enumeration
  // finds the heaviest table.
  Table t{3, std::vector<int>(9, 0)};
  std::vector<int> left{4, 4, 4};
  std::vector<Table> tables;
  everyTable(t, left, 0, tables);
  const Table* heaviest = &tables.front();
  for (const Table& u : tables) {
    if (u.weight() > heaviest->weight()) heaviest = &u;
  }
  ASSERT_DOUBLE_EQ(enumeratedP(*heaviest), 1.0);
  HweOptions options;
  options.draws = 3000;
  EXPECT_EQ(hardyWeinberg(oneLocus(individualsOf(*heaviest), 3), options).at(0).pValue, 1.0);
}

// Each locus counts its own typed individuals: a missing allele leaves the
// individual out there alone. Heterozygosities by hand.
TEST(HardyWeinberg, OnlyTypedGenotypesCountAtEachLocus) {
  // Locus 1: 1/2, 1/1, 0/2 (left out), 2/2; locus 2: 1/1 everywhere but the
  // second individual's 0/0.
  const std::vector<int> cells{1, 2, 1, 1,  //
                               1, 1, 0, 0,  //
                               0, 2, 1, 1,  //
                               2, 2, 1, 1};
  GenotypeMatrix m;
  m.alleles = cells;
  m.individuals = 4;
  m.loci = 2;
  m.alleleCounts = {2, 3};
  const std::vector<LocusHwe> tests = hardyWeinberg(Genotypes::fromMatrix(m));
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].typed, 3);
  EXPECT_EQ(tests[0].alleles, 2);
  EXPECT_DOUBLE_EQ(tests[0].observedHeterozygosity, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(tests[0].expectedHeterozygosity, 0.5);  // three copies of each
  EXPECT_EQ(tests[0].pValue, biallelicExactP(3, 3, 1));
  EXPECT_EQ(tests[1].typed, 3);
  EXPECT_EQ(tests[1].alleles, 1);
  EXPECT_EQ(tests[1].method, HweMethod::Monomorphic);
  EXPECT_EQ(tests[1].pValue, 1.0);
  EXPECT_EQ(tests[1].expectedHeterozygosity, 0.0);
  // A locus nobody is typed at has no test.
  const std::vector<int> untyped{0, 0, 1, 2, 0, 1, 2, 2};
  m.alleles = untyped;
  m.individuals = 2;
  const std::vector<LocusHwe> none = hardyWeinberg(Genotypes::fromMatrix(m));
  EXPECT_EQ(none[0].typed, 0);
  EXPECT_EQ(none[0].method, HweMethod::None);
  EXPECT_TRUE(std::isnan(none[0].pValue));
  EXPECT_EQ(none[1].typed, 2);
}

// Each pair's own estimate is that of a matrix holding those two loci
// alone, for every pair of a three-locus sample with a missing allele.
TEST(PairwiseLinkage, EachPairIsTheEstimateOfItsTwoLociAlone) {
  const std::vector<std::vector<int>> rows{
      {1, 2, 1, 2, 1, 3}, {1, 1, 1, 2, 2, 3}, {2, 2, 1, 1, 1, 1}, {1, 2, 2, 2, 3, 3}, {1, 2, 1, 2, 0, 2},
      {1, 1, 1, 1, 1, 2}, {2, 2, 2, 2, 3, 3}, {1, 2, 1, 2, 2, 2}, {1, 2, 1, 1, 1, 3}, {2, 2, 1, 2, 1, 1},
  };
  std::vector<int> cells;
  for (const auto& r : rows) cells.insert(cells.end(), r.begin(), r.end());
  for (const MissingAlleles missing : {MissingAlleles::Drop, MissingAlleles::Use}) {
    SCOPED_TRACE(missing == MissingAlleles::Drop ? "drop" : "use");
    GenotypeMatrix all;
    all.alleles = cells;
    all.individuals = static_cast<int>(rows.size());
    all.loci = 3;
    all.alleleCounts = {2, 2, 3};
    Settings settings;
    settings.missing = missing;
    const std::vector<LocusPairLinkage> pairs = pairwiseLinkage(Genotypes::fromMatrix(all), settings);
    ASSERT_EQ(pairs.size(), 3u);
    std::size_t p = 0;
    for (int x = 0; x < 3; ++x) {
      for (int y = x + 1; y < 3; ++y, ++p) {
        std::vector<int> cut;
        for (const auto& r : rows) {
          cut.insert(cut.end(), {r[static_cast<std::size_t>(2 * x)], r[static_cast<std::size_t>(2 * x + 1)],
                                 r[static_cast<std::size_t>(2 * y)], r[static_cast<std::size_t>(2 * y + 1)]});
        }
        GenotypeMatrix two;
        two.alleles = cut;
        two.individuals = all.individuals;
        two.loci = 2;
        two.alleleCounts = {all.alleleCounts[static_cast<std::size_t>(x)], all.alleleCounts[static_cast<std::size_t>(y)]};
        const LocusPairLinkage alone = estimate(Genotypes::fromMatrix(two), settings).linkage().at(0);
        EXPECT_EQ(pairs[p].first, x);
        EXPECT_EQ(pairs[p].second, y);
        EXPECT_EQ(pairs[p].dPrime, alone.dPrime) << x << "-" << y;
        EXPECT_EQ(pairs[p].r2, alone.r2) << x << "-" << y;
        EXPECT_EQ(pairs[p].wn, alone.wn) << x << "-" << y;
      }
    }
  }
}

}  // namespace
}  // namespace hapfreq
