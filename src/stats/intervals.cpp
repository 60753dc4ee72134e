#include "stats/intervals.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace hapfreq {

double quantileOfSorted(const std::vector<double>& values, double p) {
  if (values.empty()) return 0.0;
  const double h = static_cast<double>(values.size() - 1) * p;
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, values.size() - 1);
  return values[lo] + (h - static_cast<double>(lo)) * (values[hi] - values[lo]);
}

double quantile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return quantileOfSorted(values, p);
}

Interval basicInterval(double estimate, double lowQuantile, double highQuantile) {
  return {std::clamp(2.0 * estimate - highQuantile, 0.0, 1.0), std::clamp(2.0 * estimate - lowQuantile, 0.0, 1.0)};
}

TailValues::TailValues(std::size_t items, int values) : values_(static_cast<std::size_t>(std::max(values, 1))) {
  // The order statistics quantileOfSorted() reads: floor h and the next one.
  const auto first = [this](double p) {
    return static_cast<std::size_t>(std::floor(static_cast<double>(values_ - 1) * p));
  };
  low_ = std::min(values_, first(kLowQuantile) + 2);
  high_ = values_ - first(kHighQuantile);
  if (low_ + high_ >= values_) {
    low_ = values_;
    high_ = 0;
  }
  lowest_.resize(items * low_);
  highest_.resize(items * high_);
  seen_.assign(items, 0);
}

void TailValues::add(std::size_t item, double value) {
  const std::size_t seen = seen_[item]++;
  double* low = lowest_.data() + item * low_;
  if (seen < low_) {
    low[seen] = value;
    std::push_heap(low, low + seen + 1);
  } else if (value < low[0]) {
    std::pop_heap(low, low + low_);
    low[low_ - 1] = value;
    std::push_heap(low, low + low_);
  }
  if (high_ == 0) return;
  double* high = highest_.data() + item * high_;
  const std::greater<double> above;
  if (seen < high_) {
    high[seen] = value;
    std::push_heap(high, high + seen + 1, above);
  } else if (value > high[0]) {
    std::pop_heap(high, high + high_, above);
    high[high_ - 1] = value;
    std::push_heap(high, high + high_, above);
  }
}

void TailValues::finish() {
  for (std::size_t item = 0; item < seen_.size(); ++item) {
    std::sort(lowest_.begin() + static_cast<std::ptrdiff_t>(item * low_),
              lowest_.begin() + static_cast<std::ptrdiff_t>((item + 1) * low_));
    std::sort(highest_.begin() + static_cast<std::ptrdiff_t>(item * high_),
              highest_.begin() + static_cast<std::ptrdiff_t>((item + 1) * high_));
  }
}

double TailValues::orderStatistic(std::size_t item, std::size_t i) const {
  if (i < low_) return lowest_[item * low_ + i];
  return highest_[item * high_ + (i - (values_ - high_))];
}

double TailValues::quantile(std::size_t item, double p) const {
  const double h = static_cast<double>(values_ - 1) * p;
  const auto lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, values_ - 1);
  const double a = orderStatistic(item, lo);
  return a + (h - static_cast<double>(lo)) * (orderStatistic(item, hi) - a);
}

std::uint64_t TailValues::bytesFor(std::size_t items, int values) {
  const TailValues none(0, values);
  return static_cast<std::uint64_t>(items) * ((none.low_ + none.high_) * sizeof(double) + sizeof(std::uint32_t));
}

std::uint64_t TailValues::bytes() const {
  return (lowest_.size() + highest_.size()) * sizeof(double) + seen_.size() * sizeof(std::uint32_t);
}

}  // namespace hapfreq
