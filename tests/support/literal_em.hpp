// Slow, literal versions of the estimators, written step by step from the
// method's description with plain arrays and front-to-back scans. They serve as oracles for
// the fast implementations, which must agree with them to the last bit.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/genotype.hpp"
#include "model/haplotype.hpp"

namespace hapfreq::literal {

using Key = std::vector<HapIndex>;
// Row 0 is the header {count, width}; rows 1.. hold the key then the frequency.
using Table = std::vector<std::vector<double>>;
// Keys in pairs, closed by a key whose first entry is -1.
using List = std::vector<Key>;

Table toTable(const HapTable& table);
List toList(const PhaseList& list);
std::vector<List> toLists(const BlockPhaseLists& lists);
HapTable fromTable(const Table& table);

double lookupFrequency(const Table& table, const Key& key);
int findRow(const Table& table, const Key& key);

// The phase list of a complete genotype, configuration by configuration:
// the first heterozygous locus fixed, later ones flipped by the bits of q,
// the last one fastest, each haplotype encoded locus by locus.
List enumeratePhases(const GenotypeClass& genotype, int first, int last, const std::vector<int>& groupSize,
                     const Radix& groupCount);

// Every unordered pair of group haplotypes over loci first..last that a
// genotype allows (0: any allele), found by trying every pair x <= y of the
// grouped haplotype space: x increasing, then y. For a complete genotype
// that is the order of enumeratePhases above.
List compatiblePairs(const GenotypeClass& genotype, int first, int last, const std::vector<int>& groupSize,
                     const Radix& groupCount);

Table estimateSegment(const std::vector<int>& classCount, int totalCount, int first, int last,
                      const std::vector<List>& lists, const Radix& radix);

Table refineSegment(const std::vector<int>& classCount, int totalCount, const Table& coarse,
                    const std::vector<List>& lists, const Radix& prevGroupCount,
                    const Radix& groupCount, int first, int last, const std::vector<int>& splitFactor);

// The whole segment: estimated at the initial grouping, then refined pass
// by pass until every allele stands alone. `enumerate(groupSize,
// groupCount)` gives the lists at a grouping (both indexed by locus).
using Enumerate = std::function<std::vector<List>(const std::vector<int>& groupSize, const Radix& groupCount)>;
Table estimateRefinedSegment(const std::vector<int>& classCount, int totalCount, int first, int last,
                             const std::vector<int>& nAllele, const Enumerate& enumerate);

std::vector<List> joinPhaseLists(const Table& left, const std::vector<List>& leftLists,
                                 const Table& right, const std::vector<List>& rightLists);

Table estimateJoined(const std::vector<int>& classCount, int totalCount, const Table& left,
                     const Table& right, const std::vector<List>& joined);

// Row tuples in pairs, closed by a tuple whose first entry is -1.
using GroupList = std::vector<std::vector<int>>;

// Filters `lists` in place, as the method describes.
std::vector<GroupList> expandGroupPhases(const std::vector<Table>& tables,
                                         std::vector<std::vector<List>>& lists, int first, int last);
std::vector<List> flattenGroupKeys(const std::vector<Table>& tables, const std::vector<GroupList>& expansion,
                                   int first, int last);
// `partlyTyped` (per class; empty: none is): classes that weight each pair
// of row tuples by multiplicity, twice where its tuples differ.
Table estimateGroup(const std::vector<int>& classCount, int totalCount, const std::vector<Table>& tables,
                    const std::vector<GroupList>& expansion, int first, int last,
                    const std::vector<bool>& partlyTyped = {});

// The final EM over all loci from a ligated table (keys: one index per
// segment of `bounds`, which start at 0 and end at the locus count): the
// candidate pairs of each class, SQUAREM from `starts` starts, the best
// start's frequencies above minFrequency; with pruneLoss above 0, pruned by
// likelihood and every frequency left above 0 kept. With stopWhenSettled,
// the starts end early once a round of them has stopped raising the
// likelihood; `startsRun`, when given, receives how many ran.
Table finalEm(const std::vector<int>& classCount, int totalCount, const std::vector<GenotypeClass>& classes,
              const std::vector<int>& bounds, const std::vector<int>& nAllele, const Table& ligated, int starts,
              std::uint64_t seed, double tolerance, int maxIterations, double minFrequency, double pruneLoss = 0.0,
              bool stopWhenSettled = false, int* startsRun = nullptr);

}  // namespace hapfreq::literal
