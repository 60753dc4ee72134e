// A genotype class: the allele pairs of one distinct complete genotype line.
#pragma once

#include <vector>

namespace hapfreq {

struct AllelePair {
  int first = 0;
  int second = 0;
  bool operator==(const AllelePair&) const = default;
};

// Allele pairs indexed by locus, in the order they stand on the line.
using GenotypeClass = std::vector<AllelePair>;

}  // namespace hapfreq
