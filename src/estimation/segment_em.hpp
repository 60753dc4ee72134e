// EM over the whole haplotype space of one segment at the current grouping.
#pragma once

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The segment's table (key width 1), rows by increasing haplotype index.
// Every index of the segment starts at 1/n; only indices some list holds can
// keep a frequency, so the work follows the lists, not the space.
HapTable estimateSegment(const ClassCounts& counts, int first, int last,
                         const BlockPhaseLists& lists, const Radix& radix,
                         const EmSettings& settings = {}, const EmContext& context = {});

// Number of haplotypes of loci first..last under `radix`.
std::uint64_t haplotypeSpaceSize(const Radix& radix, int first, int last);

}  // namespace hapfreq
