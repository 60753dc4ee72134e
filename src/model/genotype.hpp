// A genotype class: the allele pairs of one distinct genotype line used in
// the estimation (with --missing use, possibly partly typed).
#pragma once

#include <compare>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "hapfreq/settings.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

class ThreadPool;
class AmbiguousTypings;

struct AllelePair {
  int first = 0;
  int second = 0;
  auto operator<=>(const AllelePair&) const = default;
};

// Allele pairs indexed by locus, in the order they stand on the line; 0 is
// a missing allele. What a genotype allows is read through its
// GenotypeConstraint (model/genotype_constraint.hpp).
using GenotypeClass = std::vector<AllelePair>;


// Some consecutive loci of a genotype: those of a segment.
using GenotypeLoci = std::span<const AllelePair>;

inline GenotypeLoci lociOf(const GenotypeClass& genotype, LocusRange range) {
  return GenotypeLoci(genotype).subspan(static_cast<std::size_t>(range.begin), static_cast<std::size_t>(range.size()));
}

// The genotypes of every class over one segment's loci, class after class:
// the layout a segment's estimation walks through at each level, instead of
// a few bytes out of every class's whole line.
class SegmentGenotypes {
 public:
  SegmentGenotypes() = default;
  // The genotypes of `classes` classes over `loci` loci, class after class
  // from `offset` in `alleles` (which holds other segments' beside them).
  // `typings`: the ambiguous typings the loci refer to (null: none); it
  // must outlive this.
  SegmentGenotypes(std::shared_ptr<const AllelePair[]> alleles, std::size_t offset,
                   std::size_t classes, int loci, const AmbiguousTypings* typings)
      : loci_(static_cast<std::size_t>(loci)),
        classes_(loci == 0 ? 0 : classes),
        offset_(offset),
        alleles_(std::move(alleles)),
        typings_(typings) {}

  std::size_t classCount() const { return classes_; }
  GenotypeLoci of(std::size_t c) const { return GenotypeLoci(alleles_.get() + offset_ + c * loci_, loci_); }
  const AmbiguousTypings* typings() const { return typings_; }

 private:
  std::size_t loci_ = 0;
  std::size_t classes_ = 0;
  std::size_t offset_ = 0;
  std::shared_ptr<const AllelePair[]> alleles_;
  const AmbiguousTypings* typings_ = nullptr;
};

// The classes' genotypes cut along the segments, in one pass over the
// classes (on the threads when given). The slices share one array, which
// is not cleared first: it is written once, where each class's loci are
// copied, so its pages are first touched on the threads. (Huge pages were
// tried for it and left: on this kind of machine a run's dozen huge-page
// faults now and then took 50 ms instead of 3.)
std::vector<SegmentGenotypes> segmentGenotypes(const std::vector<GenotypeClass>& classes, const SegmentBounds& bounds,
                                               const AmbiguousTypings* typings, const ThreadPool* threads = nullptr);

}  // namespace hapfreq
