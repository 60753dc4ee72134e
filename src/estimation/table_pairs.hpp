// The haplotype pairs that explain each genotype class under a table of
// frequencies given rather than estimated: every pair of two table rows
// that fits the genotype, both with a positive frequency.
#pragma once

#include <vector>

#include "base/sizes.hpp"
#include "model/genotype_data.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

class RunControl;
class ThreadPool;

// Rows of `table` are keys one entry per locus, the entry the allele minus
// one (segment bounds 0, 1, ..., loci). Each class's pairs come in the order
// the estimation lists every phasing of a genotype
// (GenotypeConstraint::forEachPair at the alleles ungrouped), each oriented
// as it is there, so that a table an estimate wrote lists an individual's
// pairs as that estimate listed them. A class without such a pair gets an
// empty list. On `threads` when given; the lists do not depend on them.
// `control`, when given, is asked between chunks of classes whether to go
// on. The lists, and what a class holds while it sorts its pairs,
// are counted against `budget` as they grow: CapacityError once they would
// pass it.
std::vector<PairList> pairsUnderTable(const HapTable& table, const GenotypeData& data, const ThreadPool* threads,
                                      const RunControl* control = nullptr, const MemoryBudget& budget = {});

}  // namespace hapfreq
