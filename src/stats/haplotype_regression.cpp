#include "stats/haplotype_regression.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "hapfreq/errors.hpp"

namespace hapfreq {
namespace {

// A dense symmetric matrix, row-major.
struct Square {
  std::size_t n = 0;
  std::vector<double> a;
  explicit Square(std::size_t size) : n(size), a(size * size, 0.0) {}
  double& at(std::size_t i, std::size_t j) { return a[i * n + j]; }
  double at(std::size_t i, std::size_t j) const { return a[i * n + j]; }
};

// The lower Cholesky factor of a symmetric positive semi-definite matrix,
// in place. A column whose pivot falls to `tolerance` times its diagonal or
// below depends on those before it: among the first `droppable` columns it
// is dropped (its row and column of the factor left 0, so that solving sets
// its coordinate to 0: a generalised inverse); elsewhere the factoring
// fails. Returns false when it fails.
bool choleskyInPlace(Square& m, std::size_t droppable = 0, double tolerance = 1e-12) {
  for (std::size_t j = 0; j < m.n; ++j) {
    double d = m.at(j, j);
    for (std::size_t k = 0; k < j; ++k) d -= m.at(j, k) * m.at(j, k);
    const double scale = std::abs(m.at(j, j));
    if (!(d > tolerance * scale) || !(d > 0.0)) {
      if (j >= droppable) return false;
      for (std::size_t i = j; i < m.n; ++i) m.at(i, j) = 0.0;
      continue;
    }
    const double root = std::sqrt(d);
    m.at(j, j) = root;
    for (std::size_t i = j + 1; i < m.n; ++i) {
      double s = m.at(i, j);
      for (std::size_t k = 0; k < j; ++k) s -= m.at(i, k) * m.at(j, k);
      m.at(i, j) = s / root;
    }
  }
  return true;
}

// Solves L Lᵀ x = b with the factor from choleskyInPlace.
std::vector<double> choleskySolve(const Square& l, std::vector<double> b) {
  const std::size_t n = l.n;
  for (std::size_t i = 0; i < n; ++i) {
    double s = b[i];
    for (std::size_t k = 0; k < i; ++k) s -= l.at(i, k) * b[k];
    b[i] = l.at(i, i) > 0.0 ? s / l.at(i, i) : 0.0;
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= l.at(k, i) * b[k];
    b[i] = l.at(i, i) > 0.0 ? s / l.at(i, i) : 0.0;
  }
  return b;
}

// A frequency the EM has driven to this or below sits on the boundary,
// where its score says nothing: it is held there, out of the information.
constexpr double kLeastFreeFrequency = 1e-9;

const char* const kSeparated =
    "the binomial trait is separated by the regression's terms (some term's carriers, or the others, "
    "all share one outcome): its coefficients have no finite estimate";

const char* const kSingularDesign =
    "the regression's design is singular: a covariate is constant or repeats another, "
    "or a haplotype term has no carrier among the individuals with a trait value";

double coded(int copies, HaploEffect coding) {
  switch (coding) {
    case HaploEffect::Additive: return static_cast<double>(copies);
    case HaploEffect::Dominant: return copies >= 1 ? 1.0 : 0.0;
    case HaploEffect::Recessive: return copies == 2 ? 1.0 : 0.0;
  }
  return 0.0;
}

double logistic(double eta) {
  return eta >= 0.0 ? 1.0 / (1.0 + std::exp(-eta)) : std::exp(eta) / (1.0 + std::exp(eta));
}

// The rows of the expanded data: one per pair of every individual, each
// with its design row, its haplotypes and its individual.
struct Rows {
  std::size_t p = 0;
  std::vector<double> x;             // [row * p + column]
  std::vector<std::size_t> first;    // per row
  std::vector<std::size_t> second;
  std::vector<std::size_t> begin;    // per individual, its first row; one more at the end
  std::size_t count() const { return first.size(); }
  const double* row(std::size_t r) const { return x.data() + r * p; }
};

struct Terms {
  std::vector<RegressionTerm> terms;
  std::vector<std::ptrdiff_t> columnOf;  // per haplotype: its column, -1 for the base, -2 for none
  std::vector<char> present;             // per haplotype: in a pair of the fit
  std::ptrdiff_t rareColumn = -1;
  std::size_t base = 0;
  std::vector<std::size_t> rare;
};

Terms termsOf(const RegressionData& data, const RegressionOptions& options) {
  const std::size_t h = data.frequencies.size();
  std::vector<char> present(h, 0);
  for (const auto& pairs : data.pairs) {
    for (const auto& [a, b] : pairs) present[a] = present[b] = 1;
  }
  Terms t;
  bool any = false;
  for (std::size_t i = 0; i < h; ++i) {
    if (present[i] && (!any || data.frequencies[i] > data.frequencies[t.base])) {
      t.base = i;
      any = true;
    }
  }
  t.terms.push_back({TermKind::Intercept, "", 0, 0.0});
  for (const std::string& name : data.covariateNames) t.terms.push_back({TermKind::Covariate, name, 0, 0.0});
  t.columnOf.assign(h, -2);
  t.present = present;
  double rareFrequency = 0.0;
  for (std::size_t i = 0; i < h; ++i) {
    if (!present[i]) continue;
    if (i == t.base) {
      t.columnOf[i] = -1;
    } else if (data.frequencies[i] >= options.minFrequency) {
      t.columnOf[i] = static_cast<std::ptrdiff_t>(t.terms.size());
      t.terms.push_back({TermKind::Haplotype, "", i, data.frequencies[i]});
    } else {
      t.rare.push_back(i);
      rareFrequency += data.frequencies[i];
    }
  }
  if (!t.rare.empty()) {
    t.rareColumn = static_cast<std::ptrdiff_t>(t.terms.size());
    t.terms.push_back({TermKind::Rare, "", 0, rareFrequency});
  }
  return t;
}

Rows rowsOf(const RegressionData& data, const Terms& t, HaploEffect coding) {
  Rows rows;
  rows.p = t.terms.size();
  const std::size_t k = data.covariateNames.size();
  std::vector<int> copies(rows.p, 0);
  for (std::size_t i = 0; i < data.individuals(); ++i) {
    rows.begin.push_back(rows.count());
    for (const auto& [a, b] : data.pairs[i]) {
      std::fill(copies.begin(), copies.end(), 0);
      int rareCopies = 0;
      for (const std::size_t hap : {a, b}) {
        const std::ptrdiff_t c = t.columnOf[hap];
        if (c >= 0) ++copies[static_cast<std::size_t>(c)];
        if (std::binary_search(t.rare.begin(), t.rare.end(), hap)) ++rareCopies;
      }
      rows.x.push_back(1.0);
      for (std::size_t j = 0; j < k; ++j) rows.x.push_back(data.covariates[i * k + j]);
      for (std::size_t c = 1 + k; c < rows.p; ++c) {
        const int n = static_cast<std::ptrdiff_t>(c) == t.rareColumn ? rareCopies : copies[c];
        rows.x.push_back(coded(n, coding));
      }
      rows.first.push_back(a);
      rows.second.push_back(b);
    }
  }
  rows.begin.push_back(rows.count());
  return rows;
}

struct Model {
  TraitType type;
  std::vector<double> beta;
  double dispersion = 1.0;
  std::vector<double> frequencies;
};

double linearPredictor(const Rows& rows, std::size_t r, const Model& m) {
  const double* x = rows.row(r);
  double eta = 0.0;
  for (std::size_t c = 0; c < rows.p; ++c) eta += x[c] * m.beta[c];
  return eta;
}

double meanOf(const Rows& rows, std::size_t r, const Model& m) {
  const double eta = linearPredictor(rows, r, m);
  return m.type == TraitType::Binomial ? logistic(eta) : eta;
}

// log P(y | the row's predictor). For a binomial trait from the predictor
// itself, log μ = -log(1 + e^-η): a fitted probability that rounds to 0 or
// 1 still weighs its pair.
double logTraitDensity(double y, double eta, const Model& m) {
  if (m.type == TraitType::Binomial) {
    const double t = y > 0.5 ? -eta : eta;
    return t > 0.0 ? -t - std::log1p(std::exp(-t)) : -std::log1p(std::exp(t));
  }
  const double d = y - eta;
  return -0.5 * std::log(2.0 * std::numbers::pi * m.dispersion) - d * d / (2.0 * m.dispersion);
}

double logPrior(std::size_t a, std::size_t b, const std::vector<double>& f) {
  return std::log(f[a]) + std::log(f[b]) + (a != b ? std::numbers::ln2 : 0.0);
}

// The posterior of every row given the model (with the trait when
// `withTrait`), and the log-likelihood.
double posteriors(const RegressionData& data, const Rows& rows, const Model& m, bool withTrait,
                  std::vector<double>& weight) {
  weight.assign(rows.count(), 0.0);
  double ll = 0.0;
  for (std::size_t i = 0; i < data.individuals(); ++i) {
    double top = -INFINITY;
    for (std::size_t r = rows.begin[i]; r < rows.begin[i + 1]; ++r) {
      double lp = logPrior(rows.first[r], rows.second[r], m.frequencies);
      if (withTrait) lp += logTraitDensity(data.value[i], linearPredictor(rows, r, m), m);
      weight[r] = lp;
      top = std::max(top, lp);
    }
    if (!std::isfinite(top)) throw UsageError("an individual in the regression has no pair of positive probability");
    double sum = 0.0;
    for (std::size_t r = rows.begin[i]; r < rows.begin[i + 1]; ++r) {
      weight[r] = std::exp(weight[r] - top);
      sum += weight[r];
    }
    for (std::size_t r = rows.begin[i]; r < rows.begin[i + 1]; ++r) weight[r] /= sum;
    ll += top + std::log(sum);
  }
  return ll;
}

// β maximising the weighted log-likelihood of the rows: one weighted least
// squares solve for a gaussian trait, Newton steps to convergence from
// `beta` for a binomial one.
std::vector<double> fitCoefficients(const RegressionData& data, const Rows& rows, const std::vector<double>& weight,
                                    TraitType type, std::vector<double> beta) {
  const std::size_t p = rows.p;
  Model m{type, beta, 1.0, {}};
  for (int step = 0; step < 100; ++step) {
    Square xtwx(p);
    std::vector<double> rhs(p, 0.0);
    for (std::size_t i = 0; i < data.individuals(); ++i) {
      for (std::size_t r = rows.begin[i]; r < rows.begin[i + 1]; ++r) {
        const double* x = rows.row(r);
        double w = weight[r];
        double z = data.value[i];
        if (type == TraitType::Binomial) {
          const double mu = meanOf(rows, r, m);
          const double v = mu * (1.0 - mu);
          z = data.value[i] - mu;  // the score's residual; the step solves for the change
          for (std::size_t a = 0; a < p; ++a) rhs[a] += w * x[a] * z;
          w *= v;
        } else {
          for (std::size_t a = 0; a < p; ++a) rhs[a] += w * x[a] * z;
        }
        for (std::size_t a = 0; a < p; ++a) {
          for (std::size_t b = 0; b <= a; ++b) xtwx.at(a, b) += w * x[a] * x[b];
        }
      }
    }
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = a + 1; b < p; ++b) xtwx.at(a, b) = xtwx.at(b, a);
    }
    // The design itself is checked before the fit: a binomial step that
    // cannot be solved has lost its weights to fitted probabilities of 0 and
    // 1, which is the outcome being separated by the terms.
    if (!choleskyInPlace(xtwx)) throw UsageError(type == TraitType::Binomial ? kSeparated : kSingularDesign);
    const std::vector<double> solved = choleskySolve(xtwx, rhs);
    if (type == TraitType::Gaussian) return solved;
    double largest = 0.0;
    for (std::size_t a = 0; a < p; ++a) {
      m.beta[a] += solved[a];
      largest = std::max(largest, std::abs(solved[a]) / std::max(1.0, std::abs(m.beta[a])));
    }
    if (largest < 1e-13) break;
  }
  return m.beta;
}

