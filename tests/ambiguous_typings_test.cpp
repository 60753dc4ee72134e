// Genotypes whose loci mix complete, missing and ambiguous typings (allele
// lists, alternative genotypes), checked against an oracle that tries every
// haplotype pair: what a genotype's constraint lists and counts at every
// grouping; and of the whole estimation, that the log-likelihood it reports
// is the likelihood at its frequencies, that they are a stationary point of
// it, and its maximum where the estimation can reach it, the same on every
// thread count and allele order, with a bootstrap that runs on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/thread_pool.hpp"
#include "estimation/group_expand.hpp"
#include "estimation/likelihood.hpp"
#include "model/allele_order.hpp"
#include "model/genotype_constraint.hpp"
#include "model/genotype_data.hpp"
#include "pipeline/bootstrap.hpp"
#include "pipeline/estimate.hpp"
#include "stats/intervals.hpp"
#include "support/brute_force_typings.hpp"
#include "support/test_support.hpp"

namespace hapfreq {
namespace {

using brute::Individual;
using brute::LocusTyping;
using brute::typingOf;
using PairSet = std::set<std::pair<std::size_t, std::size_t>>;

int groupCountOf(int alleles, int groupSize) { return (alleles + groupSize - 1) / groupSize; }

// ---------------------------------------------------------------------------
// What one genotype's constraint lists and counts.

struct ConstraintCase {
  std::vector<std::string> loci;  // typings, as brute::typingOf reads them
  std::vector<int> nAllele;
  std::vector<int> groupSize;
};

std::string describe(const ConstraintCase& k) {
  std::string out;
  for (std::size_t l = 0; l < k.loci.size(); ++l) {
    out += k.loci[l] + " (" + std::to_string(k.nAllele[l]) + " alleles, groups of " + std::to_string(k.groupSize[l]) +
           ")" + (l + 1 < k.loci.size() ? " ^ " : "");
  }
  return out;
}

// Every question the constraint answers about one genotype, against what
// trying every pair of group haplotypes finds; `rng` picks subsets of the
// haplotypes for the counts among candidates.
void expectConstraintAgrees(const ConstraintCase& k, std::mt19937& rng) {
  SCOPED_TRACE(describe(k));
  const std::size_t n = k.loci.size();
  Individual individual;
  for (const std::string& text : k.loci) individual.push_back(typingOf(text));
  AmbiguousTypings typings;
  GenotypeClass stored;
  for (std::size_t l = 0; l < n; ++l) stored.push_back(brute::storedOf(individual[l], static_cast<int>(l), typings));
  const GenotypeConstraint constraint(stored, &typings);

  std::vector<int> groupCount;
  for (std::size_t l = 0; l < n; ++l) groupCount.push_back(groupCountOf(k.nAllele[l], k.groupSize[l]));
  const brute::TupleSpace space(groupCount);
  const PairSet expected = brute::fittingPairs(individual, k.nAllele, k.groupSize, space);
  ASSERT_FALSE(expected.empty()) << "a typing allows at least one pair";

  // The oracle's own two ways to the pairs agree where groups are alleles.
  if (std::all_of(k.groupSize.begin(), k.groupSize.end(), [](int g) { return g == 1; })) {
    const std::vector<std::pair<std::size_t, std::size_t>> tried(expected.begin(), expected.end());
    EXPECT_EQ(brute::fittingPairsByLocus(individual, k.nAllele), tried);
  }

  // forEachPair: each fitting unordered pair once, in one orientation.
  PairSet listed;
  int visits = 0;
  constraint.forEachPair(k.groupSize, groupCount, [&](std::span<const int> a, std::span<const int> b) {
    ++visits;
    const std::size_t x = space.indexOf(std::vector<int>(a.begin(), a.end()));
    const std::size_t y = space.indexOf(std::vector<int>(b.begin(), b.end()));
    listed.insert({std::min(x, y), std::max(x, y)});
  });
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(visits, static_cast<int>(listed.size())) << "a pair listed twice";

  // The group (from 0) of an allele (from 0), as the estimators ask it.
  const auto groupOf = [&k](std::size_t l, int allele) { return HapIndex{allele / k.groupSize[l]}; };
  std::vector<std::vector<HapIndex>> tuples;
  for (std::size_t x = 0; x < space.size(); ++x) {
    std::vector<HapIndex> t;
    for (const int g : space.tuple(x)) t.push_back(g - 1);
    tuples.push_back(t);
  }
  const auto fitsByBruteForce = [&](std::size_t x, std::size_t y) {
    return expected.count({std::min(x, y), std::max(x, y)}) != 0;
  };

  // fits(): exactly the brute force's pairs, in either order.
  for (std::size_t x = 0; x < space.size(); ++x) {
    for (std::size_t y = 0; y < space.size(); ++y) {
      EXPECT_EQ(constraint.fits(tuples[x], tuples[y], groupOf), fitsByBruteForce(x, y)) << x << " with " << y;
    }
  }

  // mayCarry(): true for every haplotype of a fitting pair (a necessary
  // condition), and exactly those for a complete genotype.
  std::vector<bool> carried(space.size(), false);
  for (const auto& [x, y] : expected) carried[x] = carried[y] = true;
  for (std::size_t x = 0; x < space.size(); ++x) {
    const bool may = constraint.mayCarry(tuples[x], groupOf);
    if (carried[x]) {
      EXPECT_TRUE(may) << "haplotype " << x << " is in a fitting pair";
    }
    if (constraint.complete()) {
      EXPECT_EQ(may, carried[x]) << "haplotype " << x;
    }
  }

  // fittingPairsAmong(): the pairs among every haplotype, and among random
  // subsets in random order (each with itself too).
  EXPECT_EQ(constraint.fittingPairsAmong(tuples, groupOf), expected.size());
  for (int draw = 0; draw < 6; ++draw) {
    std::vector<std::size_t> chosen;
    for (std::size_t x = 0; x < space.size(); ++x) {
      if (std::bernoulli_distribution(0.5)(rng)) chosen.push_back(x);
    }
    std::shuffle(chosen.begin(), chosen.end(), rng);
    std::vector<std::vector<HapIndex>> subset;
    for (const std::size_t x : chosen) subset.push_back(tuples[x]);
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      for (std::size_t j = i; j < chosen.size(); ++j) count += fitsByBruteForce(chosen[i], chosen[j]) ? 1 : 0;
    }
    EXPECT_EQ(constraint.fittingPairsAmong(subset, groupOf), count) << "subset " << draw;
  }

