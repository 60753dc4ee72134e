#include "model/phases.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <utility>


namespace hapfreq {

namespace {

struct PairHash {
  std::size_t operator()(const std::pair<HapIndex, HapIndex>& p) const {
    return std::hash<HapIndex>()(p.first) * 0x9E3779B97F4A7C15ull ^ std::hash<HapIndex>()(p.second);
  }
};

}  // namespace

namespace {

// The ordered group pairs a locus allows: its typed alleles, or for a
// missing one every group of the locus.
std::vector<std::pair<int, int>> locusChoices(const AllelePair& alleles, int groupSize, int groupCount) {
  std::vector<std::pair<int, int>> choices;
  const int a = alleles.first == 0 ? 0 : groupedAllele(alleles.first, groupSize);
  const int b = alleles.second == 0 ? 0 : groupedAllele(alleles.second, groupSize);
  for (int x = a == 0 ? 1 : a; x <= (a == 0 ? groupCount : a); ++x) {
    for (int y = b == 0 ? 1 : b; y <= (b == 0 ? groupCount : b); ++y) {
      choices.emplace_back(x, y);
      // Both orientations, but where both alleles are missing the loops
      // make each already.
      if (x != y && !(a == 0 && b == 0)) choices.emplace_back(y, x);
    }
  }
  return choices;
}

// A genotype with missing alleles: every assignment of the loci's choices,
// the last locus fastest, each unordered pair kept at its first occurrence.
PhaseList enumerateWithMissing(GenotypeLoci genotype, std::span<const int> groupSize, std::span<const int> groupCount) {
  const std::size_t length = genotype.size();
  std::vector<std::vector<std::pair<int, int>>> choices;
  for (std::size_t i = 0; i < length; ++i) {
    choices.push_back(locusChoices(genotype[i], groupSize[i], groupCount[i]));
  }
  PhaseList list(1);
  std::unordered_set<std::pair<HapIndex, HapIndex>, PairHash> seen;
  std::vector<std::size_t> at(length, 0);
  std::vector<int> a(length);
  std::vector<int> b(length);
  while (true) {
    for (std::size_t i = 0; i < length; ++i) std::tie(a[i], b[i]) = choices[i][at[i]];
    const HapIndex first = encodeHaplotype(a, groupCount);
    const HapIndex second = encodeHaplotype(b, groupCount);
    if (seen.insert({std::min(first, second), std::max(first, second)}).second) {
      list.addPair(KeyView(&first, 1), KeyView(&second, 1));
    }
    std::size_t i = length;
    while (i > 0 && ++at[i - 1] == choices[i - 1].size()) at[--i] = 0;
    if (i == 0) break;
  }
  return list;
}

}  // namespace

std::uint64_t phasingsWithMissing(GenotypeLoci genotype, std::span<const int> nAllele) {
  std::uint64_t count = 1;
  for (std::size_t l = 0; l < genotype.size(); ++l) {
    const AllelePair p = genotype[l];
    const auto n = static_cast<std::uint64_t>(nAllele[l]);
    const std::uint64_t options = p.first == 0 && p.second == 0 ? n * n : p.first == 0 || p.second == 0 ? 2 * n : 2;
    count = count > (std::uint64_t{1} << 62) / options ? std::uint64_t{1} << 62 : count * options;
  }
  return count;
}

std::span<const HapIndex> PhaseEnumerator::keys(GenotypeLoci genotype, std::span<const int> groupSize,
                                                 std::span<const int> groupCount) {
  const std::size_t length = genotype.size();
  for (std::size_t i = 0; i < length; ++i) {
    const AllelePair& p = genotype[i];
    if (p.first == 0 || p.second == 0) {
      const PhaseList list = enumerateWithMissing(genotype, groupSize, groupCount);
      keys_.assign(list.keys().begin(), list.keys().end());
      return keys_;
    }
  }
  // A haplotype's index is the sum of its loci's (group - 1) times their
  // place values, the last locus's being 1. Both haplotypes start from the
  // lower groups and the upper ones; flipping heterozygous locus k moves
  // its difference from one to the other.
  HapIndex lower = 0;
  HapIndex upper = 0;
  HapIndex place = 1;
  differences_.clear();
  for (std::size_t i = length; i-- > 0;) {
    const AllelePair& alleles = genotype[i];
    // Most loci are not grouped (every SNP): no division for them.
    const int size = groupSize[i];
    const Locis locus(size == 1 ? alleles.first : groupedAllele(alleles.first, size),
                      size == 1 ? alleles.second : groupedAllele(alleles.second, size));
    lower += (locus.allele(0) - 1) * place;
    upper += (locus.allele(1) - 1) * place;
    if (locus.isHet() != 0) differences_.push_back((locus.allele(1) - locus.allele(0)) * place);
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

PhaseList enumeratePhases(const GenotypeClass& genotype, LocusRange range, std::span<const int> groupSize,
                          std::span<const int> groupCount) {
  PhaseEnumerator enumerate;
  PhaseList list(1);
  const std::span<const HapIndex> keys = enumerate.keys(lociOf(genotype, range), groupSize, groupCount);
  list.reserveEntries(keys.size());
  for (std::size_t e = 0; e < keys.size(); e += 2) list.addPair(keys.subspan(e, 1), keys.subspan(e + 1, 1));
  return list;
}

}  // namespace hapfreq
