#include "estimation/pairwise_join.hpp"

#include <algorithm>

#include "base/thread_pool.hpp"

namespace hapfreq {

namespace {

template <typename Out>
void joinClass(const PairList& left, const PairList& right, int nR, Out& out) {
  const std::size_t rightEntries = 2 * right.size();
  for (const RowPair& l : left) {
    // Each right pair is visited at its even position (first, second), then
    // at its odd position (second, first).
    std::size_t c = 0;
    while (c < rightEntries) {
      const RowPair& r = right[c / 2];
      const Row x = c % 2 == 0 ? r.first : r.second;
      const Row y = c % 2 == 0 ? r.second : r.first;
      out.addPair(joinedCandidate(l.first, x, nR), joinedCandidate(l.second, y, nR));
      // A homozygous side makes the mirrored orientation the same phase.
      if (x == y) break;
      c += l.first == l.second ? 2 : 1;
    }
  }
}

// Joined pairs of one class, gathered apart before they join the rest.
struct PairBuffer {
  std::vector<Candidate> entries;
  void addPair(Candidate a, Candidate b) {
    entries.push_back(a);
    entries.push_back(b);
  }
};

}  // namespace

ClassEntries joinPhaseLists(const ClassCounts& counts, const Block& left, const Block& right,
                            const ThreadPool* threads) {
  ClassEntries joined;
  std::size_t pairs = 0;
  for (int c = 0; c < counts.nClass(); ++c) pairs += 2 * left.lists[c].size() * right.lists[c].size();
  joined.reserve(pairs);
  const int nR = right.table.rowCount();
  if (threads == nullptr || threads->threads() == 1) {
    for (int c = 0; c < counts.nClass(); ++c) {
      joined.beginClass(classWeight(counts.classCount[c], counts.totalCount));
      joinClass(left.lists[c], right.lists[c], nR, joined);
    }
    return joined;
  }
  // Classes in slices of a few per thread, each slice joined on its own and
  // then appended in class order.
  const std::size_t classes = static_cast<std::size_t>(counts.nClass());
  const std::size_t slices = std::min<std::size_t>(classes, 8 * static_cast<std::size_t>(threads->threads()));
  std::vector<std::vector<PairBuffer>> buffers(slices);
  threads->forEach(slices, [&](std::size_t s) {
    const std::size_t begin = classes * s / slices;
    const std::size_t end = classes * (s + 1) / slices;
    buffers[s].resize(end - begin);
    for (std::size_t c = begin; c < end; ++c) joinClass(left.lists[c], right.lists[c], nR, buffers[s][c - begin]);
  });
  for (std::size_t s = 0; s < slices; ++s) {
    const std::size_t begin = classes * s / slices;
    for (std::size_t i = 0; i < buffers[s].size(); ++i) {
      const int c = static_cast<int>(begin + i);
      joined.beginClass(classWeight(counts.classCount[c], counts.totalCount));
      const std::vector<Candidate>& e = buffers[s][i].entries;
      for (std::size_t k = 0; k < e.size(); k += 2) joined.addPair(e[k], e[k + 1]);
    }
    buffers[s].clear();
    buffers[s].shrink_to_fit();
  }
  return joined;
}

}  // namespace hapfreq
