// Bootstrap intervals: quantiles of replicate values, the basic interval
// they give an estimate, and the tails of many items' values kept in little
// memory.
#pragma once

#include <cstdint>
#include <vector>

#include "hapfreq/values.hpp"

namespace hapfreq {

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

// Bootstrap columns of the haplotype table, one value per row.
struct RowIntervals {
  std::vector<double> low;
  std::vector<double> high;
  std::vector<double> support;
};

}  // namespace hapfreq
