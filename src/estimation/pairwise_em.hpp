// Pairwise ligation, second half: EM over every combination of a left row
// with a right row, started at the product of their frequencies.
#pragma once

#include "estimation/em_engine.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The merged block: rows in candidate order (left row major, right row
// minor), and the joined pairs of each class that survive in it.
Block estimateJoined(const HapTable& leftTable, const HapTable& rightTable, const ClassEntries& joined,
                     const EmSettings& settings = {}, const EmContext& context = {});

}  // namespace hapfreq
