// Allele grouping: loci with many alleles are first estimated with runs of
// consecutive alleles merged into groups, then refined by halving the group
// sizes pass by pass until every allele stands alone.
#pragma once

#include <vector>

#include "model/haplotype.hpp"

namespace hapfreq {

class AlleleGrouping {
 public:
  // Initial grouping: group size doubles (up to 8) while a locus would keep
  // more than three alleles per group.
  explicit AlleleGrouping(const std::vector<int>& nAllele);

  const std::vector<int>& groupSize() const { return groupSize_; }
  // Radix of each locus at the current grouping.
  const Radix& groupCount() const { return groupCount_; }
  // Radix with which the currently held table of each locus's segment was encoded.
  const Radix& prevGroupCount() const { return prevGroupCount_; }

  // True while some locus of first..last still groups alleles.
  bool needsRefinement(int first, int last) const;

  // Halves every group size above 1 over loci first..last and returns the
  // split factor (2 halved, 1 unchanged) of each locus, entry 0 for `first`.
  std::vector<int> halveGroups(int first, int last);

  // Records that the segment's table is now encoded at the current grouping.
  void commitPass(int first, int last);

 private:
  std::vector<int> nAllele_;
  std::vector<int> groupSize_;
  Radix groupCount_;
  Radix prevGroupCount_;
};

// Group (from 1) that allele a (from 1) falls in with the given group size.
inline int groupedAllele(int allele, int groupSize) { return (allele - 1) / groupSize + 1; }

}  // namespace hapfreq
