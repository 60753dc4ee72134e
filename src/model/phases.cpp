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
PhaseList enumerateWithMissing(const GenotypeClass& genotype, LocusRange range, std::span<const int> groupSize,
                               std::span<const int> groupCount) {
  const std::size_t length = static_cast<std::size_t>(range.size());
  std::vector<std::vector<std::pair<int, int>>> choices;
  for (std::size_t i = 0; i < length; ++i) {
    choices.push_back(locusChoices(genotype[static_cast<std::size_t>(range.begin) + i], groupSize[i], groupCount[i]));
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

std::uint64_t phasingsWithMissing(const GenotypeClass& genotype, LocusRange range, std::span<const int> nAllele) {
  std::uint64_t count = 1;
  for (int l = range.begin; l < range.end; ++l) {
    const AllelePair p = genotype[static_cast<std::size_t>(l)];
    const auto n = static_cast<std::uint64_t>(nAllele[static_cast<std::size_t>(l - range.begin)]);
    const std::uint64_t options = p.first == 0 && p.second == 0 ? n * n : p.first == 0 || p.second == 0 ? 2 * n : 2;
    count = count > (std::uint64_t{1} << 62) / options ? std::uint64_t{1} << 62 : count * options;
  }
  return count;
}

PhaseList enumeratePhases(const GenotypeClass& genotype, LocusRange range, std::span<const int> groupSize,
                          std::span<const int> groupCount) {
  const int length = range.size();
  for (int i = 0; i < length; ++i) {
    const AllelePair& p = genotype[static_cast<std::size_t>(range.begin + i)];
    if (p.first == 0 || p.second == 0) return enumerateWithMissing(genotype, range, groupSize, groupCount);
  }
  std::vector<Locis> loci;
  loci.reserve(static_cast<std::size_t>(length));
  int heterozygous = 0;
  for (int i = 0; i < length; ++i) {
    const AllelePair& alleles = genotype[static_cast<std::size_t>(range.begin + i)];
    const Locis Locis_i(groupedAllele(alleles.first, groupSize[i]), groupedAllele(alleles.second, groupSize[i]));
    loci.push_back(Locis_i);
    heterozygous += Locis_i.isHet();
  }

  const long configurations = heterozygous == 0 ? 1 : 1L << (heterozygous - 1);
  PhaseList list(1);
  list.reserveEntries(static_cast<std::size_t>(2 * configurations));
  std::vector<int> a(static_cast<std::size_t>(length));
  std::vector<int> b(static_cast<std::size_t>(length));
  for (long q = 0; q < configurations; ++q) {
    int k = 0;  // heterozygous loci seen so far
    for (int i = 0; i < length; ++i) {
      if (loci[i].isHet() == 0) {
        a[i] = b[i] = loci[i].allele(0);
        continue;
      }
      // Heterozygous locus k takes bit (h - 1 - k) of q: the last one is fastest.
      const int bit = static_cast<int>((q >> (heterozygous - 1 - k)) & 1);
      a[i] = loci[i].allele(bit);
      b[i] = loci[i].allele(1 - bit);
      ++k;
    }
    const HapIndex first_index = encodeHaplotype(a, groupCount);
    const HapIndex second_index = encodeHaplotype(b, groupCount);
    list.addPair(KeyView(&first_index, 1), KeyView(&second_index, 1));
  }
  return list;
}

}  // namespace hapfreq
