// Linkage disequilibrium between every pair of loci, from estimated
// haplotype frequencies.
#pragma once

#include <functional>
#include <vector>

#include "model/allele_order.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

struct LocusPairLinkage {
  int first = 0;   // loci, from 0, first < second
  int second = 0;
  double dPrime = 0.0;  // Lewontin's D', the frequency-weighted mean of |D'_ij| for many alleles
  double r2 = 0.0;      // r² for two biallelic loci; Cramér's V² in general
};

// Every pair of loci in order (0-1, 0-2, ..., 1-2, ...), from the table's
// frequencies normalised to sum 1. With p_i and q_j the alleles' frequencies
// and D_ij = p_ij - p_i·q_j: D' = sum over allele pairs of p_i·q_j·|D_ij| /
// Dmax_ij (Dmax_ij = min(p_i(1-q_j), (1-p_i)q_j) for D_ij > 0, min(p_i·q_j,
// (1-p_i)(1-q_j)) otherwise; a term with Dmax_ij = 0 is 0), and r² = sum of
// D_ij²/(p_i·q_j) over (min(k, l) - 1), k and l counting the alleles present
// at each locus; a pair with a monomorphic locus gets 0 for both. Sums run
// over the alleles of the first locus in increasing number, then those of
// the second.
std::vector<LocusPairLinkage> linkage(const HapTable& table, const KeyDecoder& decoder, int loci);

// The same pairs in the same order, each handed to `visit` as it is found
// and none kept, for a reader that needs less than every pair.
void visitLinkage(const HapTable& table, const KeyDecoder& decoder, int loci,
                  const std::function<void(const LocusPairLinkage&)>& visit);

}  // namespace hapfreq
