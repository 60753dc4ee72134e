// Pairwise ligation, first half: the phase lists of a merged block, every
// present left pair combined with every present right pair in both
// orientations (one where either side is homozygous).
#pragma once

#include "model/haplotype.hpp"

namespace hapfreq {

BlockPhaseLists joinPhaseLists(const HapTable& leftTable, const BlockPhaseLists& leftLists,
                               const HapTable& rightTable, const BlockPhaseLists& rightLists);

// One class's joined list.
PhaseList joinClassPhases(const HapTable& leftTable, const PhaseList& left,
                          const HapTable& rightTable, const PhaseList& right);

}  // namespace hapfreq
