// EM over an explicit candidate table whose keys the phase lists name by
// value: a list key that is no candidate has frequency 0.
#pragma once

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// Runs the EM from the candidates' frequencies and returns, in candidate
// order, the candidates whose final frequency survives the pruning.
HapTable estimateOverTable(const ClassCounts& counts, const HapTable& candidates,
                           const BlockPhaseLists& lists, const EmSettings& settings);

// The candidate rows that survive, with their final frequencies; `keyOf`
// gives the output key of a candidate row.
template <typename KeyOf>
HapTable prunedTable(int width, const EmResult& result, double minFrequency, KeyOf keyOf) {
  HapTable table(width);
  for (std::size_t r = 0; r < result.position.size(); ++r) {
    if (result.frequency[r] > minFrequency) {
      table.addRow(keyOf(static_cast<int>(result.position[r]) + 1), result.frequency[r]);
    }
  }
  return table;
}

}  // namespace hapfreq
