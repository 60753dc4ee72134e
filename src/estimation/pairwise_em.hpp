// Pairwise ligation, second half: EM over every combination of a left row
// with a right row, started at the product of their frequencies.
#pragma once

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// Rows in candidate order: left row major, right row minor.
HapTable estimateJoined(const ClassCounts& counts, const HapTable& leftTable,
                        const HapTable& rightTable, const BlockPhaseLists& joinedLists,
                        const EmSettings& settings = {});

}  // namespace hapfreq