  // orderedAssignments() and pairBound(): upper bounds of the pairs, at
  // this grouping and at the finest.
  EXPECT_GE(constraint.orderedAssignments(k.groupSize, groupCount), expected.size());
  EXPECT_GE(constraint.pairBound(k.groupSize, groupCount), expected.size());
  if (std::all_of(k.groupSize.begin(), k.groupSize.end(), [](int s) { return s == 1; })) return;
  const std::vector<int> ones(n, 1);
  const brute::TupleSpace finest(k.nAllele);
  const std::size_t finestPairs = brute::fittingPairs(individual, k.nAllele, ones, finest).size();
  // A complete genotype's bound holds at any grouping; otherwise the bound
  // holds where no locus has more groups than it was given.
  if (constraint.complete()) {
    EXPECT_GE(constraint.pairBound(k.groupSize, groupCount), finestPairs) << "a bound at any grouping";
  }
  EXPECT_GE(constraint.pairBound(ones, k.nAllele), finestPairs);
  EXPECT_GE(constraint.orderedAssignments(ones, k.nAllele), finestPairs);
}

// One to three loci mixing complete, missing and ambiguous typings, alone
// and at groupings where alleles of a typing fall into one group.
TEST(AmbiguousConstraint, ListsAndCountsThePairsBruteForceFinds) {
  const std::vector<ConstraintCase> cases{
      // One locus.
      {{"1+2"}, {3}, {1}},
      {{"2+2"}, {3}, {1}},
      {{"0+0"}, {3}, {1}},
      {{"2+0"}, {4}, {2}},
      {{"0+3"}, {5}, {2}},
      {{"1/2+3"}, {3}, {1}},             // a list on one chromosome
      {{"1+2|3+3"}, {3}, {1}},           // alternative genotypes
      {{"1/2+1/2"}, {2}, {1}},           // lists on both: every pair
      {{"1/2+3/4"}, {4}, {2}},           // grouped: one group pair
      {{"1+3|2+4"}, {4}, {2}},           // grouped: the same group pair twice
      {{"1+2|3+4"}, {4}, {2}},           // grouped: two homozygous group pairs
      {{"1+2|2+1"}, {3}, {1}},           // one pair written twice: no ambiguity
      {{"4/5+1|2+3"}, {5}, {2}},
      // Two loci.
      {{"1+2", "1/2+2"}, {2, 2}, {1, 1}},
      {{"1/2+3", "1+2"}, {3, 2}, {1, 1}},
      {{"1+2|3+3", "0+0"}, {3, 2}, {1, 1}},
      {{"1/2+3/4", "0+0"}, {4, 2}, {2, 1}},
      {{"2+0", "1/3+2"}, {3, 3}, {1, 1}},
      {{"1+3|2+2", "1+2|2+1"}, {3, 2}, {1, 1}},
      {{"1+4", "3/4+1|2+2"}, {5, 4}, {2, 2}},
      {{"1+1", "1/2/3+3"}, {2, 4}, {1, 1}},
      // Three loci.
      {{"1+2", "1+2", "1+2"}, {2, 2, 2}, {1, 1, 1}},
      {{"1+2", "2+0", "1+3|2+2"}, {3, 3, 3}, {1, 1, 1}},
      {{"1+3|2+4", "1+2", "3+0"}, {4, 2, 4}, {2, 1, 2}},
      {{"1/2+3", "1+2|3+3", "2/4+1/3"}, {3, 3, 4}, {1, 1, 1}},
      {{"1/2+3", "1+2|3+3", "2/4+1/3"}, {4, 3, 5}, {2, 2, 2}},
      {{"0+0", "1/2+2", "0+1"}, {2, 2, 3}, {1, 1, 1}},
      {{"1+1", "2+2", "1/2+1"}, {2, 2, 2}, {1, 1, 1}},
      {{"5+1", "2+4", "3+3"}, {5, 4, 3}, {2, 2, 1}},  // complete, grouped
  };
  std::mt19937 rng(5);
  for (const ConstraintCase& k : cases) expectConstraintAgrees(k, rng);
}

// A typing of locus l as text: complete, one or both alleles missing, an
// allele list on each chromosome, or alternative genotypes.
std::string randomTyping(std::mt19937& rng, int alleles) {
  const auto allele = [&] { return std::to_string(std::uniform_int_distribution<int>(1, alleles)(rng)); };
  const auto list = [&] {
    std::string out = allele();
    const int more = std::uniform_int_distribution<int>(0, 2)(rng);
    for (int i = 0; i < more; ++i) out += "/" + allele();
    return out;
  };
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0: return allele() + "+" + allele();
    case 1: return allele() + "+0";
    case 2: return "0+" + allele();
    case 3: return "0+0";
    case 4: return list() + "+" + list();
    default: {
      std::string out = list() + "+" + list();
      const int more = std::uniform_int_distribution<int>(1, 2)(rng);
      for (int i = 0; i < more; ++i) out += "|" + list() + "+" + list();
      return out;
    }
  }
}

