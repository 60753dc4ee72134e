#include "stats/score_test.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>
#include <optional>
#include <string>

#include "base/random.hpp"
#include "base/thread_pool.hpp"
#include "hapfreq/errors.hpp"

namespace hapfreq {
namespace {

// Eigenvalues below this share of the largest count as zero: the pooled
// rare column makes V singular by design under the additive effect (every
// row of the design sums to 2, the intercept's direction), and rounding
// leaves that eigenvalue some 1e-16 of the largest rather than 0.
constexpr double kRankTolerance = 1e-5;

// A square matrix, row-major.
struct Matrix {
  std::size_t n = 0;
  std::vector<double> a;
  explicit Matrix(std::size_t size = 0) : n(size), a(size * size, 0.0) {}
  double& operator()(std::size_t r, std::size_t c) { return a[r * n + c]; }
  double operator()(std::size_t r, std::size_t c) const { return a[r * n + c]; }
};

// The inverse of a symmetric positive definite matrix by Cholesky; throws
// UsageError when it is not (covariates that are constant or collinear).
Matrix inverseOfPositiveDefinite(const Matrix& m) {
  const std::size_t n = m.n;
  Matrix l(n);
  for (std::size_t j = 0; j < n; ++j) {
    double d = m(j, j);
    for (std::size_t k = 0; k < j; ++k) d -= l(j, k) * l(j, k);
    if (!(d > 1e-12 * std::max(1.0, std::abs(m(j, j))))) {
      throw UsageError("the covariates are collinear (or one is constant) among the individuals tested");
    }
    l(j, j) = std::sqrt(d);
    for (std::size_t i = j + 1; i < n; ++i) {
      double s = m(i, j);
      for (std::size_t k = 0; k < j; ++k) s -= l(i, k) * l(j, k);
      l(i, j) = s / l(j, j);
    }
  }
  Matrix inv(n);
  for (std::size_t c = 0; c < n; ++c) {
    std::vector<double> x(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {  // L y = e_c
      double s = i == c ? 1.0 : 0.0;
      for (std::size_t k = 0; k < i; ++k) s -= l(i, k) * x[k];
      x[i] = s / l(i, i);
    }
    for (std::size_t i = n; i-- > 0;) {  // Lᵀ x = y
      double s = x[i];
      for (std::size_t k = i + 1; k < n; ++k) s -= l(k, i) * x[k];
      x[i] = s / l(i, i);
    }
    for (std::size_t r = 0; r < n; ++r) inv(r, c) = x[r];
  }
  return inv;
}

// The number of eigenvalues of a symmetric matrix above kRankTolerance of
// the largest (cyclic Jacobi rotations): the degrees of freedom of UᵀV⁻U.
int rankOf(const Matrix& m) {
  const std::size_t n = m.n;
  Matrix a = m;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    double diagonal = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
      diagonal += a(p, p) * a(p, p);
      for (std::size_t q = p + 1; q < n; ++q) off += a(p, q) * a(p, q);
    }
    if (off <= 1e-30 * diagonal || off == 0.0) break;
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) {
        if (a(p, q) == 0.0) continue;
        const double theta = (a(q, q) - a(p, p)) / (2.0 * a(p, q));
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (std::size_t k = 0; k < n; ++k) {  // columns p and q
          const double akp = a(k, p);
          const double akq = a(k, q);
          a(k, p) = c * akp - s * akq;
          a(k, q) = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {  // rows p and q
          const double apk = a(p, k);
          const double aqk = a(q, k);
          a(p, k) = c * apk - s * aqk;
          a(q, k) = s * apk + c * aqk;
        }
      }
    }
  }
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, a(i, i));
  int rank = 0;
  for (std::size_t e = 0; e < n; ++e) rank += largest > 0.0 && a(e, e) > kRankTolerance * largest ? 1 : 0;
  return rank;
}

