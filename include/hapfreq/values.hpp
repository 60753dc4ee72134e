// The plain values results are made of.
#pragma once

#include <cstddef>
#include <vector>

namespace hapfreq {

// An estimated haplotype: each locus's allele (from 1, in the input's
// numbering) and its frequency.
struct Haplotype {
  std::vector<int> alleles;
  double frequency = 0.0;
};

// A haplotype pair that explains an individual's genotype: two haplotypes
// of the result (from 0) and the pair's posterior share among the
// individual's pairs.
struct HaplotypePair {
  std::size_t first = 0;
  std::size_t second = 0;
  double share = 0.0;
};

// Linkage disequilibrium of two loci (from 0, first < second).
struct LocusPairLinkage {
  int first = 0;
  int second = 0;
  double dPrime = 0.0;  // Lewontin's D', the frequency-weighted mean of |D'_ij| for many alleles
  double r2 = 0.0;      // r² for two biallelic loci; Cramér's V² in general
  // Cohen's Wn (Cramér's V): the root of r2, |r| for two biallelic loci.
  double wn = 0.0;
};

struct Interval {
  double low = 0.0;
  double high = 0.0;
};

}  // namespace hapfreq
