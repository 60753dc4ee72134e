#include "model/genotype.hpp"

#include <algorithm>

#include "base/thread_pool.hpp"

namespace hapfreq {

std::vector<SegmentGenotypes> segmentGenotypes(const std::vector<GenotypeClass>& classes, const SegmentBounds& bounds,
                                               const AmbiguousTypings* typings, const ThreadPool* threads) {
  std::vector<SegmentGenotypes> out;
  for (int s = 0; s < runCount(bounds); ++s) out.emplace_back(classes.size(), runOf(bounds, s).size(), typings);
  forEachChunk(threads, classes.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      for (int s = 0; s < runCount(bounds); ++s) {
        const GenotypeLoci loci = lociOf(classes[c], runOf(bounds, s));
        std::copy(loci.begin(), loci.end(), out[static_cast<std::size_t>(s)].of(c).begin());
      }
    }
  });
  return out;
}

}  // namespace hapfreq
