// Posterior shares of the haplotype pairs of each class under the final
// frequencies: what the report, the pair table and library callers list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/haplotype.hpp"

namespace hapfreq {

class ThreadPool;

// The share of every pair of `pairs`, in list order: its probability over
// the class total, its frequency product, twice for a heterozygous pair of a
// partly typed genotype. A class none of whose pairs has a positive
// probability gives every pair share 0.
std::vector<double> posteriorShares(const HapTable& table, PairSpan pairs);

// The shares of every pair of every class of a block, found once (on the
// threads when given) for outputs that visit each class once per individual.
// The shares of a class are parallel to its pair list.
class PosteriorSharesByClass {
 public:
  PosteriorSharesByClass(const Block& block, const ThreadPool* threads);
  std::span<const double> of(ClassId cls) const {
    return std::span<const double>(shares_).subspan(begin_[cls.at()], begin_[cls.at() + 1] - begin_[cls.at()]);
  }
  // What the shares of `block` hold.
  static std::uint64_t bytesFor(const Block& block);

 private:
  std::vector<std::size_t> begin_;  // one more than the classes
  std::vector<double> shares_;
};

}  // namespace hapfreq
