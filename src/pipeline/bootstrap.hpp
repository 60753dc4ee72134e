// Bootstrap intervals: the individuals resampled with replacement, each
// replicate estimated by the same pipeline and settings as the run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "hapfreq/values.hpp"
#include "model/genotype_data.hpp"
#include "io/tables.hpp"
#include "model/allele_order.hpp"
#include "pipeline/estimate.hpp"
#include "stats/intervals.hpp"
#include "stats/linkage.hpp"

namespace hapfreq {

class ThreadPool;

struct BootstrapSummary {
  int replicates = 0;
  // Per row of the run's table, when asked for: the 2.5% and 97.5%
  // percentiles of its replicate frequencies (0 where a replicate lacks it)
  // and the share of replicates that kept it.
  RowIntervals rows;
  // For linkage, when asked for, whichever takes less memory: every
  // replicate's table reduced for linkage, or the tails of every pair's
  // replicate values (D' and r², pairs in linkage order).
  std::vector<LinkageTable> tables;
  std::optional<TailValues> dPrimeTails, r2Tails;
};

// `replicates` resamplings of the individuals the run used, each drawn from
// its own stream of --seed, estimated side by side on `threads` as far as
// the memory budget allows them together; a replicate refused in its share
// of the budget runs again with fewer beside it. `data` are the genotypes
// the run estimated (in its allele order), `main` its estimate, `decoder`
// maps keys back to the input's alleles. The rows' intervals are kept when
// `rows`, the replicates' tables when `point` (the run's own table for
// linkage) is given; what they hold is counted against the budget, and a
// bootstrap whose values cannot be held is refused before any replicate runs.
BootstrapSummary bootstrap(const GenotypeData& data, const EstimationOptions& options, int replicates,
                           const Estimate& main,
                           const KeyDecoder& decoder, const ThreadPool& threads, const ProgressSink& progress,
                           bool rows, const LinkageTable* point);

// The memory writing the linkage table holds besides the tables.
std::uint64_t linkageWritingBytes(int replicates, int threads);

// The lines of the linkage table, a batch at a time, computed on `threads`:
// the pairs of `point`, with the basic intervals of their replicates' values
// when `replicates` is given.
LinkageLines linkageLines(const LinkageTable& point, const BootstrapSummary* replicates, const ThreadPool& threads);

}  // namespace hapfreq