// uᵀV⁻u for a positive semi-definite V, by a Cholesky factorisation with
// symmetric pivoting that stops at the first pivot below kRankTolerance of
// V's largest diagonal: for a u in the range of V (the score is: V's null
// directions are those the intercept already spans) every generalised
// inverse gives this value, at a sixth of m³ rather than an
// eigen-decomposition's many sweeps.
double inverseQuadraticForm(Matrix a, const std::vector<double>& u) {
  const std::size_t n = a.n;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, a(i, i));
  std::vector<double> y(n, 0.0);
  std::vector<double> b = u;
  double form = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t pivot = k;
    for (std::size_t j = k + 1; j < n; ++j) {
      if (a(j, j) > a(pivot, pivot)) pivot = j;
    }
    if (!(largest > 0.0) || a(pivot, pivot) <= kRankTolerance * largest) break;
    if (pivot != k) {
      for (std::size_t j = 0; j < n; ++j) std::swap(a(k, j), a(pivot, j));
      for (std::size_t j = 0; j < n; ++j) std::swap(a(j, k), a(j, pivot));
      std::swap(b[k], b[pivot]);
    }
    const double l = std::sqrt(a(k, k));
    // Column k of L, kept in a's column k below the diagonal.
    for (std::size_t i = k + 1; i < n; ++i) a(i, k) /= l;
    for (std::size_t i = k + 1; i < n; ++i) {
      for (std::size_t j = k + 1; j <= i; ++j) {
        a(i, j) -= a(i, k) * a(j, k);
        a(j, i) = a(i, j);
      }
    }
    // Forward substitution of L y = b, one row at a time.
    const double yk = b[k] / l;
    for (std::size_t i = k + 1; i < n; ++i) b[i] -= a(i, k) * yk;
    form += yk * yk;
  }
  return form;
}

// The null model's per-row score and weight, and the rows' covariates with
// the intercept first.
struct NullFit {
  std::vector<double> score;   // (y - μ)/a
  std::vector<double> weight;  // the GLM weight
  std::vector<double> design;  // [row * p + j], column 0 the intercept
  std::size_t p = 0;
};

std::vector<double> solve(const Matrix& inverse, const std::vector<double>& b) {
  std::vector<double> x(inverse.n, 0.0);
  for (std::size_t r = 0; r < inverse.n; ++r) {
    for (std::size_t c = 0; c < inverse.n; ++c) x[r] += inverse(r, c) * b[c];
  }
  return x;
}

NullFit nullFit(TraitType type, const std::vector<double>& y, std::vector<double> design, std::size_t p) {
  const std::size_t n = y.size();
  NullFit fit;
  fit.p = p;
  std::vector<double> mu(n, 0.0);
  std::vector<double> w(n, 1.0);
  std::vector<double> beta(p, 0.0);
  // Iteratively reweighted least squares; one step is exact for a gaussian
  // trait. The logistic fit starts from the mean's log-odds.
  if (type == TraitType::Binomial) {
    const double mean = std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(n);
    beta[0] = std::log(mean / (1.0 - mean));
  }
  const int steps = type == TraitType::Gaussian ? 1 : 100;
  for (int step = 0; step < steps; ++step) {
    Matrix info(p);
    std::vector<double> rhs(p, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double* x = &design[i * p];
      double eta = 0.0;
      for (std::size_t j = 0; j < p; ++j) eta += x[j] * beta[j];
      double m = eta;
      double weight = 1.0;
      if (type == TraitType::Binomial) {
        m = 1.0 / (1.0 + std::exp(-eta));
        weight = m * (1.0 - m);
      }
      // Newton step: info·Δ = Σ x (y - μ).
      for (std::size_t j = 0; j < p; ++j) {
        rhs[j] += x[j] * (y[i] - m);
        for (std::size_t k = 0; k < p; ++k) info(j, k) += weight * x[j] * x[k];
      }
    }
    const std::vector<double> delta = solve(inverseOfPositiveDefinite(info), rhs);
    double change = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      beta[j] += delta[j];
      change = std::max(change, std::abs(delta[j]));
    }
    if (change < 1e-12) break;
  }
  double rss = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double eta = 0.0;
    for (std::size_t j = 0; j < p; ++j) eta += design[i * p + j] * beta[j];
    mu[i] = type == TraitType::Binomial ? 1.0 / (1.0 + std::exp(-eta)) : eta;
    rss += (y[i] - mu[i]) * (y[i] - mu[i]);
  }
  fit.score.resize(n);
  fit.weight.resize(n);
  // The residual variance on its n - p degrees of freedom.
  const double sigma2 = rss / static_cast<double>(n - p);
  for (std::size_t i = 0; i < n; ++i) {
    if (type == TraitType::Gaussian) {
      fit.score[i] = (y[i] - mu[i]) / sigma2;
      fit.weight[i] = 1.0 / sigma2;
    } else {
      fit.score[i] = y[i] - mu[i];
      fit.weight[i] = mu[i] * (1.0 - mu[i]);
    }
  }
  fit.design = std::move(design);
  return fit;
}

