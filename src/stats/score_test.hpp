// The haplotype score test on a phased sample: each individual's posterior
// pairs, the haplotypes' frequencies and a trait.
//
// Under the null the trait follows a generalised linear model on the
// covariates alone (intercept included): identity link with the residual
// variance σ² on n - p degrees of freedom for a gaussian trait, logit link
// for a binomial one. Per individual i, x_j is the haplotype design of its
// pair j (per tested haplotype its copies, or whether it carries one or
// two; the rare haplotypes pooled into one last column), x̄_i and C_i the
// mean and covariance of x over its pairs with their posterior shares,
// s_i = (y_i - μ_i)/a and w_i the GLM weight (1/σ² or μ_i(1 - μ_i)):
//
//   U = Σ s_i x̄_i
//   V = Σ [w_i x̄_i x̄_iᵀ + (w_i - s_i²) C_i] - B A⁻¹ Bᵀ,
//       B = Σ w_i x̄_i X_iᵀ, A = Σ w_i X_i X_iᵀ
//
// U is the score of the haplotype effects at zero; V its observed
// information, phase uncertainty included (the C_i term: the information
// the unknown phase takes away), with the covariates' effects estimated.
// The haplotype frequencies are held as given. The global statistic is
// UᵀV⁻U, V⁻ a generalised inverse of V (U lies in V's range, so any gives
// the same value: a pivoted Cholesky factorisation that stops at pivots
// below 1e-5 of V's largest diagonal); its degrees of freedom are the
// eigenvalues of V above 1e-5 of the largest. Haplotype h's own statistic
// is U_h / √V_hh.
//
// A permutation reassigns the rows of trait and covariates among the
// individuals, with the genotypes kept: the null fit of the permuted data is
// the fit of the data, so only the sums are made again. Permutation b
// shuffles with its own stream of the seed, so the results are the same on
// any number of threads.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "hapfreq/association.hpp"
#include "hapfreq/values.hpp"

namespace hapfreq {

class ThreadPool;

// What the test needs of an estimate.
struct PhasedSample {
  std::vector<double> frequency;                  // per haplotype
  std::vector<std::vector<HaplotypePair>> pairs;  // per individual; empty: not estimated
  // The individuals of the estimation, whose 2N·frequency is a haplotype's
  // expected count.
  std::size_t sampleSize = 0;
};

// `checkpoint` is called between blocks of permutations (on the calling
// thread); it may throw to stop.
ScoreTest scoreTestOf(const PhasedSample& sample, const Trait& trait, const ScoreSettings& settings,
                      const ThreadPool* threads = nullptr, const std::function<void()>& checkpoint = {});

// The upper tail of a chi-square with `df` degrees of freedom at x, and of
// a standard normal's |z| (two-sided).
double chiSquareUpperTail(double x, int df);
double normalTwoSided(double z);

}  // namespace hapfreq
