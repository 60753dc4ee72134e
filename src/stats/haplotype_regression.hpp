// A regression of a trait on haplotype effects and covariates when the
// phase is not known: every individual stands for each of its haplotype
// pairs, one row a pair, weighted by the pair's posterior given both the
// genotype and the trait (Lake et al. 2003, Hum Hered 55:56).
//
// The model of individual i with pair (a, b): E[y] = g⁻¹(x_ab·β), where x
// holds 1, the covariates, and one column per common haplotype other than
// the base (its copies in the pair, coded as the effect says) and one for
// the rare haplotypes pooled. The likelihood is
//   L = Π_i Σ_(a,b) P(y_i | x_ab, β) · c_ab f_a f_b,   c_ab = 2 for a ≠ b,
// maximised by EM: the posterior of each pair from the current β and f,
// then β by IRLS over the weighted rows and (unless held) f as the
// posterior haplotype counts over 2n. The variance is Louis's: the complete
// information's expectation less the covariance of the complete scores,
// per individual, over β and the free frequencies together.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "hapfreq/regression.hpp"
#include "stats/trait_data.hpp"

namespace hapfreq {

struct RegressionOptions {
  TraitType type = TraitType::Gaussian;
  HaploEffect coding = HaploEffect::Additive;
  // Haplotypes whose frequency (as given) is below this share one term.
  double minFrequency = 0.01;
  // Re-estimate the frequencies with β (the joint maximum), or hold them
  // at those given (only the pairs' posteriors then follow the trait).
  bool updateFrequencies = true;
  int maxIterations = 1000;
  // Stop once an EM step moves the log-likelihood by less than this
  // (relative to max(1, |ll|)), no coefficient by more (relative to
  // max(1, |β|)) and no frequency by more.
  double tolerance = 1e-10;
};

// What the fit runs on: the haplotypes' frequencies, and per individual in
// the fit its trait value, its covariates and its pairs (a, b), a ≤ b or
// not: each unordered pair once.
struct RegressionData {
  std::string traitName;
  std::vector<double> frequencies;
  std::vector<std::string> covariateNames;
  std::vector<double> value;                                       // per individual
  std::vector<double> covariates;                                  // [individual * k + j]
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> pairs;  // per individual

  std::size_t individuals() const { return value.size(); }
};

enum class TermKind { Intercept, Covariate, Haplotype, Rare };

struct RegressionTerm {
  TermKind kind = TermKind::Intercept;
  std::string name;              // the covariate's; empty otherwise
  std::size_t haplotype = 0;     // for TermKind::Haplotype
  double frequency = 0.0;        // the haplotype's (the rare ones' sum); 0 otherwise
  double coefficient = 0.0;
  double se = 0.0;
  double z = 0.0;
  double p = 1.0;
};

struct RegressionFit {
  TraitType type = TraitType::Gaussian;
  std::vector<RegressionTerm> terms;  // intercept, covariates, haplotypes (as given), rare
  std::size_t base = 0;               // the haplotype left out of the design
  double baseFrequency = 0.0;
  std::vector<std::size_t> rare;      // the haplotypes pooled, in order
  std::vector<double> frequencies;    // at the fit (those given when held)
  double logLikelihood = 0.0;         // of the trait and the genotypes together
  double dispersion = 1.0;            // gaussian: the weighted residual sum of squares over n - p
  int iterations = 0;
  bool converged = false;
  std::size_t individuals = 0;
  std::size_t rows = 0;               // pairs over all individuals
};

// Throws UsageError when the fit has no individual, fewer individuals than
// terms, a trait that does not vary, or a design or information matrix
// that is singular (a covariate that repeats another, say).
RegressionFit fitHaplotypeRegression(const RegressionData& data, const RegressionOptions& options);

// The two-sided p of a standard normal deviate.
double twoSidedNormalP(double z);

}  // namespace hapfreq
