// The haplotype regression against fits made here by other means: ordinary
// least squares and logistic regression by their normal equations where no
// phase is uncertain, and a literal EM over every pair (with a numerical
// observed information) where it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "hapfreq/errors.hpp"
#include "hapfreq/hapfreq.hpp"
#include "hapfreq/regression.hpp"
#include "stats/haplotype_regression.hpp"

namespace hapfreq {
namespace {

using Matrix = std::vector<std::vector<double>>;

// Gauss-Jordan inverse with partial pivoting.
Matrix inverse(Matrix a) {
  // Needs a square, nonsingular matrix. A column with no nonzero pivot left is not detected; the
  // division by it would fill the result with infinities or NaN. The argument is taken by value
  // because the elimination turns it into the identity while the same row operations turn inv into
  // the inverse.
  const std::size_t n = a.size();
  Matrix inv(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1.0;
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
    }
    std::swap(a[c], a[pivot]);
    std::swap(inv[c], inv[pivot]);
    // Copied before the loop, because the loop overwrites a[c][c] with 1 at k = c and the
    // remaining divisions still need the old pivot.
    const double d = a[c][c];
    for (std::size_t k = 0; k < n; ++k) {
      a[c][k] /= d;
      inv[c][k] /= d;
    }
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      // Copied for the same reason as the pivot: a[r][c] becomes 0 inside the loop. Rows above the
      // pivot are cleared as well as those below, so no back substitution follows.
      const double f = a[r][c];
      for (std::size_t k = 0; k < n; ++k) {
        a[r][k] -= f * a[c][k];
        inv[r][k] -= f * inv[c][k];
      }
    }
  }
  return inv;
}

// The inner loop runs over v, so each row of m must have at least v.size() entries.
std::vector<double> times(const Matrix& m, const std::vector<double>& v) {
  std::vector<double> out(m.size(), 0.0);
  for (std::size_t i = 0; i < m.size(); ++i) {
    for (std::size_t j = 0; j < v.size(); ++j) out[i] += m[i][j] * v[j];
  }
  return out;
}

double logistic(double eta) { return 1.0 / (1.0 + std::exp(-eta)); }

// For 0, 1 and 2 copies the codes are 0, 1, 1 (dominant), 0, 0, 1 (recessive) and 0, 1, 2
// (additive, the fall-through). For a pooled term, copies is the sum over the pool, so carrying
// two different pooled haplotypes counts as 2.
double coded(int copies, HaploEffect e) {
  if (e == HaploEffect::Dominant) return copies > 0 ? 1.0 : 0.0;
  if (e == HaploEffect::Recessive) return copies == 2 ? 1.0 : 0.0;
  return copies;
}

// A fixed stream of numbers in (-0.5, 0.5), the same on every machine.
struct Noise {
  unsigned state = 12345u;
  double next() {
    // Unsigned arithmetic wraps instead of overflowing, which the generator relies on. With a
    // 32-bit unsigned, the first call moves the state from 12345 to 3554416254.
    state = state * 1103515245u + 12345u;
    // Bits 8 to 23 give a whole number from 0 to 65535, scaled to steps of 1/65536. The first
    // state yields 56342, so the first value is 56342 / 65536 - 0.5, about 0.36.
    return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0 - 0.5;
  }
};

// ---------------------------------------------------------------------------
// No phase uncertainty: two biallelic loci and no individual heterozygous
// at both, so every genotype has one pair. Haplotypes A = 1-1, B = 2-1,
// C = 1-2, D = 2-2.

const std::vector<std::vector<int>> kHaplotypes = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
// Pairs with one heterozygous locus at most, as often as the cycle repeats them.
const std::vector<std::pair<int, int>> kKnownPairs = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {0, 1}, {1, 3}, {2, 2},
                                                      {0, 2}, {2, 3}, {0, 0}, {1, 1}, {0, 1}, {3, 3}, {0, 2}};

// One run of the known-phase test. minFrequency is the share of the 2n haplotype copies below
// which a haplotype other than the base loses its own term and joins the pool; 0.0 pools nothing.
struct KnownCase {
  const char* name;
  TraitType family;
  HaploEffect effect;
  double minFrequency;
};

