// A segment of loci estimated on its own, coarse to fine: many-allele loci
// start with their alleles grouped, and each level re-enumerates the phase
// lists at the finer grouping and estimates the survivors' children, until
// every allele stands alone. The first level runs over the segment's whole
// haplotype space at the initial grouping, every haplotype starting at 1/n;
// only haplotypes some list holds can keep a frequency, so the work follows
// the lists, not the space.
#pragma once

#include <vector>

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "model/genotype.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The segment's block: keys of width 1 (haplotype indices over the loci of
// `range` with `nAllele` as radix), rows in increasing index, and each
// class's phase pairs whose two haplotypes survive.
Block estimateSegment(const ClassCounts& counts, const SegmentGenotypes& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings = {},
                      const EmContext& context = {});

// The same from the classes' whole genotypes.
Block estimateSegment(const ClassCounts& counts, const std::vector<GenotypeClass>& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings = {},
                      const EmContext& context = {});

}  // namespace hapfreq
