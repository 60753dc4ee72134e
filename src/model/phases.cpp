#include "model/phases.hpp"

namespace hapfreq {

std::span<const HapIndex> PhaseEnumerator::keys(const GenotypeConstraint& genotype, std::span<const int> groupSize,
                                                 std::span<const int> groupCount) {
  const std::size_t length = genotype.loci();
  if (!genotype.complete()) {
    keys_.clear();
    genotype.forEachPair(groupSize, groupCount, [&](std::span<const int> a, std::span<const int> b) {
      keys_.push_back(encodeHaplotype(a, groupCount));
      keys_.push_back(encodeHaplotype(b, groupCount));
    });
    return keys_;
  }
  // The order of GenotypeConstraint::forEachPair, made from place values: a
  // haplotype's index is the sum of its loci's (group - 1) times their
  // place values, the last locus's being 1. Both haplotypes start from the
  // lower groups and the upper ones; flipping heterozygous locus k moves
  // its difference from one to the other.
  HapIndex lower = 0;
  HapIndex upper = 0;
  HapIndex place = 1;
  differences_.clear();
  for (std::size_t i = length; i-- > 0;) {
    const LocusConstraint locus = genotype.locus(i);
    // Most loci are not grouped (every SNP): no division for them.
    const int size = groupSize[i];
    const int low = size == 1 ? locus.lower() : groupedAllele(locus.lower(), size);
    const int high = size == 1 ? locus.upper() : groupedAllele(locus.upper(), size);
    lower += (low - 1) * place;
    upper += (high - 1) * place;
    if (low != high) differences_.push_back((high - low) * place);
    place *= groupCount[i];
  }
  // differences_ runs from the last heterozygous locus to the first. The
  // first is fixed to its lower group on the first haplotype; configuration q
  // flips later locus k when bit (h - 1 - k) of q is set, the last locus
  // fastest: the shifts of all configurations, doubled one locus at a time.
  const std::size_t flips = differences_.empty() ? 0 : differences_.size() - 1;
  shifts_.assign(1, 0);
  shifts_.reserve(std::size_t{1} << flips);
  for (std::size_t j = 0; j < flips; ++j) {
    const std::size_t half = shifts_.size();
    for (std::size_t t = 0; t < half; ++t) shifts_.push_back(shifts_[t] + differences_[j]);
  }
  keys_.resize(2 * shifts_.size());
  for (std::size_t q = 0; q < shifts_.size(); ++q) {
    keys_[2 * q] = lower + shifts_[q];
    keys_[2 * q + 1] = upper - shifts_[q];
  }
  return keys_;
}

}  // namespace hapfreq