TEST(AmbiguousConstraint, RandomTypingsAgreeWithBruteForce) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 400; ++trial) {
    ConstraintCase k;
    const int loci = 1 + trial % 3;
    for (int l = 0; l < loci; ++l) {
      const int alleles = std::uniform_int_distribution<int>(2, 6)(rng);
      k.nAllele.push_back(alleles);
      k.groupSize.push_back(std::vector<int>{1, 1, 2, 4}[std::uniform_int_distribution<int>(0, 3)(rng)]);
      k.loci.push_back(randomTyping(rng, alleles));
    }
    SCOPED_TRACE("trial " + std::to_string(trial));
    expectConstraintAgrees(k, rng);
    if (::testing::Test::HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// The estimation on genotypes with ambiguous typings.

// A sample as typed, and the genotypes the estimation takes.
struct Sample {
  std::vector<int> nAllele;
  std::vector<Individual> individuals;  // those used
  GenotypeData data;
};

// The genotypes of individuals as reading forms them: a class per distinct
// stored genotype in order of first appearance, counts, each individual's
// class; `leftOut` individuals (nothing typed) are counted in the sample
// only.
GenotypeData genotypeDataOf(const std::vector<int>& nAllele, const std::vector<Individual>& individuals,
                            const std::vector<bool>& leftOut) {
  auto typings = std::make_shared<AmbiguousTypings>();
  GenotypeData data;
  data.nloci = static_cast<int>(nAllele.size());
  data.nAllele = nAllele;
  std::size_t next = 0;
  for (const bool out : leftOut) {
    ++data.nSample;
    if (out) {
      data.classOfSample.push_back(ClassId::none());
      continue;
    }
    const Individual& individual = individuals[next++];
    GenotypeClass g;
    bool missing = false;
    for (std::size_t l = 0; l < individual.size(); ++l) {
      g.push_back(brute::storedOf(individual[l], static_cast<int>(l), *typings));
      missing = missing || (individual[l].pairs.empty() && (individual[l].first == 0 || individual[l].second == 0));
    }
    const auto found = std::find(data.classes.begin(), data.classes.end(), g);
    const auto c = static_cast<std::size_t>(found - data.classes.begin());
    if (found == data.classes.end()) {
      data.classes.push_back(g);
      data.classCount.push_back(0);
    }
    ++data.classCount[c];
    data.classOfSample.push_back(ClassId::of(c));
    ++data.totalCount;
    data.completeCount += missing ? 0 : 1;
  }
  if (!typings->empty()) data.typings = std::move(typings);
  return data;
}

// Up to 30 individuals over one to three loci of two to `mostAlleles`
// alleles, drawn from a few founder haplotypes (so that the likelihood has
// linkage to find), each locus typed completely, with an allele missing,
// untyped, as allele lists holding the drawn alleles, or as alternative
// genotypes one of which is the drawn one; now and then an individual with
// nothing typed, whom the estimation leaves out. Without `missing` every
// locus is typed, completely or ambiguously.
Sample randomSample(unsigned seed, int mostAlleles, bool missing = true) {
  std::mt19937 rng(seed);
  Sample s;
  const int loci = std::uniform_int_distribution<int>(1, 3)(rng);
  for (int l = 0; l < loci; ++l) s.nAllele.push_back(std::uniform_int_distribution<int>(2, mostAlleles)(rng));
  std::vector<std::vector<int>> founders(static_cast<std::size_t>(std::uniform_int_distribution<int>(2, 4)(rng)));
  for (auto& f : founders) {
    for (const int n : s.nAllele) f.push_back(std::uniform_int_distribution<int>(1, n)(rng));
  }
  const int individuals = std::uniform_int_distribution<int>(5, 30)(rng);
  std::vector<bool> leftOut;
  const auto founder = [&]() -> const std::vector<int>& {
    return founders[std::uniform_int_distribution<std::size_t>(0, founders.size() - 1)(rng)];
  };
  for (int i = 0; i < individuals; ++i) {
    if (std::bernoulli_distribution(0.05)(rng)) {
      leftOut.push_back(true);
      continue;
    }
    const std::vector<int>& a = founder();
    const std::vector<int>& b = founder();
    Individual person;
    bool typed = false;
    for (int l = 0; l < loci; ++l) {
      const int n = s.nAllele[static_cast<std::size_t>(l)];
      const auto any = [&] { return std::uniform_int_distribution<int>(1, n)(rng); };
      const auto mutated = [&](int allele) { return std::bernoulli_distribution(0.1)(rng) ? any() : allele; };
      const int x = mutated(a[static_cast<std::size_t>(l)]);
      const int y = mutated(b[static_cast<std::size_t>(l)]);
      LocusTyping t;
      int kind = std::uniform_int_distribution<int>(0, 9)(rng);
      if (!missing && kind < 2) kind = 9;
      switch (kind) {
        case 0: t = {x, 0, {}}; break;
        case 1: t = {0, 0, {}}; break;
        case 2:
        case 3: {
          // Allele lists: the drawn allele and others on each chromosome.
          const std::vector<int> left{x, any()};
          std::vector<int> right{y};
          if (std::bernoulli_distribution(0.5)(rng)) right.push_back(any());
          for (const int p : left) {
            for (const int q : right) t.pairs.emplace_back(p, q);
          }
          break;
        }
        case 4: t.pairs = {{x, y}, {any(), any()}}; break;
        case 5: t.pairs = {{any(), any()}, {y, x}, {any(), any()}}; break;
        default: t = {x, y, {}};
      }
      typed = typed || t.first != 0 || t.second != 0 || !t.pairs.empty();
      person.push_back(t);
    }
    leftOut.push_back(!typed);
    if (typed) s.individuals.push_back(person);
  }
  s.data = genotypeDataOf(s.nAllele, s.individuals, leftOut);
  return s;
}

// Loci of up to three alleles are estimated allele by allele; more are
// first grouped (three groups at most at the coarsest level).
bool grouped(const Sample& s) {
  return std::any_of(s.nAllele.begin(), s.nAllele.end(), [](int n) { return n > 3; });
}

// Settings under which the estimation runs to its optimum: every EM to
// convergence (a tolerance far below any change that matters, iterations
// to match), pruning only what is numerically nothing, and, where asked,
// the final EM from as many starts as the data's size gives.
EstimationOptions convergedOptions(bool finalEm) {
  EstimationOptions options;
  options.em = EmSettings{100000, 1e-13, 1e-12};
  options.finalEm = finalEm;
  options.finalSettings.tolerance = 1e-14;
  options.finalSettings.maxIterations = 100000;
  options.finalSettings.starts = 0;
  options.source = "random genotypes";
  return options;
}

// The frequency of every haplotype (index of the oracle's space) of a
// block, 0 for those it lacks; `alleles` maps a key to the input's alleles.
template <typename Alleles>
std::vector<double> frequenciesOf(const HapTable& table, const brute::HaplotypeLikelihood& likelihood,
                                  Alleles alleles) {
  std::vector<double> out(likelihood.haplotypes(), 0.0);
  for (const Row r : table.rows()) out[likelihood.indexOf(alleles(table.key(r)))] += table.frequency(r);
  return out;
}

std::vector<double> frequenciesOf(const Estimate& e, const Sample& s, const brute::HaplotypeLikelihood& likelihood) {
  return frequenciesOf(e.block.table, likelihood, [&](KeyView key) { return decodeKey(key, e.bounds, s.nAllele); });
}

double largestDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t h = 0; h < a.size(); ++h) d = std::max(d, std::fabs(a[h] - b[h]));
  return d;
}

