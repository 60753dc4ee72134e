// A regression of a trait on haplotype effects and covariates, over an
// estimate's haplotype pairs:
//
//   const hapfreq::Trait t = hapfreq::readTrait("traits.tsv", {"resp", {"male"}}, result.genotypes());
//   hapfreq::RegressionSettings s;
//   s.minFrequency = 0.02;
//   const hapfreq::Regression fit = hapfreq::regress(result, t, s);
//
// Each individual stands for each of its pairs, weighted by the pair's
// posterior given both its genotype and its trait; the coefficients, the
// pairs' weights and (unless held) the haplotype frequencies are fitted
// together by EM. The base is the most frequent haplotype; haplotypes
// below RegressionSettings::minFrequency share one term. Standard errors
// are Louis's, over the coefficients and the frequencies together.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hapfreq/association.hpp"
#include "hapfreq/hapfreq.hpp"
#include "hapfreq/outputs.hpp"

namespace hapfreq {

struct RegressionSettings {
  HaploEffect effect = HaploEffect::Additive;
  // Haplotypes whose frequency in the estimate is below this are pooled
  // into one "rare" term.
  double minFrequency = 0.01;
  // Re-estimate the frequencies with the coefficients (true), or hold them
  // at the estimate's: then only the pairs' weights follow the trait, and
  // the standard errors leave out the frequencies' uncertainty.
  bool updateFrequencies = true;
  int maxIterations = 1000;
  double tolerance = 1e-10;  // on the log-likelihood's and the coefficients' relative change
};

struct RegressionCoefficient {
  enum class Kind { Intercept, Covariate, Haplotype, Rare };
  Kind kind = Kind::Intercept;
  std::string term;            // "intercept", the covariate's name, "hap.N" (N from 1 in the result's order), "rare"
  std::size_t haplotype = 0;   // Kind::Haplotype: the result's haplotype (from 0)
  double frequency = 0.0;      // Haplotype: its fitted frequency; Rare: theirs summed; 0 otherwise
  double coefficient = 0.0;
  double se = 0.0;
  double z = 0.0;
  double p = 1.0;              // two-sided, normal
  // Binomial only: exp(coefficient) and its 95 % interval exp(b ± 1.959964 se).
  double oddsRatio = 0.0;
  double oddsRatioLow = 0.0;
  double oddsRatioHigh = 0.0;
};

struct Regression {
  TraitType type = TraitType::Gaussian;  // the trait's: identity link, or logit for a binomial trait
  HaploEffect effect = HaploEffect::Additive;
  double minFrequency = 0.01;
  bool frequenciesUpdated = true;
  std::vector<RegressionCoefficient> coefficients;
  std::size_t base = 0;               // the result's haplotype left out of the design
  double baseFrequency = 0.0;
  std::vector<std::size_t> rare;      // the result's haplotypes pooled
  double logLikelihood = 0.0;         // of the trait and the genotypes together
  double dispersion = 1.0;            // gaussian: weighted residual sum of squares over n - p
  int iterations = 0;
  bool converged = false;
  std::size_t individuals = 0;        // in the fit
  std::size_t individualsLeftOut = 0; // without a trait value, or not in the estimate
  std::size_t pairs = 0;              // rows of the fit
};

// Individuals the estimation left out, those without a pair and those the
// trait leaves out are not in the fit. Throws UsageError when the trait
// does not match the result (its length, or a covariate count), a binomial value is not 0 or 1, the settings are
// out of range, or the fit cannot be made (no individual, fewer
// individuals than terms, a trait that does not vary, a singular design).
Regression regress(const Result& result, const Trait& trait, const RegressionSettings& settings = {});

// One line per term: term (intercept, a covariate, hap.N for the haplotype
// table's row N, rare), its haplotype's alleles (labels joined by '~'; NA
// for other terms), frequency (NA for the intercept and covariates),
// coefficient, se, z, p, and for a binomial trait or, or_low, or_high; then
// the base's line, its alleles and frequency and NA for the rest.
void writeRegressionTable(const Result& result, const Regression& fit, const TextSink& out);

// The fit as a JSON object, for the summary.
std::string regressionJson(const Result& result, const Regression& fit, const Trait& trait);

}  // namespace hapfreq
