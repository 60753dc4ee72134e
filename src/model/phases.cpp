#include "model/phases.hpp"


namespace hapfreq {

PhaseList enumeratePhases(const GenotypeClass& genotype, LocusRange range, std::span<const int> groupSize,
                          std::span<const int> groupCount) {
  const int length = range.size();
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