// What one ordering of the trait rows gives.
struct Statistics {
  double global = 0.0;
  int df = 0;
  std::vector<double> haplotypeScores;  // per tested haplotype
  double maxScore = 0.0;
};

// One individual's pairs with their shares normalised, and what the
// statistics need of them.
struct IndividualPhase {
  std::vector<HaplotypePair> pairs;
  // The expected design's entries that are not 0, as (column, value).
  std::vector<std::pair<std::size_t, double>> xbarEntries;
  // Its posterior covariance C's entries that are not 0, as (row * m +
  // column, value): most individuals have one pair, or pairs that differ in
  // few columns.
  std::vector<std::pair<std::size_t, double>> varianceEntries;
};

// The design values of one pair.
void designOf(const HaplotypePair& pair, const std::vector<std::size_t>& columnOf, HaploEffect effect,
              std::vector<double>& d);

// The statistics of any ordering of the trait rows. Individuals with the
// same pairs (one genotype class) have the same design, so each ordering
// first sums the rows' scores, squared scores and weights per class, and
// the design enters once per class: a permutation of a large sample with
// few classes costs little more than its shuffle.
class ScoreComputation {
 public:
  // phases[i] is the individual of the fit's row i.
  ScoreComputation(NullFit fit, std::vector<IndividualPhase> phases, std::size_t columns, std::size_t tested)
      : fit_(std::move(fit)), m_(columns), tested_(tested) {
    n_ = fit_.score.size();
    groupByPairs(std::move(phases));
    const std::size_t p = fit_.p;
    Matrix a(p);
    for (std::size_t i = 0; i < n_; ++i) {
      const double* x = &fit_.design[i * p];
      for (std::size_t j = 0; j < p; ++j) {
        for (std::size_t k = 0; k < p; ++k) a(j, k) += fit_.weight[i] * x[j] * x[k];
      }
    }
    covariateInverse_ = inverseOfPositiveDefinite(a);
    // A gaussian trait gives every row the weight 1/σ², a binomial one
    // without covariates the mean's μ(1 - μ): Σ w [x̄ x̄ᵀ + C] is then the
    // same for every ordering of the rows.
    oneWeight_ = std::all_of(fit_.weight.begin(), fit_.weight.end(), [&](double w) { return w == fit_.weight.front(); });
    if (oneWeight_) {
      std::vector<double> weightOf(classes_.size(), 0.0);
      for (std::size_t i = 0; i < n_; ++i) weightOf[classOf_[i]] += fit_.weight[i];
      sharedOuter_ = outerPart(weightOf);
    }
  }

  std::vector<std::size_t> identity() const {
    std::vector<std::size_t> order(n_);
    std::iota(order.begin(), order.end(), std::size_t{0});
    return order;
  }

  // Individual i takes trait row order[i]. The degrees of freedom (an
  // eigen-decomposition of V) are counted only where `countDf` asks.
  Statistics statistics(const std::vector<std::size_t>& order, bool countDf = false) const {
    const std::size_t p = fit_.p;
    const std::size_t k = classes_.size();
    std::vector<double> score(k, 0.0), square(k, 0.0), weight(oneWeight_ ? 0 : k, 0.0), weighted(k * p, 0.0);
    for (std::size_t i = 0; i < n_; ++i) {
      const std::size_t c = classOf_[i];
      const std::size_t row = order[i];
      const double s = fit_.score[row];
      const double w = fit_.weight[row];
      score[c] += s;
      square[c] += s * s;
      if (!oneWeight_) weight[c] += w;
      const double* z = &fit_.design[row * p];
      for (std::size_t j = 0; j < p; ++j) weighted[c * p + j] += w * z[j];
    }
    std::vector<double> u(m_, 0.0);
    std::vector<double> b(m_ * p, 0.0);  // Σ w x̄ Xᵀ
    Matrix v = oneWeight_ ? *sharedOuter_ : outerPart(weight);
    for (std::size_t c = 0; c < k; ++c) {
      for (const auto& [r, x] : classes_[c].xbarEntries) {
        u[r] += score[c] * x;
        for (std::size_t j = 0; j < p; ++j) b[r * p + j] += x * weighted[c * p + j];
      }
      // The phase term's share that follows the scores: -Σ s² C.
      for (const auto& [at, value] : classes_[c].varianceEntries) v.a[at] -= square[c] * value;
    }
    for (std::size_t r = 0; r < m_; ++r) {
      for (std::size_t c = 0; c < m_; ++c) {
        double adjust = 0.0;
        for (std::size_t j = 0; j < p; ++j) {
          for (std::size_t l = 0; l < p; ++l) adjust += b[r * p + j] * covariateInverse_(j, l) * b[c * p + l];
        }
        v(r, c) -= adjust;
      }
    }
    Statistics out;
    out.global = inverseQuadraticForm(v, u);
    if (countDf) out.df = rankOf(v);
    out.haplotypeScores.resize(tested_);
    for (std::size_t h = 0; h < tested_; ++h) {
      const double vh = v(h, h);
      out.haplotypeScores[h] = vh > 0.0 ? u[h] / std::sqrt(vh) : 0.0;
      out.maxScore = std::max(out.maxScore, std::abs(out.haplotypeScores[h]));
    }
    return out;
  }

