#include "model/partition.hpp"

namespace hapfreq {

namespace {

struct PartitionParameters {
  int singleRunLimit;
  int baseLength;
  int longestTrial;
};

PartitionParameters parametersOf(int n, PartitionRule rule) {
  if (rule == PartitionRule::Loci) return {10, n < 30 ? 5 : 6, 6};
  return {4, n < 6 ? 2 : 3, 3};
}

}  // namespace

SegmentBounds partitionLoci(int n, PartitionRule rule) {
  const PartitionParameters p = parametersOf(n, rule);
  if (n <= p.singleRunLimit) return {0, n};
  SegmentBounds bounds{0};
  for (int length = p.baseLength; length <= p.longestTrial; ++length) {
    const int runs = n / length;
    const int remainder = n % length;
    if (remainder > runs) continue;
    // The first `remainder` runs take one item more.
    for (int k = 0; k < runs; ++k) bounds.push_back(bounds.back() + length + (k < remainder ? 1 : 0));
    return bounds;
  }
  // Unreachable above the single-run limit: the base or the next length fits.
  return {0, n};
}

}  // namespace hapfreq
