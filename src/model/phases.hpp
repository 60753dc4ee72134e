// Phase enumeration: every unordered haplotype pair compatible with a
// genotype over one segment, at the current allele grouping.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/genotype.hpp"
#include "model/genotype_constraint.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The phase list of a genotype over the loci of a segment as flat keys
// (pair j: keys 2j and 2j+1): the pairs its constraint allows there
// (GenotypeConstraint::forEachPair), whose alleles are grouped by
// `groupSize` into `groupCount` groups (one entry per locus of the
// segment), in its order; keys are mixed-radix indices of the groups. Made
// in buffers that are reused from call to call: an estimator enumerates
// every class of every segment at every level. The keys hold until the next
// call.
class PhaseEnumerator {
 public:
  std::span<const HapIndex> keys(const GenotypeConstraint& genotype, std::span<const int> groupSize,
                                 std::span<const int> groupCount);

 private:
  std::vector<HapIndex> keys_;
  std::vector<HapIndex> differences_;
  std::vector<HapIndex> shifts_;
};

}  // namespace hapfreq