 private:
  // One class per distinct list of pairs and shares, in the order of its
  // first individual.
  void groupByPairs(std::vector<IndividualPhase> phases) {
    std::map<std::vector<std::tuple<std::size_t, std::size_t, double>>, std::size_t> classOfPairs;
    classOf_.reserve(phases.size());
    for (IndividualPhase& phase : phases) {
      std::vector<std::tuple<std::size_t, std::size_t, double>> key;
      key.reserve(phase.pairs.size());
      for (const HaplotypePair& pair : phase.pairs) key.emplace_back(pair.first, pair.second, pair.share);
      const auto [at, fresh] = classOfPairs.emplace(std::move(key), classes_.size());
      if (fresh) classes_.push_back(std::move(phase));
      classOf_.push_back(at->second);
    }
  }

  // Σ over classes of their weight times [x̄ x̄ᵀ + C].
  Matrix outerPart(const std::vector<double>& weightOf) const {
    Matrix v(m_);
    for (std::size_t c = 0; c < classes_.size(); ++c) {
      const double w = weightOf[c];
      const IndividualPhase& phase = classes_[c];
      for (const auto& [r, xr] : phase.xbarEntries) {
        for (const auto& [q, xq] : phase.xbarEntries) v(r, q) += w * xr * xq;
      }
      for (const auto& [at, value] : phase.varianceEntries) v.a[at] += w * value;
    }
    return v;
  }

  NullFit fit_;
  std::vector<IndividualPhase> classes_;
  std::vector<std::size_t> classOf_;  // per row of the fit
  std::size_t m_;
  std::size_t tested_;
  std::size_t n_ = 0;
  Matrix covariateInverse_;
  bool oneWeight_ = false;
  std::optional<Matrix> sharedOuter_;
};

// The design value of a column a pair has `copies` of.
double effectOf(HaploEffect effect, int copies) {
  switch (effect) {
    case HaploEffect::Additive: return copies;
    case HaploEffect::Dominant: return copies > 0 ? 1.0 : 0.0;
    case HaploEffect::Recessive: return copies == 2 ? 1.0 : 0.0;
  }
  return 0.0;
}

void designOf(const HaplotypePair& pair, const std::vector<std::size_t>& columnOf, HaploEffect effect,
              std::vector<double>& d) {
  std::fill(d.begin(), d.end(), 0.0);
  const std::size_t a = columnOf[pair.first];
  const std::size_t b = columnOf[pair.second];
  if (a == b) {
    d[a] = effectOf(effect, 2);
  } else {
    d[a] = effectOf(effect, 1);
    d[b] = effectOf(effect, 1);
  }
}

}  // namespace

double chiSquareUpperTail(double x, int df) {
  if (df <= 0) return 1.0;
  if (!(x > 0.0)) return 1.0;
  const double a = 0.5 * df;
  const double z = 0.5 * x;
  const double logFront = a * std::log(z) - z - std::lgamma(a);
  if (z < a + 1.0) {
    // P(a, z) by its series, Q = 1 - P.
    double term = 1.0 / a;
    double sum = term;
    for (int k = 1; k < 10000; ++k) {
      term *= z / (a + k);
      sum += term;
      if (term < sum * 1e-17) break;
    }
    return std::max(0.0, 1.0 - std::exp(logFront) * sum);
  }
  // Q(a, z) by its continued fraction (modified Lentz).
  constexpr double kTiny = 1e-300;
  double b = z + 1.0 - a;
  double c = 1.0 / kTiny;
  double d = 1.0 / b;
  double h = d;
  for (int k = 1; k < 10000; ++k) {
    const double an = -k * (k - a);
    b += 2.0;
    d = an * d + b;
    if (std::abs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::abs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::abs(delta - 1.0) < 1e-16) break;
  }
  return std::exp(logFront) * h;
}

