// Cutting a run of items (loci, or blocks of a ligation pass) into runs of
// nearly equal length, longer runs first.
#pragma once

#include "model/haplotype.hpp"

namespace hapfreq {

enum class PartitionRule {
  Loci,    // segments: up to 10 loci stay whole, otherwise runs of 5 to 7
  Blocks,  // ligation groups: up to 4 blocks stay whole, otherwise runs of 2 to 4
};

// Bounds of the partition of n >= 1 items.
SegmentBounds partitionLoci(int n, PartitionRule rule);

}  // namespace hapfreq
