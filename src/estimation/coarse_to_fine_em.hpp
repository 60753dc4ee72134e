// The estimation loop of coarse-to-fine estimation: an EM at each level,
// rare tuples dropped, the survivors' children estimated at the next level,
// until every group is a single item.
#pragma once

#include <functional>
#include <vector>

#include "estimation/em_engine.hpp"
#include "model/coarse_to_fine.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// What a level leaves for the next: its surviving tuples in candidate order
// (keys: tuple indices),
// and for every entry of the level's input the survivor it fell in (none
// when its candidate was dropped or its pair left out).
struct LevelOutcome {
  HapTable survivors;
  LargeVector<Row> survivorOfEntry;
};

// The EM input of the current level of `ladder`: each entry resolved with
// ladder.candidateOf, or with ladder.childOf where the previous level's
// outcome tells the entry's parent.
using LevelEntries = std::function<ClassEntries(const CoarseToFine& ladder, const LevelOutcome& previous)>;

// Runs every level; the last level's survivors are tuples of items.
LevelOutcome estimateCoarseToFine(CoarseToFine ladder, const LevelEntries& entriesOf, const EmSettings& settings,
                                  const EmContext& context);

}  // namespace hapfreq
