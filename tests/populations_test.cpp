// Populations compared through the public API: G and Hudson's F_ST on
// samples of homozygous individuals, whose estimates are the haplotype
// counts, against values counted here chromosome by chromosome; the
// permutation test's p-value and its sameness for every thread count; the
// subset a population is estimated on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hapfreq/hapfreq.hpp"
#include "hapfreq/outputs.hpp"

namespace {

using Haplotype = std::vector<int>;

// A population of homozygous individuals: each haplotype with the number
// of individuals carrying it twice.
struct Population {
  std::string name;
  std::vector<std::pair<Haplotype, int>> carriers;
};

struct Sample {
  hapfreq::Genotypes genotypes;
  std::vector<std::string> populationOf;
};

// The individuals interleaved across populations, so that no population's
// individuals stand together in the input.
Sample sampleOf(const std::vector<Population>& populations, int loci) {
  std::vector<std::vector<Haplotype>> queues(populations.size());
  for (std::size_t p = 0; p < populations.size(); ++p) {
    for (const auto& [h, n] : populations[p].carriers) {
      for (int i = 0; i < n; ++i) queues[p].push_back(h);
    }
  }
  std::vector<int> alleles;
  std::vector<std::string> names;
  for (std::size_t round = 0;; ++round) {
    bool any = false;
    for (std::size_t p = 0; p < populations.size(); ++p) {
      if (round >= queues[p].size()) continue;
      any = true;
      for (const int a : queues[p][round]) alleles.insert(alleles.end(), {a, a});
      names.push_back(populations[p].name);
    }
    if (!any) break;
  }
  hapfreq::GenotypeMatrix m;
  m.alleles = alleles;
  m.individuals = static_cast<int>(names.size());
  m.loci = loci;
  return {hapfreq::Genotypes::fromMatrix(m), names};
}

// Every chromosome of the populations named, two per individual.
std::vector<Haplotype> chromosomes(const std::vector<Population>& populations, const std::vector<std::size_t>& which) {
  std::vector<Haplotype> out;
  for (const std::size_t p : which) {
    for (const auto& [h, n] : populations[p].carriers) {
      for (int i = 0; i < 2 * n; ++i) out.push_back(h);
    }
  }
  return out;
}

// The log-likelihood of homozygous individuals at the frequencies counted
// among their own chromosomes: each individual's probability is f(h)^2.
double countedLogLikelihood(const std::vector<Haplotype>& chroms) {
  double sum = 0.0;
  for (const Haplotype& h : chroms) {
    double same = 0.0;
    for (const Haplotype& other : chroms) same += other == h ? 1.0 : 0.0;
    // Two chromosomes per individual: half of ln f(h)^2 each.
    sum += std::log(same / static_cast<double>(chroms.size()));
  }
  return sum;
}

// The share of distinct chromosome pairs within a population that differ.
double differingWithin(const std::vector<Haplotype>& chroms) {
  double differ = 0.0, pairs = 0.0;
  for (std::size_t i = 0; i < chroms.size(); ++i) {
    for (std::size_t j = i + 1; j < chroms.size(); ++j) {
      pairs += 1.0;
      differ += chroms[i] != chroms[j] ? 1.0 : 0.0;
    }
  }
  return differ / pairs;
}

double differingBetween(const std::vector<Haplotype>& a, const std::vector<Haplotype>& b) {
  double differ = 0.0;
  for (const Haplotype& x : a) {
    for (const Haplotype& y : b) differ += x != y ? 1.0 : 0.0;
  }
  return differ / static_cast<double>(a.size() * b.size());
}

struct Case {
  const char* what;
  int loci;
  std::vector<Population> populations;
};

TEST(Populations, GAndFstOfHomozygousSamplesAreTheirChromosomeCounts) {
  const std::vector<Case> cases{
      {"two populations, shared haplotypes at other frequencies",
       2,
       {{"north", {{{1, 1}, 6}, {{1, 2}, 3}, {{2, 2}, 1}}}, {"south", {{{1, 1}, 2}, {{1, 2}, 2}, {{2, 1}, 4}}}}},
      {"the same frequencies in both",
       1,
       {{"a", {{{1}, 3}, {{2}, 3}}}, {"b", {{{1}, 2}, {{2}, 2}}}}},
      {"no haplotype shared",
       2,
       {{"x", {{{1, 1}, 4}, {{1, 2}, 1}}}, {"y", {{{2, 1}, 2}, {{2, 2}, 3}}}}},
      {"three populations",
       3,
       {{"p", {{{1, 1, 1}, 5}, {{2, 1, 1}, 1}}},
        {"q", {{{1, 1, 1}, 1}, {{2, 2, 1}, 4}, {{2, 1, 1}, 2}}},
        {"r", {{{1, 2, 2}, 3}, {{1, 1, 1}, 2}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sample s = sampleOf(c.populations, c.loci);
    const hapfreq::PopulationComparison got = hapfreq::comparePopulations(s.genotypes, s.populationOf);
    const std::size_t k = c.populations.size();
    ASSERT_EQ(got.names.size(), k);
    std::vector<std::size_t> all;
    double sum = 0.0, within = 0.0;
    for (std::size_t p = 0; p < k; ++p) {
      EXPECT_EQ(got.names[p], c.populations[p].name);
      const std::vector<Haplotype> own = chromosomes(c.populations, {p});
      EXPECT_NEAR(got.populations[p].logLikelihood(), countedLogLikelihood(own), 1e-9);
      sum += countedLogLikelihood(own);
      within += differingWithin(own);
      all.push_back(p);
    }
    const double pooled = countedLogLikelihood(chromosomes(c.populations, all));
    EXPECT_NEAR(got.pooled.logLikelihood(), pooled, 1e-9);
    EXPECT_NEAR(got.g, 2.0 * (sum - pooled), 1e-8);
    ASSERT_EQ(got.pairs.size(), k * (k - 1) / 2);
    double between = 0.0;
    std::size_t at = 0;
    for (std::size_t a = 0; a < k; ++a) {
      for (std::size_t b = a + 1; b < k; ++b, ++at) {
        const hapfreq::PopulationPair& pair = got.pairs[at];
        EXPECT_EQ(pair.first, a);
        EXPECT_EQ(pair.second, b);
        const auto ca = chromosomes(c.populations, {a});
        const auto cb = chromosomes(c.populations, {b});
        const double g = 2.0 * (countedLogLikelihood(ca) + countedLogLikelihood(cb) -
                                countedLogLikelihood(chromosomes(c.populations, {a, b})));
        EXPECT_NEAR(pair.g, g, 1e-8);
        const double hb = differingBetween(ca, cb);
        between += hb;
        EXPECT_NEAR(pair.fst, 1.0 - (differingWithin(ca) + differingWithin(cb)) / 2.0 / hb, 1e-12);
        EXPECT_TRUE(std::isnan(pair.pValue));
      }
    }
    EXPECT_NEAR(got.fst, 1.0 - (within / static_cast<double>(k)) / (between / static_cast<double>(got.pairs.size())),
                1e-12);
    EXPECT_TRUE(std::isnan(got.pValue));
  }
}

// Two populations of three individuals, one haplotype each and none
// shared: only a permutation that keeps the split (or swaps its two sides)
// reaches the observed G, 2 of the 20 ways to choose three of six.
TEST(Populations, PermutationPValueCountsThePermutationsReachingG) {
  const Sample s = sampleOf({{"a", {{{1}, 3}}}, {"b", {{{2}, 3}}}}, 1);
  constexpr int kPermutations = 400;
  const hapfreq::PopulationComparison got =
      hapfreq::comparePopulations(s.genotypes, s.populationOf, hapfreq::Settings{}, kPermutations);
  EXPECT_NEAR(got.g, 2.0 * 12.0 * std::log(2.0), 1e-9);
  EXPECT_EQ(got.permutations, kPermutations);
  EXPECT_DOUBLE_EQ(got.pValue, (1.0 + got.permutationsAtLeast) / (1.0 + kPermutations));
  // Binomial(400, 0.1): mean 40, sd 6.
  EXPECT_GE(got.permutationsAtLeast, 18);
  EXPECT_LE(got.permutationsAtLeast, 65);
  ASSERT_EQ(got.pairs.size(), 1u);
  EXPECT_EQ(got.pairs[0].permutationsAtLeast, got.permutationsAtLeast);
}

TEST(Populations, PermutationsAreTheSameForEveryThreadCount) {
  // Heterozygous individuals of three loci, three populations: every
  // permutation runs whole EMs.
  std::vector<int> alleles;
  std::vector<std::string> names;
  unsigned state = 7;
  const auto draw = [&state](unsigned range) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % range);
  };
  constexpr int kIndividuals = 60;
  for (int i = 0; i < kIndividuals; ++i) {
    for (int l = 0; l < 3; ++l) {
      alleles.push_back(1 + draw(3));
      alleles.push_back(1 + draw(2));
    }
    names.push_back(std::string(1, static_cast<char>('a' + draw(3))));
  }
  hapfreq::GenotypeMatrix m;
  m.alleles = alleles;
  m.individuals = kIndividuals;
  m.loci = 3;
  const hapfreq::Genotypes g = hapfreq::Genotypes::fromMatrix(m);
  std::vector<hapfreq::PopulationComparison> runs;
  for (const int threads : {1, 2, 4}) {
    hapfreq::Settings s;
    s.threads = threads;
    runs.push_back(hapfreq::comparePopulations(g, names, s, 24));
  }
  const hapfreq::PopulationComparison& one = runs.front();
  ASSERT_EQ(one.pairs.size(), 3u);
  for (const hapfreq::PopulationComparison& other : runs) {
    EXPECT_EQ(other.g, one.g);
    EXPECT_EQ(other.permutationsAtLeast, one.permutationsAtLeast);
    EXPECT_EQ(other.fst, one.fst);
    for (std::size_t p = 0; p < one.pairs.size(); ++p) {
      EXPECT_EQ(other.pairs[p].g, one.pairs[p].g);
      EXPECT_EQ(other.pairs[p].permutationsAtLeast, one.pairs[p].permutationsAtLeast);
    }
  }
  // Another seed draws other permutations.
  hapfreq::Settings reseeded;
  reseeded.seed = 99;
  const hapfreq::PopulationComparison other = hapfreq::comparePopulations(g, names, reseeded, 24);
  EXPECT_EQ(other.g, one.g);
  bool differs = other.permutationsAtLeast != one.permutationsAtLeast;
  for (std::size_t p = 0; p < one.pairs.size(); ++p) {
    differs = differs || other.pairs[p].permutationsAtLeast != one.pairs[p].permutationsAtLeast;
  }
  EXPECT_TRUE(differs);
}

// A population is estimated as a file of its individuals alone would be.
TEST(Populations, SubsetIsWhatReadingOnlyThoseIndividualsGives) {
  // Individuals 0..5; the subset {3, 1, 4} in the input's order is 1, 3, 4,
  // whose first class (individual 1's) is the source's second.
  const std::vector<int> rows{1, 1, 1, 2, 1, 2, 2, 2, 2, 1, 2, 2, 1, 2, 2, 1, 2, 1, 1, 1, 1, 2, 2, 2};
  hapfreq::GenotypeMatrix whole;
  whole.alleles = rows;
  whole.individuals = 6;
  whole.loci = 2;
  const hapfreq::Genotypes g = hapfreq::Genotypes::fromMatrix(whole);
  const std::vector<std::size_t> picked{1, 3, 4};
  std::vector<int> own;
  for (const std::size_t i : picked) own.insert(own.end(), rows.begin() + static_cast<long>(4 * i), rows.begin() + static_cast<long>(4 * i + 4));
  hapfreq::GenotypeMatrix part;
  part.alleles = own;
  part.individuals = 3;
  part.loci = 2;
  const hapfreq::Genotypes sub = g.subset(picked);
  EXPECT_EQ(sub.individuals(), 3);
  EXPECT_EQ(sub.classCount(), hapfreq::Genotypes::fromMatrix(part).classCount());
  EXPECT_EQ(sub.sampleIds(), (std::vector<std::string>{"2", "4", "5"}));
  const auto report = [](const hapfreq::Genotypes& genotypes) {
    std::string text;
    hapfreq::writeHaplotypeTable(hapfreq::estimate(genotypes), [&text](std::string_view s) { text.append(s); });
    return text;
  };
  EXPECT_EQ(report(sub), report(hapfreq::Genotypes::fromMatrix(part)));
  // Many classes, first met in another order within the subset than in the
  // whole input: the sums over classes follow the subset's own order, to
  // the last bit.
  std::vector<int> many;
  unsigned state = 11;
  constexpr int kMany = 90;
  for (int i = 0; i < kMany * 16; ++i) {
    state = state * 1103515245u + 12345u;
    many.push_back(1 + static_cast<int>((state >> 16) % 3));
  }
  hapfreq::GenotypeMatrix wide;
  wide.alleles = many;
  wide.individuals = kMany;
  wide.loci = 8;
  std::vector<std::size_t> everyOther;
  std::vector<int> theirs;
  for (std::size_t i = 1; i < static_cast<std::size_t>(kMany); i += 2) {
    everyOther.push_back(i);
    theirs.insert(theirs.end(), many.begin() + static_cast<long>(16 * i), many.begin() + static_cast<long>(16 * i + 16));
  }
  hapfreq::GenotypeMatrix alone = wide;
  alone.alleles = theirs;
  alone.individuals = static_cast<int>(everyOther.size());
  const hapfreq::Genotypes wideSubset = hapfreq::Genotypes::fromMatrix(wide).subset(everyOther);
  const hapfreq::Genotypes wideAlone = hapfreq::Genotypes::fromMatrix(alone);
  EXPECT_EQ(report(wideSubset), report(wideAlone));
  EXPECT_EQ(hapfreq::estimate(wideSubset).logLikelihood(), hapfreq::estimate(wideAlone).logLikelihood());
  const std::vector<std::size_t> twice{1, 1};
  EXPECT_THROW(g.subset(twice), hapfreq::UsageError);
  const std::vector<std::size_t> beyond{6};
  EXPECT_THROW(g.subset(beyond), hapfreq::UsageError);
}

TEST(Populations, Refusals) {
  const Sample s = sampleOf({{"a", {{{1}, 2}}}, {"b", {{{2}, 2}}}}, 1);
  const std::vector<std::pair<std::vector<std::string>, int>> cases{
      {{"a", "b", "a"}, 0},              // one short
      {{"a", "a", "", "a"}, 0},          // one population
      {{"a", "b", "a", "b"}, -1},        // negative permutations
  };
  for (const auto& [of, permutations] : cases) {
    EXPECT_THROW(hapfreq::comparePopulations(s.genotypes, of, hapfreq::Settings{}, permutations), hapfreq::UsageError);
  }
}

}  // namespace