double weightedResidualSquares(const RegressionData& data, const Rows& rows, const std::vector<double>& weight,
                               const Model& m) {
  double s = 0.0;
  for (std::size_t i = 0; i < data.individuals(); ++i) {
    for (std::size_t r = rows.begin[i]; r < rows.begin[i + 1]; ++r) {
      const double d = data.value[i] - meanOf(rows, r, m);
      s += weight[r] * d * d;
    }
  }
  return s;
}

std::vector<double> posteriorFrequencies(const Rows& rows, const std::vector<double>& weight, std::size_t haplotypes,
                                         std::size_t individuals) {
  std::vector<double> f(haplotypes, 0.0);
  for (std::size_t r = 0; r < rows.count(); ++r) {
    f[rows.first[r]] += weight[r];
    f[rows.second[r]] += weight[r];
  }
  for (double& v : f) v /= 2.0 * static_cast<double>(individuals);
  return f;
}

// Louis's observed information over β and the free frequencies (every
// haplotype of a pair but the base, whose frequency is one less the rest),
// inverted: the covariance of β. Per individual the complete scores are
//   β: x (y - μ)/φ,   f_h: n_h/f_h - n_base/f_base,
// and the complete information x xᵀ v (v = 1/φ, or μ(1-μ)) and
// δ_hg n_h/f_h² + n_base/f_base². A score's base part is the same for every
// frequency, so it is carried as one coordinate (γ) and spread over all of
// them when the individual's block is added.
std::vector<double> coefficientVariance(const RegressionData& data, const Rows& rows, const std::vector<double>& weight,
                                        const Model& m, const Terms& t, bool withFrequencies, double dispersion) {
  const std::size_t p = rows.p;
  std::vector<std::ptrdiff_t> alphaOf(m.frequencies.size(), -1);
  std::size_t free = 0;
  if (withFrequencies) {
    for (std::size_t h = 0; h < m.frequencies.size(); ++h) {
      if (t.present[h] && h != t.base && m.frequencies[h] > kLeastFreeFrequency) {
        alphaOf[h] = static_cast<std::ptrdiff_t>(free++);
      }
    }
  }
  const std::size_t d = p + free;
  Square info(d);
  std::vector<double> spreadBeta(p, 0.0), spreadAlpha(free, 0.0);
  double spreadAll = 0.0;
  const double fBase = m.frequencies[t.base];
  std::vector<std::size_t> local;  // the individual's free haplotypes
  std::vector<double> v, mean, cov;
  for (std::size_t i = 0; i < data.individuals(); ++i) {
    local.clear();
    if (withFrequencies) {
      for (std::size_t r = rows.begin[i]; r < rows.begin[i + 1]; ++r) {
        for (const std::size_t h : {rows.first[r], rows.second[r]}) {
          if (alphaOf[h] >= 0 && std::find(local.begin(), local.end(), h) == local.end()) local.push_back(h);
        }
      }
    }
    const std::size_t q = p + local.size() + (withFrequencies ? 1 : 0);
    const std::size_t gamma = p + local.size();
    mean.assign(q, 0.0);
    cov.assign(q * q, 0.0);
    const std::size_t n = rows.begin[i + 1] - rows.begin[i];
    std::vector<double> scores(n * q, 0.0);
    for (std::size_t r = rows.begin[i], j = 0; r < rows.begin[i + 1]; ++r, ++j) {
      double* s = scores.data() + j * q;
      const double* x = rows.row(r);
      const double mu = meanOf(rows, r, m);
      const double residual = data.value[i] - mu;
      const double scale = m.type == TraitType::Binomial ? 1.0 : 1.0 / dispersion;
      const double curvature = m.type == TraitType::Binomial ? mu * (1.0 - mu) : 1.0 / dispersion;
      const double w = weight[r];
      for (std::size_t a = 0; a < p; ++a) {
        s[a] = x[a] * residual * scale;
        for (std::size_t b = 0; b <= a; ++b) info.at(a, b) += w * curvature * x[a] * x[b];
      }
      if (withFrequencies) {
        for (const std::size_t h : {rows.first[r], rows.second[r]}) {
          if (h == t.base) {
            s[gamma] -= 1.0 / fBase;
            spreadAll += w / (fBase * fBase);
          } else if (alphaOf[h] >= 0) {
            const std::size_t l = static_cast<std::size_t>(std::find(local.begin(), local.end(), h) - local.begin());
            s[p + l] += 1.0 / m.frequencies[h];
            const std::size_t g = p + static_cast<std::size_t>(alphaOf[h]);
            info.at(g, g) += w / (m.frequencies[h] * m.frequencies[h]);
          }
        }
      }
      for (std::size_t a = 0; a < q; ++a) mean[a] += w * s[a];
    }
    for (std::size_t r = rows.begin[i], j = 0; r < rows.begin[i + 1]; ++r, ++j) {
      const double* s = scores.data() + j * q;
      const double w = weight[r];
      for (std::size_t a = 0; a < q; ++a) {
        const double da = s[a] - mean[a];
        for (std::size_t b = 0; b <= a; ++b) cov[a * q + b] += w * da * (s[b] - mean[b]);
      }
    }
    // Global place of local coordinate a (the γ coordinate has none).
    const auto place = [&](std::size_t a) {
      return a < p ? a : p + static_cast<std::size_t>(alphaOf[local[a - p]]);
    };
    for (std::size_t a = 0; a < gamma; ++a) {
      for (std::size_t b = 0; b <= a; ++b) {
        const std::size_t ga = place(a), gb = place(b);
        if (ga >= gb) info.at(ga, gb) -= cov[a * q + b];
        else info.at(gb, ga) -= cov[a * q + b];
      }
    }
    if (withFrequencies) {
      for (std::size_t b = 0; b < gamma; ++b) {
        if (b < p) spreadBeta[b] += cov[gamma * q + b];
        else spreadAlpha[static_cast<std::size_t>(alphaOf[local[b - p]])] += cov[gamma * q + b];
      }
      spreadAll -= cov[gamma * q + gamma];
    }
  }
  for (std::size_t g = 0; g < free; ++g) {
    for (std::size_t b = 0; b < p; ++b) info.at(p + g, b) -= spreadBeta[b];
    for (std::size_t h = 0; h <= g; ++h) info.at(p + g, p + h) += spreadAll - spreadAlpha[g] - spreadAlpha[h];
  }
  for (std::size_t a = 0; a < d; ++a) {
    for (std::size_t b = a + 1; b < d; ++b) info.at(a, b) = info.at(b, a);
  }
  // The frequencies first, so that those the data cannot tell apart (a
  // haplotype seen only where another could stand for it) drop out of the
  // inverse without touching β's block, which is the same for any
  // generalised inverse of the frequencies' block.
  Square ordered(d);
  const auto from = [&](std::size_t a) { return a < free ? p + a : a - free; };
  for (std::size_t a = 0; a < d; ++a) {
    for (std::size_t b = 0; b < d; ++b) ordered.at(a, b) = info.at(from(a), from(b));
  }
  if (!choleskyInPlace(ordered, free, 1e-10)) throw UsageError(kSingularDesign);
  std::vector<double> variance(p * p, 0.0);
  for (std::size_t c = 0; c < p; ++c) {
    std::vector<double> unit(d, 0.0);
    unit[free + c] = 1.0;
    const std::vector<double> col = choleskySolve(ordered, unit);
    for (std::size_t a = 0; a < p; ++a) variance[a * p + c] = col[free + a];
  }
  return variance;
}

}  // namespace

