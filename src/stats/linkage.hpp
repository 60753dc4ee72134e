// Linkage disequilibrium between every pair of loci, from estimated
// haplotype frequencies.
#pragma once

#include <cstdint>
#include <vector>

#include "hapfreq/values.hpp"
#include "model/allele_order.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// Reused between pairs, so that a pair allocates nothing.
struct LinkageScratch {
  std::vector<double> joint;
};

// A haplotype table reduced to what linkage needs: every row's frequency
// normalised to sum 1, every locus's allele frequencies, and each row's
// place among the alleles present at each locus (in increasing input
// number) packed in as few bits as those alleles need. Many loci and many
// tables can be held this way: 200 SNPs cost 25 bytes a row besides its
// frequency.
//
// With p_i and q_j the alleles' frequencies and D_ij = p_ij - p_i·q_j:
// D' = sum over allele pairs of p_i·q_j·|D_ij| / Dmax_ij (Dmax_ij =
// min(p_i(1-q_j), (1-p_i)q_j) for D_ij > 0, min(p_i·q_j, (1-p_i)(1-q_j))
// otherwise; a term with Dmax_ij = 0 is 0), and r² = sum of D_ij²/(p_i·q_j)
// over (min(k, l) - 1), k and l counting the alleles present at each locus;
// a pair with a monomorphic locus gets 0 for both, and so does every pair
// of a table without frequency. Sums run over the rows in order, and over
// the alleles of the first locus in increasing number, then those of the
// second.
class LinkageTable {
 public:
  LinkageTable() = default;
  LinkageTable(const HapTable& table, const KeyDecoder& decoder, int loci);

  int loci() const { return static_cast<int>(alleleCount_.size()); }
  // Loci x < y.
  LocusPairLinkage pair(int x, int y, LinkageScratch& scratch) const;
  // The memory the table holds.
  std::uint64_t bytes() const;

 private:
  std::uint32_t placeOf(int locus, std::size_t row) const;

  std::vector<double> frequency_;            // per row, normalised
  std::vector<std::uint32_t> alleleCount_;   // per locus, the alleles present
  std::vector<std::size_t> alleleStart_;     // per locus, into alleleFrequency_
  std::vector<double> alleleFrequency_;
  std::vector<std::uint64_t> columnStart_;   // per locus, the bit of row 0
  std::vector<std::uint8_t> width_;          // per locus, bits a row
  std::vector<std::uint64_t> bits_;
};

// Every pair of loci in order (0-1, 0-2, ..., 1-2, ...), from the table's
// frequencies normalised to sum 1, as LinkageTable computes them.
std::vector<LocusPairLinkage> linkage(const HapTable& table, const KeyDecoder& decoder, int loci);

}  // namespace hapfreq
