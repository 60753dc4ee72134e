#include "estimation/candidate_em.hpp"

namespace hapfreq {

std::vector<Row> survivorRows(const EmResult& result, double minFrequency) {
  std::vector<Row> rowOf(result.position.size());
  std::size_t rows = 0;
  for (std::size_t r = 0; r < result.position.size(); ++r) {
    if (result.frequency[r] > minFrequency) rowOf[r] = Row::of(rows++);
  }
  return rowOf;
}

std::vector<Row> survivorOfEntries(const EmResult& result, double minFrequency) {
  const std::vector<Row> rowOf = survivorRows(result, minFrequency);
  std::vector<Row> survivor(result.entryIndex.size());
  for (std::size_t i = 0; i < survivor.size(); ++i) {
    const Listed listed = result.entryIndex[i];
    if (!listed.isNone()) survivor[i] = rowOf[listed.at()];
  }
  return survivor;
}

std::vector<PairList> survivingPairLists(const ClassEntries& classes, const std::vector<Row>& survivorOfEntry) {
  std::vector<PairList> lists(classes.classCount());
  for (std::size_t c = 0; c < classes.classCount(); ++c) {
    for (std::size_t i = classes.begin(c); i < classes.end(c); i += 2) {
      const Row a = survivorOfEntry[i];
      const Row b = survivorOfEntry[i + 1];
      if (!a.isNone() && !b.isNone()) lists[c].push_back({a, b});
    }
  }
  return lists;
}

}  // namespace hapfreq
