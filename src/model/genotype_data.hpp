// The genotypes of a run: distinct genotype classes, their counts and each
// individual's class.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "model/ambiguous_typings.hpp"
#include "model/genotype.hpp"
#include "model/genotype_constraint.hpp"
#include "model/index.hpp"

namespace hapfreq {

struct GenotypeData {
  int nloci = 0;
  std::vector<int> nAllele;
  int nSample = 0;
  // In order of first occurrence. Lines that differ only in their blanks are
  // classes of their own: every sum over classes follows this order.
  std::vector<GenotypeClass> classes;
  std::vector<int> classCount;
  std::vector<ClassId> classOfSample;  // none for an individual left out
  int totalCount = 0;     // individuals the estimation uses
  int completeCount = 0;  // individuals without a missing allele (ambiguous typings miss none)
  int allelesLine = 0;  // line of the allele counts, for messages about them
  // The ambiguous typings the classes refer to (null: none), shared by the
  // data's copies (a bootstrap's resamples, a subset).
  std::shared_ptr<const AmbiguousTypings> typings;

  int nClass() const { return static_cast<int>(classes.size()); }
  const AmbiguousTypings* typingsOf() const { return typings.get(); }
  GenotypeConstraint constraintOf(std::size_t c) const { return GenotypeConstraint(classes[c], typings.get()); }
};

// The data of some individuals of `source`, listed by number (from 0), in
// their order: a resample lists an individual as often as it was drawn, a
// subset each at most once. It holds what reading guarantees: each class
// counts its listed individuals and keeps its place among the source's
// classes, classes nobody listed are left out, the totals add the counts
// up, and every listed individual names its class (none for one the source
// left out, which counts nowhere).
GenotypeData individualsOf(const GenotypeData& source, std::span<const std::size_t> individuals);

// The data of a subset of `source`'s individuals (each listed once, from 0)
// as reading only them would form it: the classes in the order of their
// first listed individual, so that every sum over the subset's classes
// follows the order a file of those individuals alone would give.
GenotypeData subsetOf(const GenotypeData& source, std::span<const std::size_t> individuals);

}  // namespace hapfreq
