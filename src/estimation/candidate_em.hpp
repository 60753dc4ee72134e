// Helpers shared by the estimators: building EM entries from phase lists,
// and reading surviving candidates and pairs out of an EM result.
#pragma once

#include <algorithm>
#include <vector>

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// The pairs of every class's list as candidates, `candidateOf` giving the
// candidate of a key (none for a key that is no candidate); a partly typed
// class's pairs say whether their keys differ, as `candidateOf` may merge
// keys.
template <typename CandidateOf>
ClassEntries entriesOfLists(const ClassCounts& counts, const std::vector<PhaseList>& lists, CandidateOf candidateOf) {
  ClassEntries classes;
  for (int c = 0; c < counts.nClass(); ++c) {
    classes.beginClass(classWeight(counts.classCount[c], counts.totalCount), counts.pairWeights(static_cast<std::size_t>(c)),
                       PairKinds::Given);
    const PhaseList& list = lists[c];
    for (std::size_t j = 0; j < list.pairCount(); ++j) {
      classes.addPair(candidateOf(list.first(j)), candidateOf(list.second(j)),
                      !std::ranges::equal(list.first(j), list.second(j)));
    }
  }
  return classes;
}

// The candidates that survive, in candidate order, with their final
// frequencies; `keyOf` gives the key of a candidate.
template <typename KeyOf>
HapTable prunedTable(int width, const EmResult& result, double minFrequency, KeyOf keyOf) {
  HapTable table(width);
  for (std::size_t r = 0; r < result.position.size(); ++r) {
    if (result.frequency[r] > minFrequency) table.addRow(keyOf(result.position[r]), result.frequency[r]);
  }
  return table;
}

// For every entry of the EM's input, the row of its candidate in that table,
// or none when the candidate did not survive or its pair was left out.
LargeVector<Row> survivorOfEntries(const EmResult& result, double minFrequency);

// The pairs of each class whose two candidates survive, as rows of the
// table prunedTable builds from the same result; entries are numbered class
// by class, two per pair, with pairCount(c) pairs in class c.
template <typename PairCount>
PairLists survivingPairLists(std::size_t classCount, PairCount pairCount, const LargeVector<Row>& survivorOfEntry) {
  std::size_t kept = 0;
  for (std::size_t e = 0; e + 1 < survivorOfEntry.size(); e += 2) {
    kept += !survivorOfEntry[e].isNone() && !survivorOfEntry[e + 1].isNone() ? 1 : 0;
  }
  PairLists lists;
  lists.reserve(kept, classCount);
  std::size_t entry = 0;
  for (std::size_t c = 0; c < classCount; ++c) {
    for (std::size_t j = 0; j < pairCount(c); ++j, entry += 2) {
      const Row a = survivorOfEntry[entry];
      const Row b = survivorOfEntry[entry + 1];
      if (!a.isNone() && !b.isNone()) lists.add({a, b});
    }
    lists.endClass();
  }
  return lists;
}

}  // namespace hapfreq
