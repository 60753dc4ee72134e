// Tests of association between haplotypes and a trait, on an estimate: the
// score statistics of a generalised linear model whose haplotype effects
// are averaged over each individual's pairs with their posterior shares, so
// that phase uncertainty is carried into the test rather than resolved by a
// best guess.
//
//   const hapfreq::Trait t = hapfreq::readTrait("traits.tsv", {"resp", {"age"}}, result.genotypes());
//   const hapfreq::ScoreTest s = hapfreq::scoreTest(result, t);
//   use(s.global, s.df, s.p);
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hapfreq/hapfreq.hpp"
#include "hapfreq/outputs.hpp"

namespace hapfreq {

// How the trait is modelled: a normal trait with the identity link, or a
// 0/1 trait with the logit link.
enum class TraitType { Gaussian, Binomial };

// What a haplotype adds to the linear predictor of an individual: its
// number of copies (additive), whether there is at least one (dominant),
// or whether there are two (recessive).
enum class HaploEffect { Additive, Dominant, Recessive };

// The effect's name as --haplo-effect takes it ("additive", ...).
const char* haploEffectName(HaploEffect effect);

// Haplotype h of a result as the association tables write it: its allele
// labels joined by '~'.
std::string joinedAlleles(const Result& result, std::size_t h);

// A trait and its covariates per individual of an input, in the input's
// order. An individual with usable[i] == 0 is left out of every test.
struct Trait {
  TraitType type = TraitType::Gaussian;
  std::string name;
  std::vector<double> values;              // per individual; 0 or 1 for a binomial trait
  std::vector<char> usable;                // per individual; empty: every individual
  std::vector<std::string> covariateNames;
  std::vector<double> covariates;          // [individual * covariates + k]
  // How the table matched the input, as warnings a run should print: ids
  // naming no individual, individuals without a row or with a missing value.
  std::vector<std::string> warnings;
};

// The columns of a sample table a trait is read from.
struct TraitColumns {
  std::string trait;
  std::vector<std::string> covariates;
  TraitType type = TraitType::Gaussian;
};

// Reads a tab-separated table whose first column is the sample id, matched
// to the individuals of `genotypes` (for the genotype format, their numbers
// from 1). A missing cell (empty, NA or .) leaves its individual out.
// Throws FileError, InputError (file, line and column of a value that is
// not a number, or not 0 or 1 for a binomial trait) or UsageError (a
// column the table lacks).
Trait readTrait(const std::string& path, const TraitColumns& columns, const Genotypes& genotypes);

struct ScoreSettings {
  HaploEffect effect = HaploEffect::Additive;
  // Haplotypes expected fewer times than this in the estimation's sample
  // (2N times their frequency) are pooled into one rare haplotype.
  double minCount = 5.0;
  int permutations = 0;    // 0: none
  std::uint64_t seed = 1;  // permutation b draws from its own stream of the seed
  int threads = 1;         // 0: every core; the results are the same for every count
};

// One haplotype's own test: its score over the root of its variance
// (normal under the null), with the two-sided p-value.
struct HaplotypeScore {
  std::size_t haplotype = 0;  // in the result
  double frequency = 0.0;
  double score = 0.0;
  double p = 1.0;
  // With permutations: the share of permutations (with the data's own
  // ordering counted as one) whose |score| reaches this one's.
  double pPermutation = std::numeric_limits<double>::quiet_NaN();
};

struct ScoreTest {
  TraitType type = TraitType::Gaussian;
  HaploEffect effect = HaploEffect::Additive;
  int individuals = 0;                 // in the test
  double minCount = 5.0;
  // The global statistic UᵀV⁻U (V⁻ a generalised inverse of V), its degrees
  // of freedom (the rank of V) and its chi-square p-value.
  double global = 0.0;
  int df = 0;
  double p = 1.0;
  // The haplotypes tested on their own, in the result's order; the rare
  // ones enter the global statistic as one pooled column.
  std::vector<HaplotypeScore> haplotypes;
  std::size_t rareHaplotypes = 0;
  double rareFrequency = 0.0;
  double maxScore = 0.0;               // the largest |score| of a haplotype
  int permutations = 0;
  double pGlobalPermutation = std::numeric_limits<double>::quiet_NaN();
  double pMaxPermutation = std::numeric_limits<double>::quiet_NaN();
};

// The score test of haplotype-trait association on `result`. Individuals
// the estimation left out, those without a pair and those the trait leaves
// out are not in the test. Throws UsageError for a trait of another length
// than the result's individuals, fewer individuals than parameters, a
// binomial trait without both outcomes, or no haplotype to test; Cancelled
// when callbacks.cancelled says so between permutations.
ScoreTest scoreTest(const Result& result, const Trait& trait, const ScoreSettings& settings = {},
                    const Callbacks& callbacks = {});

// One line per tested haplotype: its row in the haplotype table, its
// alleles (labels joined by '~'), frequency, score, p and permutation p
// (NA without permutations).
void writeScoreTable(const Result& result, const ScoreTest& test, const TextSink& out);

// The test's global results as a JSON object, for the summary.
std::string scoreTestJson(const ScoreTest& test, const Trait& trait);

}  // namespace hapfreq