// The oracle's EM from uniform frequencies (where the estimation starts
// too), and whether random starts all reach the same point (the maximum
// is then one point, and frequencies can be compared).
struct Optimum {
  std::vector<double> frequency;
  double logLikelihood = 0.0;
  bool unique = false;
};

constexpr int kOracleIterations = 200000;
constexpr double kOracleTolerance = 1e-15;
constexpr double kFrequencyTolerance = 1e-5;

Optimum optimumOf(const brute::HaplotypeLikelihood& likelihood, unsigned seed) {
  Optimum out;
  out.frequency = likelihood.em(likelihood.uniform(), kOracleIterations, kOracleTolerance);
  out.logLikelihood = likelihood.logLikelihood(out.frequency);
  out.unique = true;
  std::mt19937 rng(seed);
  for (int start = 0; start < 3 && out.unique; ++start) {
    std::vector<double> p(likelihood.haplotypes());
    double sum = 0.0;
    for (double& f : p) sum += f = std::exponential_distribution<double>(1.0)(rng);
    for (double& f : p) f /= sum;
    out.unique = largestDifference(likelihood.em(p, kOracleIterations, kOracleTolerance), out.frequency) <= 1e-7;
  }
  return out;
}

// The log-likelihood an estimate reports, as the run's summary gives it.
double reportedLikelihood(const Estimate& e, const GenotypeData& data) {
  return logLikelihood(e.block, classCountsOf(data));
}