double twoSidedNormalP(double z) { return std::erfc(std::abs(z) / std::numbers::sqrt2); }

RegressionFit fitHaplotypeRegression(const RegressionData& data, const RegressionOptions& options) {
  const std::size_t n = data.individuals();
  if (n == 0) throw UsageError("the regression has no individual with a trait value and a haplotype pair");
  const Terms t = termsOf(data, options);
  const Rows rows = rowsOf(data, t, options.coding);
  const std::size_t p = rows.p;
  if (n <= p) {
    throw UsageError("the regression has " + std::to_string(n) + " individual(s) for " + std::to_string(p) +
                     " terms: it needs more individuals than terms");
  }
  bool varies = false;
  for (std::size_t i = 1; i < n && !varies; ++i) varies = data.value[i] != data.value[0];
  if (!varies) throw UsageError("the trait '" + data.traitName + "' takes one value only among the individuals in the regression");

  Model m{options.type, std::vector<double>(p, 0.0), 1.0, data.frequencies};
  std::vector<double> weight;
  posteriors(data, rows, m, false, weight);
  // Least squares over the weighted rows fails exactly where the design is
  // singular, whatever the trait's type.
  fitCoefficients(data, rows, weight, TraitType::Gaussian, m.beta);
  const auto mStep = [&](Model& model) {
    model.beta = fitCoefficients(data, rows, weight, model.type, model.beta);
    if (model.type == TraitType::Gaussian) {
      model.dispersion = weightedResidualSquares(data, rows, weight, model) / static_cast<double>(n);
    }
    if (options.updateFrequencies) model.frequencies = posteriorFrequencies(rows, weight, data.frequencies.size(), n);
  };
  mStep(m);
  if (m.type == TraitType::Gaussian && !(m.dispersion > 0.0)) throw UsageError(kSingularDesign);

  RegressionFit fit;
  double previous = -INFINITY;
  for (fit.iterations = 1; fit.iterations <= options.maxIterations; ++fit.iterations) {
    const double ll = posteriors(data, rows, m, true, weight);
    const Model before = m;
    mStep(m);
    double moved = 0.0;
    for (std::size_t a = 0; a < p; ++a) {
      moved = std::max(moved, std::abs(m.beta[a] - before.beta[a]) / std::max(1.0, std::abs(before.beta[a])));
    }
    for (std::size_t h = 0; h < m.frequencies.size(); ++h) {
      moved = std::max(moved, std::abs(m.frequencies[h] - before.frequencies[h]));
    }
    if (std::abs(ll - previous) < options.tolerance * std::max(1.0, std::abs(ll)) && moved < options.tolerance) {
      fit.converged = true;
      break;
    }
    previous = ll;
  }
  fit.iterations = std::min(fit.iterations, options.maxIterations);
  fit.logLikelihood = posteriors(data, rows, m, true, weight);

  // The likelihood's dispersion is the maximum's, the residual sum of squares
  // over n; the variance takes the one over n - p, as least squares does.
  const double dispersion = m.type == TraitType::Gaussian ? m.dispersion * static_cast<double>(n) / static_cast<double>(n - p) : 1.0;
  const std::vector<double> variance = coefficientVariance(data, rows, weight, m, t, options.updateFrequencies, dispersion);
  fit.type = options.type;
  fit.base = t.base;
  fit.rare = t.rare;
  fit.frequencies = m.frequencies;
  fit.baseFrequency = m.frequencies[t.base];
  fit.dispersion = dispersion;
  fit.individuals = n;
  fit.rows = rows.count();
  fit.terms = t.terms;
  for (std::size_t a = 0; a < p; ++a) {
    RegressionTerm& term = fit.terms[a];
    term.coefficient = m.beta[a];
    term.se = std::sqrt(std::max(0.0, variance[a * p + a]));
    term.z = term.se > 0.0 ? term.coefficient / term.se : 0.0;
    term.p = twoSidedNormalP(term.z);
    if (term.kind == TermKind::Haplotype) term.frequency = m.frequencies[term.haplotype];
    if (term.kind == TermKind::Rare) {
      term.frequency = 0.0;
      for (const std::size_t h : t.rare) term.frequency += m.frequencies[h];
    }
  }
  return fit;
}

}  // namespace hapfreq
