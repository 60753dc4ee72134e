/*
 * Builds the genotype data of selected individuals, dropping unused classes and renumbering the
 * rest. One function counts the individuals of each class first and then walks the source's
 * classes, so their order is kept; the other walks the individuals and adds a class when it is
 * first met. For individuals of classes 2, 0, 2, the first stores classes 0, 2 and the second 2,
 * 0.
 */
#include "model/genotype_data.hpp"


namespace hapfreq {

GenotypeData individualsOf(const GenotypeData& source, std::span<const std::size_t> individuals) {
  std::vector<int> count(source.classes.size(), 0);
  for (const std::size_t i : individuals) {
    const ClassId c = source.classOfSample[i];
    if (!c.isNone()) ++count[c.at()];
  }
  GenotypeData out;
  out.nloci = source.nloci;
  out.nAllele = source.nAllele;
  out.allelesLine = source.allelesLine;
  out.typings = source.typings;
  std::vector<ClassId> renumbered(source.classes.size(), ClassId::none());
  for (std::size_t c = 0; c < source.classes.size(); ++c) {
    if (count[c] == 0) continue;
    // The number is taken before the class is appended, so it equals the position the class is
    // about to get. With counts 1, 0, 2, source class 2 becomes 1.
    renumbered[c] = ClassId::of(out.nClass());
    out.classes.push_back(source.classes[c]);
    out.classCount.push_back(count[c]);
    out.totalCount += count[c];
    if (!source.constraintOf(c).missesAlleles()) out.completeCount += count[c];
  }
  // Individuals without a class are included here but not in totalCount, so the two can differ.
  out.nSample = static_cast<int>(individuals.size());
  out.classOfSample.reserve(individuals.size());
  for (const std::size_t i : individuals) {
    const ClassId c = source.classOfSample[i];
    out.classOfSample.push_back(c.isNone() ? ClassId::none() : renumbered[c.at()]);
  }
  return out;
}

GenotypeData subsetOf(const GenotypeData& source, std::span<const std::size_t> individuals) {
  GenotypeData out;
  out.nloci = source.nloci;
  out.nAllele = source.nAllele;
  out.allelesLine = source.allelesLine;
  out.typings = source.typings;
  out.nSample = static_cast<int>(individuals.size());
  std::vector<ClassId> renumbered(source.classes.size(), ClassId::none());
  out.classOfSample.reserve(individuals.size());
  for (const std::size_t i : individuals) {
    // An individual number outside the source throws std::out_of_range here.
    const ClassId c = source.classOfSample.at(i);
    if (c.isNone()) {
      out.classOfSample.push_back(ClassId::none());
      continue;
    }
    // A reference, so that numbering the class on its first individual is remembered for the later
    // ones.
    ClassId& mine = renumbered[c.at()];
    if (mine.isNone()) {
      mine = ClassId::of(out.nClass());
      out.classes.push_back(source.classes[c.at()]);
      out.classCount.push_back(0);
    }
    ++out.classCount[mine.at()];
    ++out.totalCount;
    if (!source.constraintOf(c.at()).missesAlleles()) ++out.completeCount;
    out.classOfSample.push_back(mine);
  }
  return out;
}

}  // namespace hapfreq
