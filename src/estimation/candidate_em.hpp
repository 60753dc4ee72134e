// Helpers shared by the estimators that run the EM over a candidate table.
#pragma once

#include <vector>

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The pairs of every class's list as candidate positions, `positionOf`
// giving the position of a key (ClassEntries::kAbsent for none).
template <typename PositionOf>
ClassEntries entriesOfLists(const ClassCounts& counts, const std::vector<PhaseList>& lists, PositionOf positionOf) {
  ClassEntries classes;
  for (int c = 0; c < counts.nClass(); ++c) {
    classes.beginClass(classWeight(counts.classCount[c], counts.totalCount));
    const PhaseList& list = lists[c];
    for (std::size_t j = 0; j < list.pairCount(); ++j) classes.addPair(positionOf(list.first(j)), positionOf(list.second(j)));
  }
  return classes;
}

// Runs the EM from the candidates' frequencies, the lists naming candidates
// by key (a key that is no candidate has frequency 0), and returns in
// candidate order the candidates whose final frequency survives.
HapTable estimateOverTable(const ClassCounts& counts, const HapTable& candidates,
                           const std::vector<PhaseList>& lists, const EmSettings& settings,
                           const EmContext& context = {});

// The candidates that survive, in candidate order, with their final
// frequencies; `keyOf` gives the key of a candidate position.
template <typename KeyOf>
HapTable prunedTable(int width, const EmResult& result, double minFrequency, KeyOf keyOf) {
  HapTable table(width);
  for (std::size_t r = 0; r < result.position.size(); ++r) {
    if (result.frequency[r] > minFrequency) table.addRow(keyOf(result.position[r]), result.frequency[r]);
  }
  return table;
}

// The row (from 1) that each listed candidate of `result` takes in the table
// prunedTable builds from it, or 0 when it does not survive.
std::vector<int> survivorRows(const EmResult& result, double minFrequency);

// The pairs of each class whose two candidates survive, as rows of the
// table prunedTable builds from the same result.
std::vector<PairList> survivingPairLists(const ClassEntries& classes, const EmResult& result,
                                         double minFrequency);

}  // namespace hapfreq
