// A renumbering of each locus's alleles for the estimation. Grouping merges
// consecutive allele numbers, so the estimate depends on how alleles are
// numbered; numbering them by decreasing count makes rare alleles share
// groups whatever the input's coding. Outputs map back to the input's
// numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/genotype.hpp"
#include "model/genotype_data.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

class AlleleOrder {
 public:
  // Every allele keeps its number.
  AlleleOrder() = default;

  // The alleles that occur in `classes` (each class counted classCount
  // times) numbered 1, 2, ... by decreasing count, equal counts in the order
  // `before(locus, a, b)` gives; the alleles that do not occur follow in
  // increasing number. Memory follows the alleles that occur, not nAllele.
  // An ambiguous typing of `typings` counts each of its n pairs 1/n times:
  // a class's locus brings two alleles, whatever its typing.
  static AlleleOrder byCount(const std::vector<GenotypeClass>& classes, const std::vector<int>& classCount,
                             const std::vector<int>& nAllele, const std::function<bool(int, int, int)>& before,
                             const AmbiguousTypings* typings = nullptr);

  // At most what byCount holds for `classes` classes of loci with these
  // allele counts, while it counts one locus's alleles and once made.
  static std::uint64_t bytesAtMost(std::size_t classes, const std::vector<int>& nAllele);

  // The numbering `ordering` asks for over the genotypes used: the input's,
  // or by decreasing count with equal counts in the order of their labels
  // (bytewise), or of their numbers where the numbers are the labels
  // (`labels` empty).
  static AlleleOrder of(AlleleOrdering ordering, const GenotypeData& data,
                        const std::vector<std::vector<std::string>>& labels);

  bool identity() const { return loci_.empty(); }

  // Input number (from 1) to the estimation's number, and back; 0 (missing)
  // stays 0, as does the code of an ambiguous typing.
  int toEstimation(int locus, int allele) const;
  int toInput(int locus, int allele) const;

  // The classes with every allele renumbered.
  std::vector<GenotypeClass> recode(const std::vector<GenotypeClass>& classes) const;
  // The same in place, so that no second copy is made.
  void recodeInPlace(std::vector<GenotypeClass>& classes) const;
  // The data's classes in place, and its ambiguous typings.
  void recodeInPlace(GenotypeData& data) const;

 private:
  struct Locus {
    std::vector<int> byRank;    // input number of estimation numbers 1 .. k
    std::vector<int> occurring;  // the input numbers that occur, increasing
    std::vector<int> rankOf;     // estimation number of each of `occurring`
  };
  std::vector<Locus> loci_;
};

// Final keys back to alleles in the input's numbering.
struct KeyDecoder {
  const SegmentBounds& bounds;
  const Radix& nAllele;
  const AlleleOrder& order;

  std::vector<int> alleles(KeyView key) const {
    std::vector<int> out = decodeKey(key, bounds, nAllele);
    for (std::size_t l = 0; l < out.size(); ++l) out[l] = order.toInput(static_cast<int>(l), out[l]);
    return out;
  }
};

}  // namespace hapfreq