// Where no EM update of the brute-force likelihood moves the frequencies,
// they are a stationary point of it over the haplotypes they keep (an EM
// update never brings back a haplotype at 0).
double movedByAnUpdate(const brute::HaplotypeLikelihood& likelihood, const std::vector<double>& f) {
  return largestDifference(likelihood.em(f, 1, 0.0), f);
}

constexpr unsigned kSamples = 150;

// The checks every estimate passes: its frequencies add up to 1, the
// log-likelihood it reports is the brute force's at its frequencies (a),
// and they are a stationary point of that likelihood (what an EM run to
// convergence reaches; the partition-ligation alone may stop at a saddle).
void expectStationaryEstimate(const Estimate& e, const Sample& s, const brute::HaplotypeLikelihood& likelihood) {
  const double reported = reportedLikelihood(e, s.data);
  const std::vector<double> f = frequenciesOf(e, s, likelihood);
  double sum = 0.0;
  for (const double x : f) sum += x;
  EXPECT_NEAR(sum, 1.0, 1e-9);
  EXPECT_NEAR(reported, likelihood.logLikelihood(f), 1e-9 * std::fabs(reported));
  EXPECT_LE(movedByAnUpdate(likelihood, f), 1e-7);
}

// Loci of two or three alleles, estimated allele by allele: (a) and the
// stationary point, with and without the final EM; and (b) with the final
// EM from several starts, the maximum: a log-likelihood no less than the
// oracle's EM from uniform frequencies reaches, and where every start of
// the oracle reaches one point, that point's frequencies.
TEST(AmbiguousEstimation, ReportsTheMaximumOfTheBruteForceLikelihood) {
  int unique = 0;
  int withTypings = 0;
  for (unsigned seed = 1; seed <= kSamples; ++seed) {
    const Sample s = randomSample(seed, 3);
    SCOPED_TRACE("sample " + std::to_string(seed));
    ASSERT_GT(s.data.totalCount, 0);
    withTypings += s.data.typings ? 1 : 0;
    const brute::HaplotypeLikelihood likelihood(s.nAllele, s.individuals);
    expectStationaryEstimate(estimate(s.data, convergedOptions(false)), s, likelihood);
    const Estimate e = estimate(s.data, convergedOptions(true));
    expectStationaryEstimate(e, s, likelihood);
    const Optimum optimum = optimumOf(likelihood, seed);
    unique += optimum.unique ? 1 : 0;
    const double reported = reportedLikelihood(e, s.data);
    EXPECT_GE(reported, optimum.logLikelihood - 1e-6)
        << std::setprecision(17) << reported << " below " << optimum.logLikelihood;
    // The oracle's starts may all miss a higher maximum the final EM's
    // starts find; at the oracle's own maximum the points must agree.
    if (optimum.unique && reported <= optimum.logLikelihood + 1e-6) {
      EXPECT_LE(largestDifference(frequenciesOf(e, s, likelihood), optimum.frequency), kFrequencyTolerance);
    }
    if (::testing::Test::HasFailure()) return;
  }
  // The samples hold what the checks are about.
  EXPECT_GE(withTypings, static_cast<int>(kSamples) * 3 / 4);
  EXPECT_GE(unique, static_cast<int>(kSamples) / 4);
}

