// A genotype class: the allele pairs of one distinct complete genotype line.
#pragma once

#include <vector>

namespace hapfreq {

struct AllelePair {
  int first = 0;
  int second = 0;
  bool operator==(const AllelePair&) const = default;
};

// Allele pairs indexed by locus, in the order they stand on the line; 0 is
// a missing allele.
using GenotypeClass = std::vector<AllelePair>;

// What becomes of an individual with a missing allele: left out, or kept
// with its typed alleles, each missing one standing for any allele of its
// locus. An individual with no allele typed is always left out.
enum class MissingAlleles { Drop, Use };

inline bool isComplete(const GenotypeClass& genotype) {
  for (const AllelePair& p : genotype) {
    if (p.first == 0 || p.second == 0) return false;
  }
  return true;
}

}  // namespace hapfreq
