#include "shortcuts.hpp"

#include <iterator>

#include "hapfreq/errors.hpp"
#include "model/genotype_constraint.hpp"

namespace hapfreq {

PhaseList enumeratePhases(const GenotypeClass& genotype, LocusRange range, std::span<const int> groupSize,
                          std::span<const int> groupCount) {
  PhaseEnumerator enumerate;
  PhaseList list(1);
  const std::span<const HapIndex> keys =
      enumerate.keys(GenotypeConstraint(lociOf(genotype, range), nullptr), groupSize, groupCount);
  list.reserveEntries(keys.size());
  for (std::size_t e = 0; e < keys.size(); e += 2) list.addPair(keys.subspan(e, 1), keys.subspan(e + 1, 1));
  return list;
}

std::vector<int> decodeHaplotype(HapIndex index, std::span<const int> radix) {
  std::vector<int> alleles(radix.size());
  for (std::size_t i = radix.size(); i-- > 0;) {
    alleles[i] = static_cast<int>(index % radix[i]) + 1;
    index /= radix[i];
  }
  return alleles;
}

GenotypeData readGenotypes(std::istream& in, const std::string& fileName, MissingAlleles missing) {
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw FileError("cannot read '" + fileName + "'");
  return readGenotypes(text, fileName, missing);
}

Block estimateSegment(const ClassCounts& counts, const std::vector<GenotypeClass>& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings, const EmContext& context) {
  const std::vector<SegmentGenotypes> slice = segmentGenotypes(classes, SegmentBounds{range.begin, range.end}, nullptr);
  return estimateSegment(counts, slice[0], range, nAllele, settings, context);
}

}  // namespace hapfreq