// Without missing alleles, the final EM pairs every haplotype it brings in
// with the rest of each genotype it fits, so that on loci of up to five
// alleles, typed completely or ambiguously, grouped at first, it gives (a),
// the stationary point, and (b) the maximum: a log-likelihood no less than
// the oracle's EM from uniform frequencies reaches.
TEST(AmbiguousEstimation, FinalEmPairsNewHaplotypesWithAmbiguousTypings) {
  int groupedSamples = 0;
  for (unsigned seed = 1; seed <= kSamples; ++seed) {
    const Sample s = randomSample(2000 + seed, 5, false);
    SCOPED_TRACE("sample " + std::to_string(2000 + seed));
    groupedSamples += grouped(s) ? 1 : 0;
    const brute::HaplotypeLikelihood likelihood(s.nAllele, s.individuals);
    const Estimate e = estimate(s.data, convergedOptions(true));
    expectStationaryEstimate(e, s, likelihood);
    const double oracle = optimumOf(likelihood, seed).logLikelihood;
    EXPECT_GE(reportedLikelihood(e, s.data), oracle - 1e-6);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(groupedSamples, static_cast<int>(kSamples) / 2);
}

// Loci of up to five alleles, grouped at first, with missing alleles too:
// (a) and the stationary point of the partition-ligation. (The coarse
// groupings may leave out a haplotype the maximum holds, so the maximum
// itself is not asked for; nor is the final EM's, which pairs a genotype
// with a missing allele only as the ligation did.)
TEST(AmbiguousEstimation, GroupedLociGiveAStationaryPointOfTheBruteForceLikelihood) {
  int groupedSamples = 0;
  for (unsigned seed = 1; seed <= kSamples; ++seed) {
    const Sample s = randomSample(1000 + seed, 5);
    SCOPED_TRACE("sample " + std::to_string(1000 + seed));
    groupedSamples += grouped(s) ? 1 : 0;
    const brute::HaplotypeLikelihood likelihood(s.nAllele, s.individuals);
    expectStationaryEstimate(estimate(s.data, convergedOptions(false)), s, likelihood);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(groupedSamples, static_cast<int>(kSamples) / 2);
}

// Eleven to thirteen loci of two or three alleles, estimated in two
// segments and ligated, each individual with up to two loci typed
// ambiguously (a list on either chromosome, or an alternative genotype),
// so that a segment's list may hold a homozygous pair before others: the
// ligated pairs of every class are all the pairs of surviving haplotypes
// that fit it, so that (a) holds, and the estimate is a stationary point,
// with and without the final EM.
TEST(AmbiguousEstimation, LigationListsEveryFittingPairOfAmbiguousTypings) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(6000 + seed);
    SCOPED_TRACE("sample " + std::to_string(6000 + seed));
    std::vector<int> nAllele(static_cast<std::size_t>(std::uniform_int_distribution<int>(11, 13)(rng)));
    for (int& n : nAllele) n = std::bernoulli_distribution(0.2)(rng) ? 3 : 2;
    std::vector<std::vector<int>> founders(3);
    for (auto& f : founders) {
      for (const int n : nAllele) f.push_back(std::uniform_int_distribution<int>(1, n)(rng));
    }
    std::vector<Individual> individuals;
    for (int i = 0; i < 30; ++i) {
      const auto& a = founders[std::uniform_int_distribution<std::size_t>(0, 2)(rng)];
      const auto& b = founders[std::uniform_int_distribution<std::size_t>(0, 2)(rng)];
      Individual person;
      for (std::size_t l = 0; l < nAllele.size(); ++l) person.push_back({a[l], b[l], {}});
      for (int k = 0; k < 2; ++k) {
        const std::size_t l = std::uniform_int_distribution<std::size_t>(0, nAllele.size() - 1)(rng);
        const int other = std::uniform_int_distribution<int>(1, nAllele[l])(rng);
        LocusTyping& t = person[l];
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
          case 0: t = {0, 0, {{a[l], b[l]}, {a[l], other}}}; break;
          case 1: t = {0, 0, {{a[l], b[l]}, {other, b[l]}}}; break;
          default: t = {0, 0, {{a[l], b[l]}, {other, other}}};
        }
      }
      individuals.push_back(person);
    }
    Sample s{nAllele, individuals, genotypeDataOf(nAllele, individuals, std::vector<bool>(individuals.size(), false))};
    const brute::HaplotypeLikelihood likelihood(s.nAllele, s.individuals);
    for (const bool finalEm : {false, true}) {
      SCOPED_TRACE(finalEm ? "final EM" : "partition-ligation only");
      const Estimate e = estimate(s.data, convergedOptions(finalEm));
      ASSERT_EQ(e.bounds.size(), 3u) << "two segments";
      expectStationaryEstimate(e, s, likelihood);
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// Group ligation combines one pair of each block's list: an ambiguous
// genotype's lists may hold homozygous pairs beside heterozygous ones, and
// each unordered pair of row tuples they combine into is listed once,
// within the count the ligation plans for. Blocks of three rows, one class.
TEST(AmbiguousLigation, GroupExpansionListsEachCombinationOnce) {
  using Lists = std::vector<std::vector<std::pair<int, int>>>;
  const std::vector<Lists> cases{
      {{{0, 1}}, {{0, 1}}},
      {{{0, 0}}, {{0, 1}}},
      {{{0, 0}, {0, 1}}, {{0, 1}}},
      {{{0, 1}}, {{0, 0}, {0, 1}}},
      {{{0, 0}, {1, 1}}, {{0, 1}, {1, 1}}},
      {{{0, 0}}, {{1, 1}}, {{2, 2}}},
      {{{0, 2}, {1, 1}}, {{0, 0}, {1, 2}}, {{2, 2}, {0, 1}}},
      {{{1, 1}}, {{0, 1}, {2, 2}, {0, 2}}, {{0, 1}}, {{1, 2}, {0, 0}}},
  };
  using Combination = std::pair<std::vector<int>, std::vector<int>>;
  const auto unordered = [](std::vector<int> a, std::vector<int> b) {
    return a < b ? Combination{a, b} : Combination{b, a};
  };
  for (const Lists& lists : cases) {
    std::vector<Block> blocks;
    for (const auto& list : lists) {
      PairList pairs;
      for (const auto& [x, y] : list) pairs.push_back({Row::of(x), Row::of(y)});
      blocks.push_back(Block{testing::tableOf(1, {{{0}, 0.5}, {{1}, 0.3}, {{2}, 0.2}}), {pairs}});
    }
    // Every choice of a pair a block, each in both orientations.
    std::set<Combination> expected;
    const std::function<void(std::size_t, std::vector<int>, std::vector<int>)> walk =
        [&](std::size_t j, std::vector<int> a, std::vector<int> b) {
          if (j == lists.size()) {
            expected.insert(unordered(a, b));
            return;
          }
          for (const auto& [x, y] : lists[j]) {
            for (const bool flip : {false, true}) {
              std::vector<int> a2 = a;
              std::vector<int> b2 = b;
              a2.push_back(flip ? y : x);
              b2.push_back(flip ? x : y);
              walk(j + 1, a2, b2);
            }
          }
        };
    walk(0, {}, {});
    const ItemRange members{0, static_cast<int>(blocks.size())};
    const GroupExpansion expansion = expandGroupPhases(blocks, members, nullptr, {true});
    std::multiset<Combination> listed;
    for (std::size_t t = 0; t < expansion[0].pairCount(); ++t) {
      std::vector<int> a;
      std::vector<int> b;
      for (const Row r : expansion[0].rowKey(2 * t)) a.push_back(static_cast<int>(r.value()));
      for (const Row r : expansion[0].rowKey(2 * t + 1)) b.push_back(static_cast<int>(r.value()));
      listed.insert(unordered(a, b));
    }
    SCOPED_TRACE("case " + std::to_string(&lists - cases.data()));
    EXPECT_EQ(std::set<Combination>(listed.begin(), listed.end()), expected);
    EXPECT_EQ(listed.size(), expected.size()) << "a combination listed twice";
    EXPECT_LE(expansion[0].pairCount(), classCombinations(blocks, members, 0));
  }
}

// Twelve loci of three alleles and many individuals of many haplotypes, so
// that the two segments' tables are large enough for group ligation, each
// individual with up to two loci typed ambiguously: the ligated pairs of
// every class are all the pairs of surviving haplotypes that fit it, each
// once, so that (a) holds. (The final EM is left out: these genotypes have
// more phasings than it lists for an ambiguous genotype.)
TEST(AmbiguousEstimation, GroupLigationListsEveryFittingPairOnce) {
  for (unsigned seed = 1; seed <= 2; ++seed) {
    std::mt19937 rng(6500 + seed);
    SCOPED_TRACE("sample " + std::to_string(6500 + seed));
    const std::vector<int> nAllele(12, 3);
    std::vector<std::vector<int>> founders(200);
    for (auto& f : founders) {
      for (const int n : nAllele) f.push_back(std::uniform_int_distribution<int>(1, n)(rng));
    }
    std::vector<Individual> individuals;
    for (int i = 0; i < 500; ++i) {
      const auto& a = founders[std::uniform_int_distribution<std::size_t>(0, founders.size() - 1)(rng)];
      const auto& b = founders[std::uniform_int_distribution<std::size_t>(0, founders.size() - 1)(rng)];
      Individual person;
      for (std::size_t l = 0; l < nAllele.size(); ++l) person.push_back({a[l], b[l], {}});
      for (int k = 0; k < 2; ++k) {
        const std::size_t l = std::uniform_int_distribution<std::size_t>(0, nAllele.size() - 1)(rng);
        const int other = std::uniform_int_distribution<int>(1, nAllele[l])(rng);
        person[l] = {0, 0, {{a[l], b[l]}, {other, other}}};
      }
      individuals.push_back(person);
    }
    Sample s{nAllele, individuals, genotypeDataOf(nAllele, individuals, std::vector<bool>(individuals.size(), false))};
    const brute::HaplotypeLikelihood likelihood(s.nAllele, s.individuals);
    EstimationOptions options = convergedOptions(false);
    options.em = EmSettings{};  // the default EM: group ligation's levels are many
    const Estimate e = estimate(s.data, options);
    ASSERT_EQ(e.strategy, LigationStrategy::Group);
    const double reported = reportedLikelihood(e, s.data);
    EXPECT_NEAR(reported, likelihood.logLikelihood(frequenciesOf(e, s, likelihood)), 1e-9 * std::fabs(reported));
  }
}

// (c) One thread and four give the same estimate to the bit, with the
// final EM's starts run side by side.
TEST(AmbiguousEstimation, EveryThreadCountGivesTheSameFrequencies) {
  const ThreadPool one(1);
  const ThreadPool four(4);
  for (unsigned seed = 1; seed <= 40; ++seed) {
    const Sample s = randomSample(3000 + seed, 5);
    SCOPED_TRACE("sample " + std::to_string(3000 + seed));
    for (const bool finalEm : {false, true}) {
      const EstimationOptions options = convergedOptions(finalEm);
      const Estimate a = estimate(s.data, options, {}, nullptr, &one);
      const Estimate b = estimate(s.data, options, {}, nullptr, &four);
      testing::expectSameTable(b.block.table, a.block.table);
      EXPECT_EQ(b.block.lists, a.block.lists);
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// The data renumbered as --allele-order frequency numbers it, estimated,
// and the estimate mapped back to the input's alleles.
struct Renumbered {
  GenotypeData data;
  AlleleOrder order;
  Estimate estimate;
};

Renumbered renumbered(const Sample& s, const EstimationOptions& options) {
  Renumbered r;
  r.data = s.data;
  r.order = AlleleOrder::of(AlleleOrdering::Frequency, s.data, {});
  r.order.recodeInPlace(r.data);
  r.estimate = estimate(r.data, options);
  return r;
}

// (d) Alleles numbered by their counts: the log-likelihood reported is the
// brute force's at the frequencies mapped back to the input's alleles, and
// they are a stationary point of it, on every sample; on loci estimated
// allele by allele (no grouping, whose groups the numbering changes) the
// final EM's log-likelihood is the input order's.
TEST(AmbiguousEstimation, FrequencyOrderGivesTheSameLikelihood) {
  int renumberedSamples = 0;
  for (unsigned seed = 1; seed <= kSamples; ++seed) {
    const Sample s = randomSample(4000 + seed, seed % 2 == 0 ? 3 : 5);
    SCOPED_TRACE("sample " + std::to_string(4000 + seed));
    const brute::HaplotypeLikelihood likelihood(s.nAllele, s.individuals);
    for (const bool finalEm : {false, true}) {
      if (finalEm && grouped(s)) continue;
      SCOPED_TRACE(finalEm ? "final EM" : "partition-ligation only");
      const EstimationOptions options = convergedOptions(finalEm);
      const Renumbered r = renumbered(s, options);
      renumberedSamples += r.order.identity() || finalEm ? 0 : 1;
      const KeyDecoder decoder{r.estimate.bounds, r.data.nAllele, r.order};
      const std::vector<double> f =
          frequenciesOf(r.estimate.block.table, likelihood, [&](KeyView key) { return decoder.alleles(key); });
      const double reported = reportedLikelihood(r.estimate, r.data);
      EXPECT_NEAR(reported, likelihood.logLikelihood(f), 1e-9 * std::fabs(reported));
      EXPECT_LE(movedByAnUpdate(likelihood, f), 1e-7);
      if (finalEm) {
        EXPECT_NEAR(reported, reportedLikelihood(estimate(s.data, options), s.data), 1e-6);
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(renumberedSamples, static_cast<int>(kSamples) / 2);
}

// (e) The bootstrap on such genotypes: every replicate estimated, each
// row's quantiles ordered within [0, 1] and its support a share. Where
// every individual has one genotype, each replicate is the sample itself:
// its quantiles are the estimate and its support 1, exactly.
TEST(AmbiguousEstimation, BootstrapRunsAndItsIntervalsHoldTheEstimate) {
  const ThreadPool threads(2);
  const auto bootstrapOf = [&](const GenotypeData& data, const Estimate& e) {
    const KeyDecoder decoder{e.bounds, data.nAllele, AlleleOrder()};
    const LinkageTable point(e.block.table, decoder, data.nloci);
    return bootstrap(data, convergedOptions(true), 20, e, decoder, threads, {}, true, data.nloci > 1 ? &point : nullptr);
  };
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const Sample s = randomSample(5000 + seed, 5);
    SCOPED_TRACE("sample " + std::to_string(5000 + seed));
    const Estimate e = estimate(s.data, convergedOptions(true));
    const BootstrapSummary b = bootstrapOf(s.data, e);
    EXPECT_EQ(b.replicates, 20);
    const auto rows = static_cast<std::size_t>(e.block.table.rowCount());
    ASSERT_EQ(b.rows.low.size(), rows);
    ASSERT_EQ(b.rows.high.size(), rows);
    ASSERT_EQ(b.rows.support.size(), rows);
    for (std::size_t r = 0; r < rows; ++r) {
      EXPECT_LE(0.0, b.rows.low[r]);
      EXPECT_LE(b.rows.low[r], b.rows.high[r]);
      EXPECT_LE(b.rows.high[r], 1.0);
      EXPECT_GE(b.rows.support[r], 0.0);
      EXPECT_LE(b.rows.support[r], 1.0);
      const Interval basic = basicInterval(e.block.table.frequency(Row::of(r)), b.rows.low[r], b.rows.high[r]);
      EXPECT_LE(basic.low, basic.high);
    }
  }
  for (const std::vector<std::string>& typing :
       {std::vector<std::string>{"1/2+3", "1+2|2+2"}, std::vector<std::string>{"1+2|3+3|1+3", "0+2", "1/3+2/3"}}) {
    Individual person;
    for (const std::string& t : typing) person.push_back(typingOf(t));
    const std::vector<int> nAllele(typing.size(), 4);
    const std::vector<Individual> everyone(12, person);
    const GenotypeData data = genotypeDataOf(nAllele, everyone, std::vector<bool>(everyone.size(), false));
    const Estimate e = estimate(data, convergedOptions(true));
    const BootstrapSummary b = bootstrapOf(data, e);
    for (const Row r : e.block.table.rows()) {
      EXPECT_EQ(b.rows.low[r.at()], e.block.table.frequency(r));
      EXPECT_EQ(b.rows.high[r.at()], e.block.table.frequency(r));
      EXPECT_EQ(b.rows.support[r.at()], 1.0);
    }
  }
}

}  // namespace
}  // namespace hapfreq
