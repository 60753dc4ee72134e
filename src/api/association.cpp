// The association tests of the public API: a trait read from a sample
// table, and the score test on a result's posterior pairs.
#include "hapfreq/association.hpp"

#include "api/caller_thread.hpp"
#include "base/run_control.hpp"
#include "base/thread_pool.hpp"
#include "io/sample_table.hpp"
#include "stats/score_test.hpp"
#include "stats/trait_data.hpp"

namespace hapfreq {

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
  trait.warnings = traitMatchWarnings(data, path);
  return trait;
}

ScoreTest scoreTest(const Result& result, const Trait& trait, const ScoreSettings& settings,
                    const Callbacks& callbacks) {
  PhasedSample sample;
  sample.sampleSize = static_cast<std::size_t>(result.statistics().used);
  sample.frequency.reserve(result.haplotypeCount());
  for (std::size_t h = 0; h < result.haplotypeCount(); ++h) sample.frequency.push_back(result.frequency(h));
  const auto individuals = static_cast<std::size_t>(result.individuals());
  sample.pairs.resize(individuals);
  for (std::size_t i = 0; i < individuals; ++i) {
    if (result.used(i)) sample.pairs[i] = result.pairs(i);
  }
  return runServedFor<ScoreTest>(callbacks, [&](const RunControl* control) {
    const ThreadPool threads(resolveThreadCount(settings.threads), control);
    const auto checkpoint = [control] {
      if (control != nullptr) control->checkpoint();
    };
    return scoreTestOf(sample, trait, settings, &threads, checkpoint);
  });
}

}  // namespace hapfreq
