// A segment of loci estimated on its own, coarse to fine: many-allele loci
// start with their alleles grouped, and each level re-enumerates the phase
// lists at the finer grouping and estimates the survivors' children, until
// every allele stands alone. The first level runs over the segment's whole
// haplotype space at the initial grouping, every haplotype starting at 1/n;
// only haplotypes some list holds can keep a frequency, so the work follows
// the lists, not the space.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "estimation/memory_costs.hpp"
#include "model/genotype.hpp"
#include "model/coarse_to_fine.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// What a finer level of a segment is about to hold, before it is made: its
// phase pairs (an upper bound: every enumerated pair, each pair of
// candidates a genotype with many missing alleles allows) and how many of
// them are such pairs among candidates, its candidates, what making its
// entries holds besides them (the candidates' tuples, and the lists paired
// among them that chunks on other threads make at the same time), and the
// class with missing alleles that lists the most pairs (none when every
// class is complete).
struct LevelSize {
  std::uint64_t pairs = 0;
  std::uint64_t pairsAmongCandidates = 0;
  std::uint64_t candidates = 0;
  std::uint64_t workingBytes = 0;
  std::size_t largestMissing = SIZE_MAX;
  std::uint64_t largestMissingPairs = 0;
};

// The pairs of the level's candidates that together fit `genotype` (a
// missing allele fits any group), each unordered pair once: what a genotype
// with many missing alleles lists at a finer level, counted without listing
// them.
std::uint64_t candidatePairsFitting(GenotypeLoci genotype, const AmbiguousTypings* typings, const CoarseToFine& level);

// Shown every finer level before it is made; throws to refuse it.
using LevelCheck = std::function<void(const LevelSize&)>;

// The segment's block: keys of width 1 (haplotype indices over the loci of
// `range` with `nAllele` as radix), rows in increasing index, and each
// class's phase pairs whose two haplotypes survive.
Block estimateSegment(const ClassCounts& counts, const SegmentGenotypes& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings = {},
                      const EmContext& context = {}, const LevelCheck& check = {});

}  // namespace hapfreq
