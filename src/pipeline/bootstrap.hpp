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
#include "stats/linkage.hpp"

namespace hapfreq {

class ThreadPool;

// The 95% intervals are those of the 2.5% and 97.5% quantiles.
inline constexpr double kLowQuantile = 0.025;
inline constexpr double kHighQuantile = 0.975;

// The p-quantile of `values` by linear interpolation between order
// statistics: h = (n-1)p, x[floor h] + (h - floor h)(x[floor h + 1] - x[floor h]).
double quantile(std::vector<double> values, double p);
// The same of values sorted in increasing order.
double quantileOfSorted(const std::vector<double>& sorted, double p);

// The basic bootstrap interval of an estimate from its replicates' 2.5%
// and 97.5% quantiles: [2·estimate - q97.5, 2·estimate - q2.5], within
// [0, 1]. It takes the replicates' shift from the estimate as the
// estimate's own bias and moves the interval back by it.
Interval basicInterval(double estimate, double lowQuantile, double highQuantile);

// Of `values` values given to each of `items` items in any order, only the
// smallest and largest few that the 2.5% and 97.5% quantiles interpolate
// between are kept (all of them for few values): the quantiles are exactly
// those of all the values, for about a twentieth of the memory.
class TailValues {
 public:
  TailValues(std::size_t items, int values);

  void add(std::size_t item, double value);
  // Once every item has all its values.
  void finish();
  // p: kLowQuantile or kHighQuantile, as quantile() gives it.
  double quantile(std::size_t item, double p) const;
  std::uint64_t bytes() const;
  // What bytes() will be for `items` items.
  static std::uint64_t bytesFor(std::size_t items, int values);

 private:
  double orderStatistic(std::size_t item, std::size_t i) const;

  std::size_t values_;
  std::size_t low_ = 0;   // the smallest kept per item
  std::size_t high_ = 0;  // the largest kept per item
  std::vector<double> lowest_;
  std::vector<double> highest_;
  std::vector<std::uint32_t> seen_;
};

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
