#include "model/phases.hpp"

#include "model/grouping.hpp"

namespace hapfreq {

PhaseList enumeratePhases(const GenotypeClass& genotype, int first, int last, const Radix& radix,
                          const std::vector<int>& groupSize) {
  const int length = last - first + 1;
  std::vector<Locis> loci;
  loci.reserve(static_cast<std::size_t>(length));
  int heterozygous = 0;
  for (int i = 0; i < length; ++i) {
    const int locus = first + i;
    const Locis Locis_i(groupedAllele(genotype[locus].first, groupSize[locus]),
                        groupedAllele(genotype[locus].second, groupSize[locus]));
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
    const HapIndex first_index = encodeHaplotype(a, radix, first, last);
    const HapIndex second_index = encodeHaplotype(b, radix, first, last);
    list.addPair(KeyView(&first_index, 1), KeyView(&second_index, 1));
  }
  return list;
}

}  // namespace hapfreq
