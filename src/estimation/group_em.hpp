// Group ligation, second half: EM over tuples of block rows, coarse to fine.
// Rows of each block are merged into buckets of consecutive rows; the EM runs
// over bucket tuples, rare tuples are dropped, buckets are halved, and the
// survivors' children are estimated again until every bucket is one row.
#pragma once

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "estimation/group_expand.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The group's block (the blocks `members`): keys are the concatenated keys
// of each row tuple, and each class keeps the combinations whose two tuples
// survive.
Block estimateGroup(const ClassCounts& counts, const std::vector<Block>& blocks, const GroupExpansion& expansion,
                    ItemRange members, const EmSettings& settings = {}, const EmContext& context = {});

}  // namespace hapfreq