class KnownPhase : public ::testing::TestWithParam<KnownCase> {};

// Simulates a trait on genotypes whose pairs are known, fits it through the public estimate() and
// regress(), then solves the same regression by normal equations on the true pairs and compares
// term by term.
TEST_P(KnownPhase, FitIsTheRegressionOfTheKnownPairs) {
  const KnownCase c = GetParam();
  // Six full rounds of the 14 pairs, giving 60, 48, 36 and 24 copies of A, B, C and D out of 168.
  const int n = 84;
  std::vector<std::pair<int, int>> pairOf;
  std::vector<int> alleles;
  std::vector<double> male, y;
  Noise noise;
  const double effect[4] = {0.0, 0.8, -0.6, 0.4};
  for (int i = 0; i < n; ++i) {
    const auto [a, b] = kKnownPairs[static_cast<std::size_t>(i) % kKnownPairs.size()];
    pairOf.push_back({a, b});
    // Alleles are laid out by individual, then locus, then the two copies. Pair {1, 3} becomes 2,
    // 2 at locus 1 and 1, 2 at locus 2.
    for (int l = 0; l < 2; ++l) {
      alleles.push_back(kHaplotypes[static_cast<std::size_t>(a)][static_cast<std::size_t>(l)]);
      alleles.push_back(kHaplotypes[static_cast<std::size_t>(b)][static_cast<std::size_t>(l)]);
    }
    male.push_back((i * 7) % 3 == 0 ? 1.0 : 0.0);
    // The haplotype effects add up per copy whatever coding is tested. The test compares two fits
    // of the same data, so the trait need not follow the fitted model. The noise here spans -1 to
    // 1.
    const double eta = 0.2 + 0.5 * male.back() + effect[a] + effect[b] + 2.0 * noise.next();
    // A binomial trait draws a second noise value and cuts at 0.9, so the outcome is not a fixed
    // function of eta and the groups can overlap.
    y.push_back(c.family == TraitType::Binomial ? (eta + 1.5 * noise.next() > 0.9 ? 1.0 : 0.0) : eta);
  }
  GenotypeMatrix m;
  m.alleles = alleles;
  m.individuals = n;
  m.loci = 2;
  const Result result = estimate(Genotypes::fromMatrix(m));
  Trait trait;
  trait.name = "y";
  trait.values = y;
  trait.covariateNames = {"male"};
  trait.covariates = male;
  trait.type = c.family;
  RegressionSettings s;
  s.effect = c.effect;
  s.minFrequency = c.minFrequency;
  const Regression fit = regress(result, trait, s);

  // The oracle's own terms: counted haplotypes, the most frequent the base.
  std::vector<int> count(4, 0);
  // A homozygote such as {0, 0} adds two copies to the same haplotype, so the counts sum to 2n.
  for (const auto& [a, b] : pairOf) ++count[static_cast<std::size_t>(a)], ++count[static_cast<std::size_t>(b)];
  // max_element returns the first maximum, so a tie would go to the lower index. Here haplotype 0
  // leads with 60 copies.
  const int base = static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
  std::vector<int> common, rare;
  for (int h = 0; h < 4; ++h) {
    if (h == base) continue;
    (count[static_cast<std::size_t>(h)] / (2.0 * n) >= c.minFrequency ? common : rare).push_back(h);
  }
  Matrix x;
  for (int i = 0; i < n; ++i) {
    // Column order is intercept, covariate, common haplotypes, then the pool if there is one. The
    // comparison further down relies on haplotype columns starting at index 2.
    std::vector<double> row = {1.0, male[static_cast<std::size_t>(i)]};
    const auto [a, b] = pairOf[static_cast<std::size_t>(i)];
    for (const int h : common) row.push_back(coded((a == h) + (b == h), c.effect));
    if (!rare.empty()) {
      const int copies = std::count(rare.begin(), rare.end(), a) + std::count(rare.begin(), rare.end(), b);
      row.push_back(coded(copies, c.effect));
    }
    x.push_back(row);
  }
  const std::size_t p = x[0].size();
  std::vector<double> beta(p, 0.0);
  Matrix cov;
  // Least squares is solved exactly in one step. The logistic fit takes 60 Newton steps from zero
  // without a convergence test; surplus steps leave a converged beta in place.
  for (int step = 0; step < (c.family == TraitType::Binomial ? 60 : 1); ++step) {
    Matrix xtwx(p, std::vector<double>(p, 0.0));
    std::vector<double> xtr(p, 0.0);
    for (int i = 0; i < n; ++i) {
      const auto& r = x[static_cast<std::size_t>(i)];
      double eta = 0.0;
      for (std::size_t k = 0; k < p; ++k) eta += r[k] * beta[k];
      // With mu = 0 and w = 1 the sums below become X'X and X'y, the ordinary normal equations, so
      // one loop serves both families.
      const double mu = c.family == TraitType::Binomial ? logistic(eta) : 0.0;
      const double w = c.family == TraitType::Binomial ? mu * (1 - mu) : 1.0;
      const double resid = c.family == TraitType::Binomial ? y[static_cast<std::size_t>(i)] - mu
                                                                   : y[static_cast<std::size_t>(i)];
      for (std::size_t a = 0; a < p; ++a) {
        xtr[a] += r[a] * resid;
        for (std::size_t b = 0; b < p; ++b) xtwx[a][b] += w * r[a] * r[b];
      }
    }
    // For the logistic fit this is the inverse information at the beta before the last step, which
    // equals the one at the solution once the steps have converged.
    cov = inverse(xtwx);
    const std::vector<double> d = times(cov, xtr);
    // A Newton step is added to beta, while the least squares solution replaces it.
    for (std::size_t k = 0; k < p; ++k) beta[k] = c.family == TraitType::Binomial ? beta[k] + d[k] : d[k];
  }
  if (c.family == TraitType::Gaussian) {
    double rss = 0.0;
    for (int i = 0; i < n; ++i) {
      double mu = 0.0;
      for (std::size_t k = 0; k < p; ++k) mu += x[static_cast<std::size_t>(i)][k] * beta[k];
      rss += (y[static_cast<std::size_t>(i)] - mu) * (y[static_cast<std::size_t>(i)] - mu);
    }
    // The residual variance divides by n - p, not n: with five terms that is 84 - 5 = 79. The
    // covariance is scaled by it only for the Gaussian family, since the logistic inverse
    // information already is the covariance.
    const double sigma2 = rss / static_cast<double>(n - static_cast<int>(p));
    for (auto& row : cov) for (double& v : row) v *= sigma2;
    EXPECT_NEAR(fit.dispersion, sigma2, 1e-9 * sigma2);
  }

  // Fatal on mismatch, because the loop below indexes beta and cov with the fit's term numbers.
  ASSERT_EQ(fit.coefficients.size(), p);
  EXPECT_EQ(result.alleles(fit.base), kHaplotypes[static_cast<std::size_t>(base)]);
  EXPECT_EQ(fit.rare.size(), rare.size());
  for (std::size_t k = 0; k < p; ++k) {
    // The fit orders its haplotype terms as the result does; find the
    // oracle's column of each by its alleles.
    const RegressionCoefficient& t = fit.coefficients[k];
    // Terms that are not a single haplotype keep their position, so the fit must put the intercept
    // and covariate first and a pooled term last, as the oracle does.
    std::size_t col = k;
    if (t.kind == RegressionCoefficient::Kind::Haplotype) {
      const auto at = std::find_if(common.begin(), common.end(), [&](int h) {
        return kHaplotypes[static_cast<std::size_t>(h)] == result.alleles(t.haplotype);
      });
      // Stops the test before the iterator is dereferenced when the fit gives a term to a
      // haplotype the oracle treats as base or rare.
      ASSERT_NE(at, common.end()) << t.term;
      col = 2 + static_cast<std::size_t>(at - common.begin());
      EXPECT_NEAR(t.frequency, count[static_cast<std::size_t>(*at)] / (2.0 * n), 1e-9);
    }
    EXPECT_NEAR(t.coefficient, beta[col], 1e-8 * std::max(1.0, std::abs(beta[col]))) << t.term;
    EXPECT_NEAR(t.se, std::sqrt(cov[col][col]), 1e-7 * std::sqrt(cov[col][col])) << t.term;
    // Two-sided normal p-value, erfc(|z| / √2), about 0.05 at z = 1.96. The Gaussian family is
    // held to the normal distribution too, not to Student's t.
    EXPECT_NEAR(t.p, std::erfc(std::abs(beta[col] / std::sqrt(cov[col][col])) / std::numbers::sqrt2), 1e-7) << t.term;
    if (c.family == TraitType::Binomial) {
      // The bound is formed on the log-odds scale and then exponentiated, with the 97.5% normal
      // quantile. The tolerance is relative to the odds ratio.
      EXPECT_NEAR(t.oddsRatioLow, std::exp(beta[col] - 1.959963984540054 * std::sqrt(cov[col][col])), 1e-6 * t.oddsRatio);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KnownPhase,
    ::testing::Values(KnownCase{"gaussian_additive", TraitType::Gaussian, HaploEffect::Additive, 0.0},
                      KnownCase{"gaussian_dominant_rare_pooled", TraitType::Gaussian, HaploEffect::Dominant, 0.12},
                      KnownCase{"binomial_additive", TraitType::Binomial, HaploEffect::Additive, 0.0},
                      KnownCase{"binomial_additive_rare_pooled", TraitType::Binomial, HaploEffect::Additive, 0.12}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Phase uncertainty: double heterozygotes stand for A/D or B/C. The oracle
// is the EM written out over every pair, with every sum recomputed each
// step, and the observed information by central differences of the
// log-likelihood over β and the free frequencies.

struct Data {
  // For each individual, the haplotype pairs its genotype allows, by index. A pair is listed once,
  // not in both orders, which is why the prior carries a factor of 2 for unequal members.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> pairs;
  std::vector<double> y, male;
};

Data uncertainData(bool binomial) {
  // Fourteen genotypes, three of them double heterozygotes with two possible pairs. Seventy
  // individuals make five rounds.
  const std::vector<std::vector<std::pair<std::size_t, std::size_t>>> kinds = {
      {{0, 0}}, {{0, 1}}, {{0, 3}, {1, 2}}, {{0, 2}}, {{1, 1}}, {{0, 3}, {1, 2}}, {{2, 3}}, {{0, 1}}, {{0, 0}},
      {{1, 3}}, {{0, 3}, {1, 2}}, {{0, 2}}, {{3, 3}}, {{2, 2}}};
  const double effect[4] = {0.0, 0.9, -0.7, 0.5};
  // The pair each individual truly has (the first or second, alternately).
  Data d;
  Noise noise;
  for (int i = 0; i < 70; ++i) {
    const auto& k = kinds[static_cast<std::size_t>(i) % kinds.size()];
    // The round number picks the true pair: individual 2 is in round 0 and gets {0, 3}, individual
    // 16 is the same genotype in round 1 and gets {1, 2}. The trait is built from this pair, but
    // both candidates are stored, so the fit has to weigh them.
    const auto truth = k[static_cast<std::size_t>(i / 14) % k.size()];
    d.pairs.push_back(k);
    d.male.push_back(i % 3 == 1 ? 1.0 : 0.0);
    const double eta = -0.1 + 0.4 * d.male.back() + effect[truth.first] + effect[truth.second] + 1.6 * noise.next();
    d.y.push_back(binomial ? (eta + 1.2 * noise.next() > 0.6 ? 1.0 : 0.0) : eta);
  }
  return d;
}

// State and result of the literal EM. The dispersion matters only to the Gaussian density;
// logDensity ignores it for a binomial trait.
struct Literal {
  std::vector<double> beta, f;
  double dispersion = 1.0;
};

// The design row an individual would have if pr were its true pair. Rows differ between an
// individual's candidate pairs, and that difference is what lets the trait inform the phase.
std::vector<double> designOf(const Data& d, std::size_t i, std::pair<std::size_t, std::size_t> pr, HaploEffect e,
                             const std::vector<int>& common, const std::vector<int>& rare) {
  std::vector<double> x = {1.0, d.male[i]};
  const auto copies = [&](int h) { return (static_cast<int>(pr.first) == h) + (static_cast<int>(pr.second) == h); };
  for (const int h : common) x.push_back(coded(copies(h), e));
  if (!rare.empty()) {
    int c = 0;
    for (const int h : rare) c += copies(h);
    x.push_back(coded(c, e));
  }
  return x;
}

double logDensity(bool binomial, double y, double eta, double dispersion) {
  // Any y above 0.5 counts as an outcome of 1, so the exact floating value of the 0/1 coding does
  // not matter.
  if (binomial) return y > 0.5 ? std::log(logistic(eta)) : std::log(1.0 - logistic(eta));
  return -0.5 * std::log(2 * std::numbers::pi * dispersion) - (y - eta) * (y - eta) / (2 * dispersion);
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// The observed log-likelihood at (β, f).
double observedLogLikelihood(const Data& d, bool binomial, HaploEffect e, const std::vector<int>& common,
                             const std::vector<int>& rare, const std::vector<double>& beta, const std::vector<double>& f,
                             double dispersion) {
  double ll = 0.0;
  for (std::size_t i = 0; i < d.y.size(); ++i) {
    double s = 0.0;
    for (const auto& pr : d.pairs[i]) {
      // Hardy-Weinberg prior. At frequencies 0.4, 0.25, 0.2, 0.15, pair A/D has 2 · 0.4 · 0.15 =
      // 0.12 and B/C has 2 · 0.25 · 0.2 = 0.10.
      const double prior = (pr.first == pr.second ? 1.0 : 2.0) * f[pr.first] * f[pr.second];
      s += prior * std::exp(logDensity(binomial, d.y[i], dot(designOf(d, i, pr, e, common, rare), beta), dispersion));
    }
    // The sum over pairs is taken before the logarithm, since the true pair is unobserved. This is
    // the quantity the EM increases, not the weighted complete-data likelihood.
    ll += std::log(s);
  }
  return ll;
}

// Alternates pair posteriors with updates of β, dispersion and, if asked, frequencies. It runs a
// fixed 4000 iterations rather than stopping on a tolerance, so the reference does not depend on a
// stopping rule.
Literal literalEm(const Data& d, bool binomial, HaploEffect e, const std::vector<int>& common,
                  const std::vector<int>& rare, std::vector<double> f, bool updateFrequencies) {
  const std::size_t n = d.y.size();
  const std::size_t p = 2 + common.size() + (rare.empty() ? 0 : 1);
  Literal lit{std::vector<double>(p, 0.0), f, 1.0};
  // The first posterior uses frequencies alone, because β is still zero and says nothing about the
  // trait. From the starting frequencies above, A/D gets 0.12 / 0.22, about 0.545.
  bool withTrait = false;
  for (int iteration = 0; iteration < 4000; ++iteration) {
    // Posterior of every pair.
    std::vector<std::vector<double>> w(n);
    for (std::size_t i = 0; i < n; ++i) {
      double total = 0.0;
      for (const auto& pr : d.pairs[i]) {
        double v = (pr.first == pr.second ? 1.0 : 2.0) * lit.f[pr.first] * lit.f[pr.second];
        if (withTrait) v *= std::exp(logDensity(binomial, d.y[i], dot(designOf(d, i, pr, e, common, rare), lit.beta), lit.dispersion));
        w[i].push_back(v);
        total += v;
      }
      // Scales the weights of an individual to sum to 1, so it counts once in the sums below
      // however many pairs it has.
      for (double& v : w[i]) v /= total;
    }
    withTrait = true;
    // β: weighted least squares, or Newton steps to convergence.
    for (int step = 0; step < (binomial ? 40 : 1); ++step) {
      Matrix a(p, std::vector<double>(p, 0.0));
      std::vector<double> r(p, 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < d.pairs[i].size(); ++j) {
          const std::vector<double> x = designOf(d, i, d.pairs[i][j], e, common, rare);
          const double mu = binomial ? logistic(dot(x, lit.beta)) : 0.0;
          const double h = binomial ? mu * (1 - mu) : 1.0;
          for (std::size_t k = 0; k < p; ++k) {
            r[k] += w[i][j] * x[k] * (binomial ? d.y[i] - mu : d.y[i]);
            for (std::size_t l = 0; l < p; ++l) a[k][l] += w[i][j] * h * x[k] * x[l];
          }
        }
      }
      const std::vector<double> s = times(inverse(a), r);
      for (std::size_t k = 0; k < p; ++k) lit.beta[k] = binomial ? lit.beta[k] + s[k] : s[k];
    }
    double rss = 0.0;
    std::vector<double> next(f.size(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < d.pairs[i].size(); ++j) {
        // Uses the β just updated with the weights it was fitted under, so β and dispersion
        // together maximise the same weighted likelihood.
        const double resid = d.y[i] - dot(designOf(d, i, d.pairs[i][j], e, common, rare), lit.beta);
        rss += w[i][j] * resid * resid;
        // Each pair hands its weight to both members, and a homozygous pair adds twice to one
        // haplotype. Weights sum to 1 per individual, so dividing by 2n makes the new frequencies
        // sum to 1.
        next[d.pairs[i][j].first] += w[i][j] / (2.0 * n);
        next[d.pairs[i][j].second] += w[i][j] / (2.0 * n);
      }
    }
    // Maximum likelihood divides by n here, unlike the n - p of the known-phase oracle. The fit's
    // log-likelihood is compared at this value.
    lit.dispersion = rss / static_cast<double>(n);
    if (updateFrequencies) lit.f = next;
  }
  return lit;
}

// One run of the uncertain-phase test. updateFrequencies tells whether the EM re-estimates the
// frequencies or holds them at the start, which also decides which parameters enter the
// information matrix.
struct UncertainCase {
  const char* name;
  bool binomial;
  HaploEffect effect;
  double minFrequency;
  bool updateFrequencies;
};

class UncertainPhase : public ::testing::TestWithParam<UncertainCase> {};

// Calls the internal fit directly, with hand-made pairs and starting frequencies, so no earlier
// estimation step influences the comparison.
TEST_P(UncertainPhase, FitIsTheLiteralEm) {
  const UncertainCase c = GetParam();
  const Data d = uncertainData(c.binomial);
  const std::vector<double> start = {0.4, 0.25, 0.2, 0.15};
  RegressionData data;
  data.traitName = "y";
  data.frequencies = start;
  data.covariateNames = {"male"};
  data.value = d.y;
  data.covariates = d.male;
  data.pairs = d.pairs;
  RegressionOptions o;
  o.type = c.binomial ? TraitType::Binomial : TraitType::Gaussian;
  o.coding = c.effect;
  o.minFrequency = c.minFrequency;
  o.updateFrequencies = c.updateFrequencies;
  const RegressionFit fit = fitHaplotypeRegression(data, o);
  ASSERT_TRUE(fit.converged);

  // Haplotype 0 is the most frequent start; the terms are chosen on the start.
  std::vector<int> common, rare;
  // With a threshold of 0.18, haplotypes 1 and 2 (0.25 and 0.2) keep their own terms and haplotype
  // 3 (0.15) goes to the pool. The choice is not repeated when the frequencies move.
  for (int h = 1; h < 4; ++h) (start[static_cast<std::size_t>(h)] >= c.minFrequency ? common : rare).push_back(h);
  const Literal lit = literalEm(d, c.binomial, c.effect, common, rare, start, c.updateFrequencies);
  EXPECT_EQ(fit.base, 0u);
  ASSERT_EQ(fit.terms.size(), lit.beta.size());
  for (std::size_t k = 0; k < lit.beta.size(); ++k) {
    EXPECT_NEAR(fit.terms[k].coefficient, lit.beta[k], 1e-7) << k;
  }
  for (std::size_t h = 0; h < 4; ++h) EXPECT_NEAR(fit.frequencies[h], lit.f[h], 1e-8) << h;
  EXPECT_NEAR(fit.logLikelihood,
              observedLogLikelihood(d, c.binomial, c.effect, common, rare, lit.beta, lit.f, lit.dispersion), 1e-7);

  // Standard errors are compared for the binomial cases only; a Gaussian case ends with
  // coefficients, frequencies and log-likelihood.
  if (!c.binomial) return;
  // The observed information by central differences over β and, when they
  // are fitted, the frequencies of haplotypes 1..3 (haplotype 0 the rest).
  const std::size_t p = lit.beta.size();
  // Three free frequencies, since the fourth follows from the sum of 1. Five β terms give q = 8,
  // or 5 with held frequencies.
  const std::size_t q = p + (c.updateFrequencies ? 3 : 0);
  const auto at = [&](const std::vector<double>& theta) {
    std::vector<double> beta(theta.begin(), theta.begin() + static_cast<std::ptrdiff_t>(p));
    std::vector<double> f = lit.f;
    if (c.updateFrequencies) {
      f[0] = 1.0;
      // Stores the frequency and subtracts it from f[0] in one expression, so the frequencies
      // still sum to 1 at each shifted point.
      for (std::size_t h = 1; h < 4; ++h) f[0] -= (f[h] = theta[p + h - 1]);
    }
    return observedLogLikelihood(d, true, c.effect, common, rare, beta, f, 1.0);
  };
  std::vector<double> theta = lit.beta;
  if (c.updateFrequencies) theta.insert(theta.end(), lit.f.begin() + 1, lit.f.end());
  // A compromise: the differences are divided by 4 · step², or 4e-8, so a much smaller step would
  // magnify rounding and a much larger one would add curvature error. The looser 2e-5 tolerance on
  // the standard errors allows for both.
  const double step = 1e-4;
  Matrix info(q, std::vector<double>(q, 0.0));
  for (std::size_t a = 0; a < q; ++a) {
    for (std::size_t b = 0; b < q; ++b) {
      auto pp = theta, pm = theta, mp = theta, mm = theta;
      // When a equals b both shifts hit the same entry: pp moves by 2 steps, mm by -2, while pm
      // and mp return to theta. The formula then is the ordinary second difference with a doubled
      // step.
      pp[a] += step, pp[b] += step;
      pm[a] += step, pm[b] -= step;
      mp[a] -= step, mp[b] += step;
      mm[a] -= step, mm[b] -= step;
      info[a][b] = -(at(pp) - at(pm) - at(mp) + at(mm)) / (4 * step * step);
    }
  }
  // The whole matrix is inverted before the β diagonal is read, so the standard errors include the
  // uncertainty of fitted frequencies. Inverting the β block alone would make them too small.
  const Matrix v = inverse(info);
  for (std::size_t k = 0; k < p; ++k) EXPECT_NEAR(fit.terms[k].se, std::sqrt(v[k][k]), 2e-5 * std::sqrt(v[k][k])) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UncertainPhase,
    ::testing::Values(UncertainCase{"gaussian_additive", false, HaploEffect::Additive, 0.0, true},
                      UncertainCase{"gaussian_recessive", false, HaploEffect::Recessive, 0.0, true},
                      UncertainCase{"gaussian_held_frequencies", false, HaploEffect::Additive, 0.0, false},
                      UncertainCase{"binomial_additive", true, HaploEffect::Additive, 0.0, true},
                      UncertainCase{"binomial_dominant_rare_pooled", true, HaploEffect::Dominant, 0.18, true},
                      UncertainCase{"binomial_held_frequencies", true, HaploEffect::Additive, 0.0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What the fit refuses, each with a message saying why.

struct RefusedCase {
  const char* name;
  // Alters one aspect of an otherwise valid input. A plain function pointer suffices because the
  // lambdas capture nothing.
  void (*spoil)(Trait&, RegressionSettings&);
  const char* message;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, ThrowsUsageErrorSayingWhy) {
  const RefusedCase c = GetParam();
  GenotypeMatrix m;
  std::vector<int> alleles;
  std::vector<double> y, male;
  for (int i = 0; i < 30; ++i) {
    const auto [a, b] = kKnownPairs[static_cast<std::size_t>(i) % kKnownPairs.size()];
    for (int l = 0; l < 2; ++l) {
      alleles.push_back(kHaplotypes[static_cast<std::size_t>(a)][static_cast<std::size_t>(l)]);
      alleles.push_back(kHaplotypes[static_cast<std::size_t>(b)][static_cast<std::size_t>(l)]);
    }
    y.push_back(i % 2);
    male.push_back(i % 3 == 0);
  }
  m.alleles = alleles;
  m.individuals = 30;
  m.loci = 2;
  // Estimated before the input is spoiled and outside the try block, so an error thrown here
  // cannot pass for the refusal under test.
  const Result result = estimate(Genotypes::fromMatrix(m));
  Trait t;
  t.name = "y";
  t.values = y;
  t.covariateNames = {"male"};
  t.covariates = male;
  t.type = TraitType::Binomial;
  RegressionSettings s;
  c.spoil(t, s);
  try {
    regress(result, t, s);
    // Reached only if regress() accepts the input. An exception of another type is not caught
    // below and fails the test as well.
    FAIL() << "no error";
  } catch (const UsageError& e) {
    // Looks for a fragment, so the wording around it may change, but the counts and positions
    // inside the fragment are part of the check.
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"too_few_values", [](Trait& t, RegressionSettings&) { t.values.pop_back(); },
                    "has 29 values for 30 individuals"},
        RefusedCase{"covariates_short", [](Trait& t, RegressionSettings&) { t.covariates.pop_back(); },
                    "29 covariate values for 30 individuals and 1 covariates"},
        RefusedCase{"binomial_not_0_1", [](Trait& t, RegressionSettings&) { t.values[4] = 2.0; },
                    "binomial trait 'y' of individual 5 is not 0 or 1"},
        RefusedCase{"not_a_number", [](Trait& t, RegressionSettings&) {
                      // Made Gaussian so that the 0 or 1 rule does not apply and the NaN itself is
                      // the reason for refusal. Messages count individuals from 1, so index 2 is
                      // individual 3.
                      t.type = TraitType::Gaussian;
                      t.values[2] = std::nan("");
                    }, "trait 'y' of individual 3 is not a number"},
        RefusedCase{"min_frequency_out_of_range", [](Trait&, RegressionSettings& s) { s.minFrequency = 1.0; },
                    "must lie in [0, 1)"},
        RefusedCase{"constant_trait", [](Trait& t, RegressionSettings&) { std::fill(t.values.begin(), t.values.end(), 1.0); },
                    "takes one value only"},
        RefusedCase{"repeated_covariate", [](Trait& t, RegressionSettings&) {
                      t.covariateNames = {"male", "again"};
                      t.covariates.clear();
                      // Two equal values per individual, 60 in total, so the length is right for
                      // two covariates and the refusal comes from the identical columns.
                      for (int i = 0; i < 30; ++i) t.covariates.insert(t.covariates.end(), {double(i % 3 == 0), double(i % 3 == 0)});
                    }, "design is singular"},
        RefusedCase{"fewer_individuals_than_terms", [](Trait& t, RegressionSettings&) {
                      t.usable.assign(30, 0);
                      // The first four pairs carry only A, B and C, which leaves intercept, male
                      // and two haplotype terms. Four individuals for four terms is already
                      // refused, so equality is not enough.
                      for (int i = 0; i < 4; ++i) t.usable[static_cast<std::size_t>(i)] = 1;
                    }, "4 individual(s) for 4 terms"},
        RefusedCase{"nobody", [](Trait& t, RegressionSettings&) { t.usable.assign(30, 0); },
                    "no individual with a trait value"},
        // The carriers of B = 2-1, and they alone, have the outcome.
        RefusedCase{"separated", [](Trait& t, RegressionSettings&) {
                      for (std::size_t i = 0; i < 30; ++i) {
                        const auto [a, b] = kKnownPairs[i % kKnownPairs.size()];
                        // The outcome coincides with carrying B. Under additive coding the
                        // likelihood keeps rising as B's coefficient grows and the intercept
                        // falls, so no finite maximum exists.
                        t.values[i] = a == 1 || b == 1 ? 1.0 : 0.0;
                      }
                    }, "the binomial trait is separated by the regression's terms"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hapfreq
