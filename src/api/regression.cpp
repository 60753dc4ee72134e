// The regression of a trait on an estimate's haplotypes: the result's pairs
// and frequencies handed to the fit, its terms named after the result's
// haplotypes.
#include "hapfreq/regression.hpp"

#include <cmath>

#include "io/summary.hpp"
#include "io/text_buffer.hpp"
#include "stats/haplotype_regression.hpp"

namespace hapfreq {
namespace {

// The normal quantile of 0.975: the 95 % interval's half width in se.
constexpr double kZ975 = 1.959963984540054;

void checkSettings(const RegressionSettings& s) {
  // Written as a negated range so that a NaN, for which every comparison is false, is refused too.
  // 0 is allowed, 1 is not.
  if (!(s.minFrequency >= 0.0 && s.minFrequency < 1.0)) {
    throw UsageError("the regression's least frequency of a haplotype term must lie in [0, 1), not " +
                     std::to_string(s.minFrequency));
  }
  if (s.maxIterations < 1) throw UsageError("the regression needs at least one iteration");
  // Negated for the same reason: a NaN tolerance fails here as well as zero or a negative one.
  if (!(s.tolerance > 0.0)) throw UsageError("the regression's tolerance must be positive");
}

// Sizes are checked before values, because the loop below and the one in regress() index these
// vectors without any check of their own.
void checkTrait(const Trait& t, std::size_t individuals) {
  const std::string name = t.name.empty() ? std::string("trait") : "trait '" + t.name + "'";
  if (t.values.size() != individuals) {
    throw UsageError("the " + name + " has " + std::to_string(t.values.size()) + " values for " +
                     std::to_string(individuals) + " individuals");
  }
  // An empty list of marks means every individual's trait is usable; otherwise there must be one
  // mark for each.
  if (!t.usable.empty() && t.usable.size() != individuals) {
    throw UsageError("the " + name + " marks " + std::to_string(t.usable.size()) + " individuals as usable or not, of " +
                     std::to_string(individuals));
  }
  // Covariates lie in one flat vector, individual after individual: covariate k of individual i is
  // at i * count + k. Three individuals with two covariates need 6 values.
  if (t.covariates.size() != individuals * t.covariateNames.size()) {
    throw UsageError("the " + name + " has " + std::to_string(t.covariates.size()) + " covariate values for " +
                     std::to_string(individuals) + " individuals and " + std::to_string(t.covariateNames.size()) +
                     " covariates");
  }
  for (std::size_t i = 0; i < individuals; ++i) {
    // Whatever stands at an unusable individual is never looked at, so a missing trait or
    // covariate may be held there as NaN.
    if (!t.usable.empty() && !t.usable[i]) continue;
    if (!std::isfinite(t.values[i])) throw UsageError("the " + name + " of individual " + std::to_string(i + 1) + " is not a number");
    if (t.type == TraitType::Binomial && t.values[i] != 0.0 && t.values[i] != 1.0) {
      throw UsageError("the binomial " + name + " of individual " + std::to_string(i + 1) + " is not 0 or 1");
    }
    for (std::size_t k = 0; k < t.covariateNames.size(); ++k) {
      if (!std::isfinite(t.covariates[i * t.covariateNames.size() + k])) {
        throw UsageError("covariate '" + t.covariateNames[k] + "' of individual " + std::to_string(i + 1) +
                         " is not a number");
      }
    }
  }
}

}  // namespace

// Individuals without a usable trait or without haplotype pairs are left out, the rest are handed
// to the fit, and its terms are copied back with names and, for a binomial trait, odds ratios.
Regression regress(const Result& result, const Trait& trait, const RegressionSettings& settings) {
  checkSettings(settings);
  const std::size_t individuals = static_cast<std::size_t>(result.individuals());
  checkTrait(trait, individuals);
  const std::size_t k = trait.covariateNames.size();
  RegressionData data;
  data.traitName = trait.name;
  data.covariateNames = trait.covariateNames;
  data.frequencies.reserve(result.haplotypeCount());
  // Kept in the result's haplotype order, so that the indices in the pairs below, and those the
  // fit returns in its terms, refer to the same haplotypes.
  for (std::size_t h = 0; h < result.haplotypeCount(); ++h) data.frequencies.push_back(result.frequency(h));
  Regression out;
  for (std::size_t i = 0; i < individuals; ++i) {
    const bool hasTrait = trait.usable.empty() || trait.usable[i];
    // An individual is asked for its pairs only when it has a trait and the estimate used it. All
    // other cases end in an empty list, so one test below covers them.
    const std::vector<HaplotypePair> pairs = hasTrait && result.used(i) ? result.pairs(i) : std::vector<HaplotypePair>{};
    // Leaving before anything is appended keeps the data aligned: the n-th value, the n-th group
    // of k covariates and the n-th list of pairs belong to the same individual, though n is no
    // longer its number in the result.
    if (pairs.empty()) {
      ++out.individualsLeftOut;
      continue;
    }
    data.value.push_back(trait.values[i]);
    for (std::size_t j = 0; j < k; ++j) data.covariates.push_back(trait.covariates[i * k + j]);
    auto& list = data.pairs.emplace_back();
    list.reserve(pairs.size());
    // Only the two haplotype indices are handed over; the pair's share in the estimate is not.
    for (const HaplotypePair& pair : pairs) list.emplace_back(pair.first, pair.second);
  }
  RegressionOptions options;
  options.type = trait.type;
  options.coding = settings.effect;
  options.minFrequency = settings.minFrequency;
  options.updateFrequencies = settings.updateFrequencies;
  options.maxIterations = settings.maxIterations;
  options.tolerance = settings.tolerance;
  const RegressionFit fit = fitHaplotypeRegression(data, options);

  out.type = trait.type;
  out.effect = settings.effect;
  out.minFrequency = settings.minFrequency;
  out.frequenciesUpdated = settings.updateFrequencies;
  out.base = fit.base;
  out.baseFrequency = fit.baseFrequency;
  out.rare = fit.rare;
  out.logLikelihood = fit.logLikelihood;
  out.dispersion = fit.dispersion;
  out.iterations = fit.iterations;
  out.converged = fit.converged;
  // Counts those the fit reports, whereas individualsLeftOut was counted in the loop above.
  out.individuals = fit.individuals;
  out.pairs = fit.rows;
  for (const RegressionTerm& t : fit.terms) {
    RegressionCoefficient c;
    switch (t.kind) {
      case TermKind::Intercept: c.kind = RegressionCoefficient::Kind::Intercept; c.term = "intercept"; break;
      case TermKind::Covariate: c.kind = RegressionCoefficient::Kind::Covariate; c.term = t.name; break;
      case TermKind::Haplotype:
        c.kind = RegressionCoefficient::Kind::Haplotype;
        // Names count from 1 while the index counts from 0: haplotype 0 becomes "hap.1".
        c.term = "hap." + std::to_string(t.haplotype + 1);
        break;
      case TermKind::Rare: c.kind = RegressionCoefficient::Kind::Rare; c.term = "rare"; break;
    }
    // Copied for every kind of term, but it names a haplotype only for the Haplotype kind;
    // writeRegressionTable tests the kind before using it.
    c.haplotype = t.haplotype;
    c.frequency = t.frequency;
    c.coefficient = t.coefficient;
    c.se = t.se;
    c.z = t.z;
    c.p = t.p;
    // A coefficient is a log odds ratio only for a binomial trait. A coefficient of 0.5 with se
    // 0.2 gives exp(0.5) = 1.65, with an interval from exp(0.108) = 1.11 to exp(0.892) = 2.44. The
    // interval is formed on the log scale and so is not symmetric around the ratio.
    if (trait.type == TraitType::Binomial) {
      c.oddsRatio = std::exp(t.coefficient);
      c.oddsRatioLow = std::exp(t.coefficient - kZ975 * t.se);
      c.oddsRatioHigh = std::exp(t.coefficient + kZ975 * t.se);
    }
    out.coefficients.push_back(std::move(c));
  }
  return out;
}

// The whole table is built in memory and handed to the sink in one call. Each row has 7 columns,
// or 10 for a binomial trait, so header, terms and base row must change together.
void writeRegressionTable(const Result& result, const Regression& fit, const TextSink& out) {
  const bool odds = fit.type == TraitType::Binomial;
  std::string text = std::string("term\talleles\tfrequency\tcoefficient\tse\tz\tp") +
                     (odds ? "\tor\tor_low\tor_high\n" : "\n");
  for (const RegressionCoefficient& c : fit.coefficients) {
    const bool haplotype = c.kind == RegressionCoefficient::Kind::Haplotype;
    const bool rare = c.kind == RegressionCoefficient::Kind::Rare;
    // The rare term has a frequency but no alleles, while intercept and covariates have neither;
    // "NA" fills the gap so that the columns stay in place.
    text += c.term + "\t" + (haplotype ? joinedAlleles(result, c.haplotype) : "NA") + "\t" +
            (haplotype || rare ? exactNumber(c.frequency) : "NA") + "\t" + exactNumber(c.coefficient) + "\t" +
            exactNumber(c.se) + "\t" + exactNumber(c.z) + "\t" + exactNumber(c.p);
    if (odds) text += "\t" + exactNumber(c.oddsRatio) + "\t" + exactNumber(c.oddsRatioLow) + "\t" + exactNumber(c.oddsRatioHigh);
    text += "\n";
  }
  // The base has no coefficient: the others are its contrasts.
  text += "base\t" + joinedAlleles(result, fit.base) + "\t" + exactNumber(fit.baseFrequency) + "\tNA\tNA\tNA\tNA" +
          (odds ? "\tNA\tNA\tNA\n" : "\n");
  out(text);
}

// Names given by the user pass through jsonQuoted, since the text is put together by hand and a
// quote in a trait's name would otherwise break it.
std::string regressionJson(const Result& result, const Regression& fit, const Trait& trait) {
  std::string covariates = "[";
  for (std::size_t k = 0; k < trait.covariateNames.size(); ++k) {
    covariates += (k ? ", " : "") + jsonQuoted(trait.covariateNames[k]);
  }
  covariates += "]";
  std::string terms = "[";
  for (std::size_t k = 0; k < fit.coefficients.size(); ++k) {
    const RegressionCoefficient& c = fit.coefficients[k];
    // The std::string in the middle is needed: without it two character pointers would be added,
    // which does not compile.
    terms += (k ? ", " : "") + std::string("{\"term\": ") + jsonQuoted(c.term) + ", \"coefficient\": " +
             exactNumber(c.coefficient) + ", \"se\": " + exactNumber(c.se) + ", \"p\": " + exactNumber(c.p) + "}";
  }
  terms += "]";
  // The rare haplotypes appear only as a count, and odds ratios are not written here; the table
  // has them.
  return "{\"trait\": " + jsonQuoted(trait.name) + ", \"trait_type\": \"" +
         (fit.type == TraitType::Gaussian ? "gaussian" : "binomial") + "\", \"covariates\": " + covariates +
         ", \"haplo_effect\": \"" + haploEffectName(fit.effect) + "\", \"min_frequency\": " + exactNumber(fit.minFrequency) +
         ", \"individuals\": " + std::to_string(fit.individuals) + ", \"individuals_left_out\": " +
         std::to_string(fit.individualsLeftOut) + ", \"pairs\": " + std::to_string(fit.pairs) +
         ", \"base\": " + jsonQuoted(joinedAlleles(result, fit.base)) + ", \"base_frequency\": " +
         exactNumber(fit.baseFrequency) + ", \"rare_haplotypes\": " + std::to_string(fit.rare.size()) +
         ", \"frequencies\": \"" + (fit.frequenciesUpdated ? "re-estimated" : "held") + "\"" +
         ", \"log_likelihood\": " + exactNumber(fit.logLikelihood) + ", \"dispersion\": " + exactNumber(fit.dispersion) +
         ", \"iterations\": " + std::to_string(fit.iterations) + ", \"converged\": " + (fit.converged ? "true" : "false") +
         ", \"terms\": " + terms + "}";
}

}  // namespace hapfreq
