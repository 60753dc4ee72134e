// The association tests of the public API: a trait read from a sample
// table, and the score test on a result's posterior pairs.
#include "hapfreq/association.hpp"

#include <cmath>

#include "api/caller_thread.hpp"
#include "base/run_control.hpp"
#include "base/thread_pool.hpp"
#include "io/sample_table.hpp"
#include "io/summary.hpp"
#include "io/text_buffer.hpp"
#include "stats/score_test.hpp"
#include "stats/trait_data.hpp"

namespace hapfreq {

// Connects traits and estimates to the score test and writes its outcome as text. readTrait
// matches a sample table to the genotypes' individuals, scoreTest gathers frequencies and pairs
// from a finished result and runs the test on a thread pool, and the writers turn the test into a
// tab-separated table or a JSON object. Trait values and pairs are joined by the individual's
// position, so the trait must belong to the genotypes behind the result.
Trait readTrait(const std::string& path, const TraitColumns& columns, const Genotypes& genotypes) {
  const SampleTable table = readSampleTable(path);
  const TraitData data = traitDataOf(table, columns.trait, columns.covariates, columns.type, genotypes.sampleIds(),
                                     static_cast<std::size_t>(genotypes.individuals()));
  Trait trait;
  trait.type = data.type;
  trait.name = data.name;
  trait.values = data.value;
  trait.usable = data.usable;
  trait.covariateNames = data.covariateNames;
  trait.covariates = data.covariates;
  // Kept in the trait rather than reported, as this function takes no callbacks; the caller
  // decides what to do with them.
  trait.warnings = traitMatchWarnings(data, path);
  return trait;
}

// Copies what the test needs into a PhasedSample, with frequencies in haplotype order so that the
// indexes in the pairs stay valid.
ScoreTest scoreTest(const Result& result, const Trait& trait, const ScoreSettings& settings,
                    const Callbacks& callbacks) {
  PhasedSample sample;
  sample.sampleSize = static_cast<std::size_t>(result.statistics().used);
  sample.frequency.reserve(result.haplotypeCount());
  for (std::size_t h = 0; h < result.haplotypeCount(); ++h) sample.frequency.push_back(result.frequency(h));
  const auto individuals = static_cast<std::size_t>(result.individuals());
  sample.pairs.resize(individuals);
  for (std::size_t i = 0; i < individuals; ++i) {
    // An individual not used in the estimation keeps an empty list instead of being dropped. With
    // 5 individuals and number 2 unused, pairs still has 5 entries, and entry 3 still matches the
    // trait's entry 3.
    if (result.used(i)) sample.pairs[i] = result.pairs(i);
  }
  return runServedFor<ScoreTest>(callbacks, [&](const RunControl* control) {
    const ThreadPool threads(resolveThreadCount(settings.threads), control);
    const auto checkpoint = [control] {
      // control may be null, in which case there is nothing to ask and the checkpoint does
      // nothing.
      if (control != nullptr) control->checkpoint();
    };
    return scoreTestOf(sample, trait, settings, &threads, checkpoint);
  });
}

namespace {

// The table writes NA and the JSON null for NaN and for the infinities, since JSON has no notation
// for any of them.
std::string numberOrNa(double v) { return std::isfinite(v) ? exactNumber(v) : "NA"; }
std::string jsonNumber(double v) { return std::isfinite(v) ? exactNumber(v) : "null"; }

const char* typeName(TraitType type) { return type == TraitType::Gaussian ? "gaussian" : "binomial"; }

}  // namespace

// The same words that hapfreqScore accepts as its effect argument. The switch has no default; the
// empty string after it is for a value outside the enumeration.
const char* haploEffectName(HaploEffect effect) {
  switch (effect) {
    case HaploEffect::Additive: return "additive";
    case HaploEffect::Dominant: return "dominant";
    case HaploEffect::Recessive: return "recessive";
  }
  return "";
}

std::string joinedAlleles(const Result& result, std::size_t h) {
  std::string alleles;
  // The separator goes before each label but the first: A, T, G gives A~T~G.
  for (const std::string& label : result.alleleLabels(h)) alleles += (alleles.empty() ? "" : "~") + label;
  return alleles;
}

// Builds the whole table first and hands it to the sink in one call. Haplotypes are numbered from
// 1, in the order the test lists them.
void writeScoreTable(const Result& result, const ScoreTest& test, const TextSink& out) {
  std::string text = "haplotype\talleles\tfrequency\tscore\tp\tp_perm\n";
  for (const HaplotypeScore& h : test.haplotypes) {
    text += std::to_string(h.haplotype + 1) + "\t" + joinedAlleles(result, h.haplotype) + "\t" + exactNumber(h.frequency) + "\t" +
            exactNumber(h.score) + "\t" + exactNumber(h.p) + "\t" + numberOrNa(h.pPermutation) + "\n";
  }
  out(text);
}

// Names come from the trait and go through jsonQuoted, as they are free text; the type and effect
// come from the test and are fixed words that need no escaping.
std::string scoreTestJson(const ScoreTest& test, const Trait& trait) {
  std::string covariates = "[";
  for (std::size_t k = 0; k < trait.covariateNames.size(); ++k) {
    // Covariates x1 and x2 give ["x1", "x2"]; none gives [].
    covariates += (k ? ", " : "") + jsonQuoted(trait.covariateNames[k]);
  }
  covariates += "]";
  return "{\"trait\": " + jsonQuoted(trait.name) + ", \"trait_type\": \"" + typeName(test.type) +
         "\", \"covariates\": " + covariates + ", \"haplo_effect\": \"" + haploEffectName(test.effect) +
         "\", \"individuals\": " + std::to_string(test.individuals) + ", \"min_count\": " +
         exactNumber(test.minCount) + ", \"haplotypes_tested\": " + std::to_string(test.haplotypes.size()) +
         ", \"rare_haplotypes\": " + std::to_string(test.rareHaplotypes) + ", \"rare_frequency\": " +
         exactNumber(test.rareFrequency) + ", \"global\": " + exactNumber(test.global) +
         ", \"df\": " + std::to_string(test.df) + ", \"p\": " + exactNumber(test.p) +
         ", \"max_score\": " + exactNumber(test.maxScore) + ", \"permutations\": " +
         std::to_string(test.permutations) + ", \"p_global_permutation\": " + jsonNumber(test.pGlobalPermutation) +
         ", \"p_max_permutation\": " + jsonNumber(test.pMaxPermutation) + "}";
}

}  // namespace hapfreq
