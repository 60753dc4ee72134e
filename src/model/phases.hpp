// Phase enumeration: every unordered haplotype pair compatible with a
// genotype over one segment, at the current allele grouping.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/genotype.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The allele pair of one locus at the current grouping, lower allele first.
class Locis {
 public:
  Locis(int a, int b) : lower_(a < b ? a : b), upper_(a < b ? b : a), het_(a != b ? 1 : 0) {}
  // side 0: the lower allele, side 1: the upper allele.
  int allele(int side) const { return side == 0 ? lower_ : upper_; }
  int isHet() const { return het_; }

 private:
  int lower_;
  int upper_;
  int het_;
};

// Group (from 1) that allele a (from 1) falls in with the given group size.
inline int groupedAllele(int allele, int groupSize) { return (allele - 1) / groupSize + 1; }

// The ordered haplotype assignments a genotype with missing alleles allows
// over some of its loci (nAllele: one entry per locus of them), at most
// 2^62: an upper bound of its phase list, at any grouping.
std::uint64_t phasingsWithMissing(GenotypeLoci genotype, std::span<const int> nAllele);

// The phase list (keys of width 1) of `genotype` over the loci of `range`,
// whose alleles are grouped by `groupSize` into `groupCount` groups (one
// entry per locus of the range); keys are mixed-radix indices of the groups.
// The first heterozygous locus is fixed to its lower group on the first
// haplotype, so each unordered pair occurs once; configurations flip the
// later heterozygous loci, the last one fastest. A missing allele (0)
// stands for every group of its locus, on each chromosome independently;
// such a genotype's list holds every compatible pair once, in the order of
// the assignments (last locus fastest), each at its first occurrence.
PhaseList enumeratePhases(const GenotypeClass& genotype, LocusRange range, std::span<const int> groupSize,
                          std::span<const int> groupCount);

// The same list as flat keys, from the genotype's loci of the segment, (pair j: keys 2j and 2j+1), made in buffers
// that are reused from call to call: an estimator enumerates every class of
// every segment at every level. The keys hold until the next call.
class PhaseEnumerator {
 public:
  std::span<const HapIndex> keys(GenotypeLoci genotype, std::span<const int> groupSize,
                                 std::span<const int> groupCount);

 private:
  std::vector<HapIndex> keys_;
  std::vector<HapIndex> differences_;
  std::vector<HapIndex> shifts_;
};

}  // namespace hapfreq
