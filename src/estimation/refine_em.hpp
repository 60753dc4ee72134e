// Re-estimation of a segment after its allele groups were halved: every
// coarse haplotype hands its frequency in equal shares to the finer
// haplotypes it covers, then the EM runs over the finer phase lists.
#pragma once

#include <vector>

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The finer haplotypes (children) of each coarse row, in coarse row order
// then child number, with their start frequencies. Keys of `coarse` are
// encoded with `prevGroupCount`, children with `groupCount`.
HapTable refinementCandidates(const HapTable& coarse, const Radix& prevGroupCount,
                              const Radix& groupCount, int first, int last,
                              const std::vector<int>& splitFactor);

HapTable refineSegment(const ClassCounts& counts, const HapTable& coarse,
                       const BlockPhaseLists& lists, const Radix& prevGroupCount,
                       const Radix& groupCount, int first, int last,
                       const std::vector<int>& splitFactor, const EmSettings& settings = {}, const EmContext& context = {});

}  // namespace hapfreq
