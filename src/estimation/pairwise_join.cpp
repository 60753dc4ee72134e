#include "estimation/pairwise_join.hpp"

#include <algorithm>

#include "base/thread_pool.hpp"

namespace hapfreq {

namespace {

// Each joined haplotype is its own candidate, so a partly typed class's
// candidates tell its homozygous pairs. `everyRightPair`: the class's right
// list may hold pairs after a homozygous one (a genotype with missing or
// ambiguous alleles).
template <typename Out>
void joinClass(PairSpan left, PairSpan right, int nR, bool everyRightPair, Out& out) {
  const std::size_t rightEntries = 2 * right.size();
  for (const RowPair& l : left) {
    // Each right pair is visited at its even position (first, second), then
    // at its odd position (second, first).
    std::size_t c = 0;
    while (c < rightEntries) {
      const RowPair& r = right[c / 2];
      const Row x = c % 2 == 0 ? r.first : r.second;
      const Row y = c % 2 == 0 ? r.second : r.first;
      const Candidate a = joinedCandidate(l.first, x, nR);
      const Candidate b = joinedCandidate(l.second, y, nR);
      out.addPair(a, b);
      // A homozygous side makes the mirrored orientation the same phase: on
      // to the next right pair. A complete genotype's list has no other
      // beside a homozygous one; another genotype's may, and they are joined.
      if (x == y && !everyRightPair) break;
      c += x == y || l.first == l.second ? 2 : 1;
    }
  }
}

// Class c's joined entries, after those of the classes before it.
void joinClassInto(const ClassCounts& counts, std::size_t c, const Block& left, const Block& right, int nR,
                   ClassEntries& out) {
  out.beginClass(classWeight(counts.classCount[c], counts.totalCount), counts.pairWeights(c));
  joinClass(left.lists[c], right.lists[c], nR, counts.listsFreely(c), out);
}

}  // namespace

ClassEntries joinPhaseLists(const ClassCounts& counts, const Block& left, const Block& right,
                            const ThreadPool* threads) {
  const int nR = right.table.rowCount();
  if (threads == nullptr || threads->threads() == 1) {
    ClassEntries joined;
    std::size_t pairs = 0;
    for (int c = 0; c < counts.nClass(); ++c) pairs += 2 * left.lists[c].size() * right.lists[c].size();
    joined.reserve(pairs);
    for (int c = 0; c < counts.nClass(); ++c) {
      joinClassInto(counts, c, left, right, nR, joined);
    }
    return joined;
  }
  // Classes in slices of a few per thread, each slice joined into entries
  // of its own and then laid end to end in class order.
  const std::size_t classes = static_cast<std::size_t>(counts.nClass());
  const std::size_t slices = std::min<std::size_t>(classes, 8 * static_cast<std::size_t>(threads->threads()));
  std::vector<ClassEntries> sliceEntries(slices);
  threads->forEach(slices, [&](std::size_t s) {
    const std::size_t begin = classes * s / slices;
    const std::size_t end = classes * (s + 1) / slices;
    for (std::size_t c = begin; c < end; ++c) {
      joinClassInto(counts, c, left, right, nR, sliceEntries[s]);
    }
  });
  return ClassEntries::concatenated(sliceEntries, threads);
}

}  // namespace hapfreq
