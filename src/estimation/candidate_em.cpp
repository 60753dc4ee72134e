#include "estimation/candidate_em.hpp"

namespace hapfreq {

namespace {

// The row that each listed candidate of `result` takes in the table
// prunedTable builds from it, or none when it does not survive.
std::vector<Row> survivorRows(const EmResult& result, double minFrequency) {
  std::vector<Row> rowOf(result.position.size());
  std::size_t rows = 0;
  for (std::size_t r = 0; r < result.position.size(); ++r) {
    if (result.frequency[r] > minFrequency) rowOf[r] = Row::of(rows++);
  }
  return rowOf;
}

}  // namespace

LargeVector<Row> survivorOfEntries(const EmResult& result, double minFrequency) {
  const std::vector<Row> rowOf = survivorRows(result, minFrequency);
  LargeVector<Row> survivor(result.entryIndex.size());
  for (std::size_t i = 0; i < survivor.size(); ++i) {
    const Listed listed = result.entryIndex[i];
    if (!listed.isNone()) survivor[i] = rowOf[listed.at()];
  }
  return survivor;
}

}  // namespace hapfreq