double normalTwoSided(double z) { return std::erfc(std::abs(z) / std::sqrt(2.0)); }

ScoreTest scoreTestOf(const PhasedSample& sample, const Trait& trait, const ScoreSettings& settings,
                      const ThreadPool* threads, const std::function<void()>& checkpoint) {
  const std::size_t individuals = sample.pairs.size();
  if (trait.values.size() != individuals || (!trait.usable.empty() && trait.usable.size() != individuals)) {
    throw UsageError("the trait has " + std::to_string(trait.values.size()) + " values for " +
                     std::to_string(individuals) + " individuals");
  }
  const std::size_t k = trait.covariateNames.size();
  if (trait.covariates.size() != individuals * k) {
    throw UsageError("the covariates have " + std::to_string(trait.covariates.size()) + " values for " +
                     std::to_string(individuals) + " individuals times " + std::to_string(k) + " covariates");
  }
  if (!(settings.minCount >= 0.0) || !std::isfinite(settings.minCount)) {
    throw UsageError("--min-count needs a number of at least 0");
  }
  if (settings.permutations < 0) throw UsageError("--permutations needs a whole number of at least 0");

  // The haplotypes tested on their own, in the result's order; the others
  // share the last column.
  const std::size_t haplotypes = sample.frequency.size();
  std::vector<std::size_t> columnOf(haplotypes, 0);
  ScoreTest out;
  out.type = trait.type;
  out.effect = settings.effect;
  out.minCount = settings.minCount;
  std::vector<std::size_t> tested;
  const double twoN = 2.0 * static_cast<double>(sample.sampleSize);
  for (std::size_t h = 0; h < haplotypes; ++h) {
    if (twoN * sample.frequency[h] >= settings.minCount) {
      columnOf[h] = tested.size();
      tested.push_back(h);
    }
  }
  if (tested.empty()) {
    throw UsageError("no haplotype is expected " + std::to_string(settings.minCount) +
                     " times or more (--min-count): nothing to test");
  }
  const std::size_t rareColumn = tested.size();
  for (std::size_t h = 0; h < haplotypes; ++h) {
    if (twoN * sample.frequency[h] >= settings.minCount) continue;
    columnOf[h] = rareColumn;
    ++out.rareHaplotypes;
    out.rareFrequency += sample.frequency[h];
  }
  const std::size_t m = tested.size() + (out.rareHaplotypes > 0 ? 1 : 0);

  // The individuals in the test: their pairs, expected design and trait rows.
  std::vector<IndividualPhase> phases;
  std::vector<double> y;
  std::vector<double> design;
  const std::size_t p = k + 1;
  std::vector<double> d(m, 0.0);
  std::vector<double> variance(m * m, 0.0);
  for (std::size_t i = 0; i < individuals; ++i) {
    const std::vector<HaplotypePair>& pairs = sample.pairs[i];
    double total = 0.0;
    for (const HaplotypePair& pair : pairs) total += pair.share;
    if (pairs.empty() || !(total > 0.0)) continue;
    if (!trait.usable.empty() && trait.usable[i] == 0) continue;
    IndividualPhase phase;
    for (const HaplotypePair& pair : pairs) {
      if (pair.share > 0.0) phase.pairs.push_back({pair.first, pair.second, pair.share / total});
    }
    std::vector<double> xbar(m, 0.0);
    for (const HaplotypePair& pair : phase.pairs) {
      designOf(pair, columnOf, settings.effect, d);
      for (std::size_t r = 0; r < m; ++r) xbar[r] += pair.share * d[r];
    }
    for (std::size_t r = 0; r < m; ++r) {
      if (xbar[r] != 0.0) phase.xbarEntries.emplace_back(r, xbar[r]);
    }
    // C = Σ share (x - x̄)(x - x̄)ᵀ, nonzero only in the columns where some
    // pair's design differs from the mean.
    std::fill(variance.begin(), variance.end(), 0.0);
    std::vector<char> varies(m, 0);
    for (const HaplotypePair& pair : phase.pairs) {
      designOf(pair, columnOf, settings.effect, d);
      for (std::size_t r = 0; r < m; ++r) {
        d[r] -= xbar[r];
        varies[r] = varies[r] || d[r] != 0.0;
      }
      for (std::size_t r = 0; r < m; ++r) {
        if (d[r] == 0.0) continue;
        for (std::size_t c = 0; c < m; ++c) variance[r * m + c] += pair.share * d[r] * d[c];
      }
    }
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t c = 0; c < m && varies[r]; ++c) {
        if (varies[c] && variance[r * m + c] != 0.0) phase.varianceEntries.emplace_back(r * m + c, variance[r * m + c]);
      }
    }
    phases.push_back(std::move(phase));
    y.push_back(trait.values[i]);
    design.push_back(1.0);
    for (std::size_t j = 0; j < k; ++j) design.push_back(trait.covariates[i * k + j]);
  }
  const std::size_t n = y.size();
  out.individuals = static_cast<int>(n);
  if (n <= p) {
    throw UsageError("the test has " + std::to_string(n) + " individuals with a trait and a pair, for " +
                     std::to_string(p) + " parameters of the null model");
  }
  if (trait.type == TraitType::Binomial) {
    const double cases = std::accumulate(y.begin(), y.end(), 0.0);
    if (cases == 0.0 || cases == static_cast<double>(n)) {
      throw UsageError("the binomial trait '" + trait.name + "' has one outcome only among the individuals tested");
    }
  }

  const ScoreComputation computation(nullFit(trait.type, y, std::move(design), p), std::move(phases), m,
                                     tested.size());
  const Statistics observed = computation.statistics(computation.identity(), true);
  out.global = observed.global;
  out.df = observed.df;
  out.p = chiSquareUpperTail(observed.global, observed.df);
  out.maxScore = observed.maxScore;
  for (std::size_t t = 0; t < tested.size(); ++t) {
    HaplotypeScore score;
    score.haplotype = tested[t];
    score.frequency = sample.frequency[tested[t]];
    score.score = observed.haplotypeScores[t];
    score.p = normalTwoSided(score.score);
    out.haplotypes.push_back(score);
  }

  if (settings.permutations > 0) {
    const std::size_t permutations = static_cast<std::size_t>(settings.permutations);
    std::vector<Statistics> permuted(permutations);
    // Blocks of permutations, so that a stop is heard between them.
    constexpr std::size_t kBlock = 256;
    for (std::size_t begin = 0; begin < permutations; begin += kBlock) {
      if (checkpoint) checkpoint();
      const std::size_t end = std::min(permutations, begin + kBlock);
      const auto permute = [&](std::size_t from, std::size_t to) {
        for (std::size_t b = from; b < to; ++b) {
          SeededStream stream(settings.seed, RandomUse::Permutations, b);
          std::vector<std::size_t> order = computation.identity();
          for (std::size_t i = n; i > 1; --i) {  // Fisher-Yates
            // The high half of a 64 x 64-bit product: a draw below i
            // without a division (its bias, i / 2^64, is nothing here).
            const auto wide = static_cast<unsigned __int128>(stream.next()) * i;
            const auto j = static_cast<std::size_t>(wide >> 64);
            std::swap(order[i - 1], order[j]);
          }
          permuted[b] = computation.statistics(order);
        }
      };
      forEachChunk(threads, end - begin, 8, [&](std::size_t from, std::size_t to) { permute(begin + from, begin + to); });
    }
    // A permuted statistic that equals the observed one up to rounding (the
    // same sums in another order) counts as reaching it.
    const auto reaches = [](double value, double observed) { return value >= observed - 1e-10 * std::abs(observed); };
    std::size_t globalCount = 0;
    std::size_t maxCount = 0;
    std::vector<std::size_t> haplotypeCount(tested.size(), 0);
    for (const Statistics& s : permuted) {
      globalCount += reaches(s.global, observed.global) ? 1 : 0;
      maxCount += reaches(s.maxScore, observed.maxScore) ? 1 : 0;
      for (std::size_t t = 0; t < tested.size(); ++t) {
        haplotypeCount[t] += reaches(std::abs(s.haplotypeScores[t]), std::abs(observed.haplotypeScores[t])) ? 1 : 0;
      }
    }
    const auto share = [permutations](std::size_t count) {
      return static_cast<double>(1 + count) / static_cast<double>(permutations + 1);
    };
    out.permutations = settings.permutations;
    out.pGlobalPermutation = share(globalCount);
    out.pMaxPermutation = share(maxCount);
    for (std::size_t t = 0; t < tested.size(); ++t) out.haplotypes[t].pPermutation = share(haplotypeCount[t]);
  }
  return out;
}

}  // namespace hapfreq
