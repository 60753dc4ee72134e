// Bootstrap intervals: the individuals resampled with replacement, each
// replicate estimated by the same pipeline and settings as the run.
#pragma once

#include <cstdint>
#include <vector>

#include "model/genotype_data.hpp"
#include "io/tables.hpp"
#include "model/allele_order.hpp"
#include "pipeline/estimate.hpp"
#include "stats/linkage.hpp"

namespace hapfreq {

class ThreadPool;

struct BootstrapSummary {
  int replicates = 0;
  // Per row of the run's table: the 2.5% and 97.5% percentiles of its
  // replicate frequencies (0 where a replicate lacks it) and the share of
  // replicates that kept it.
  RowIntervals rows;
  // Per pair of loci, in linkage() order.
  LinkageIntervals pairs;
};

// The p-quantile of `values` by linear interpolation between order
// statistics: h = (n-1)p, x[floor h] + (h - floor h)(x[floor h + 1] - x[floor h]).
double quantile(std::vector<double> values, double p);

// `replicates` resamplings of the individuals the run used, each drawn from
// its own stream of --seed, estimated side by side on `threads` as far as
// the memory budget allows them together. `data` are the genotypes the run
// estimated (in its allele order), `main` its estimate, `decoder` maps keys
// back to the input's alleles.
BootstrapSummary bootstrap(const GenotypeData& data, const RunOptions& options, const Estimate& main,
                           const KeyDecoder& decoder, const ThreadPool& threads, const ProgressSink& progress);

}  // namespace hapfreq
