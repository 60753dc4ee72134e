#include "estimation/refine_em.hpp"


#include "estimation/candidate_em.hpp"
#include <cstdint>

namespace hapfreq {

namespace {

// Choice (1 or 2) of every locus for child c: the last split locus takes the
// lowest bit of c; unsplit loci always take 1.
std::vector<std::vector<int>> choiceVectors(const std::vector<int>& splitFactor) {
  int children = 1;
  for (const int s : splitFactor) children *= s;
  std::vector<std::vector<int>> choices(static_cast<std::size_t>(children));
  for (int c = 0; c < children; ++c) {
    std::vector<int>& v = choices[c];
    v.assign(splitFactor.size(), 1);
    int t = c;
    for (std::size_t l = splitFactor.size(); l-- > 0;) {
      if (splitFactor[l] == 2) {
        v[l] = t % 2 + 1;
        t /= 2;
      }
    }
  }
  return choices;
}

}  // namespace

HapTable refinementCandidates(const HapTable& coarse, const Radix& prevGroupCount,
                              const Radix& groupCount, int first, int last,
                              const std::vector<int>& splitFactor) {
  const int length = last - first + 1;
  const std::vector<std::vector<int>> choices = choiceVectors(splitFactor);
  HapTable candidates(1);
  std::vector<int> finer(static_cast<std::size_t>(length));
  std::vector<HapIndex> children;
  for (int p = 1; p <= coarse.rowCount(); ++p) {
    const std::vector<int> g = decodeHaplotype(coarse.key(p)[0], prevGroupCount, first, last);
    children.clear();
    for (const std::vector<int>& v : choices) {
      bool exists = true;
      for (int l = 0; l < length && exists; ++l) {
        // 64-bit: a child of the last group of a locus with 2^31-1 alleles
        // may lie one past the largest int before it is found not to exist.
        const std::int64_t child = std::int64_t{g[l] - 1} * splitFactor[l] + v[l];
        exists = child <= groupCount[first + l];
        finer[l] = static_cast<int>(child);
      }
      if (exists) children.push_back(encodeHaplotype(finer, groupCount, first, last));
    }
    const double share = coarse.frequency(p) / static_cast<double>(children.size());
    for (const HapIndex child : children) candidates.addRow(KeyView(&child, 1), share);
  }
  return candidates;
}

HapTable refineSegment(const ClassCounts& counts, const HapTable& coarse,
                       const BlockPhaseLists& lists, const Radix& prevGroupCount,
                       const Radix& groupCount, int first, int last,
                       const std::vector<int>& splitFactor, const EmSettings& settings,
                       const EmContext& context) {
  const HapTable candidates =
      refinementCandidates(coarse, prevGroupCount, groupCount, first, last, splitFactor);
  return estimateOverTable(counts, candidates, lists, settings, context);
}

}  // namespace hapfreq
