/*
 * Cuts the classes' full genotype lines into one block per segment, all inside a single array. The
 * segments' block offsets are laid out first, then raw storage is allocated, then every class and
 * segment slot is filled exactly once, either in one pass on the calling thread or in pieces
 * handed to the pool. The slices built last share ownership of the array, so it is freed when the
 * last of them goes.
 */
#include "model/genotype.hpp"

#include <algorithm>

#include "base/thread_pool.hpp"

namespace hapfreq {

std::vector<SegmentGenotypes> segmentGenotypes(const std::vector<GenotypeClass>& classes, const SegmentBounds& bounds,
                                               const AmbiguousTypings* typings, const ThreadPool* threads) {
  const int segments = runCount(bounds);
  std::vector<std::size_t> offsets;
  std::size_t size = 0;
  for (int s = 0; s < segments; ++s) {
    offsets.push_back(size);
    // With 10 classes, a first segment of 3 loci fills entries 0 to 29, so the second starts at
    // offset 30, and class 4 of the first segment starts at entry 12.
    size += classes.size() * static_cast<std::size_t>(runOf(bounds, s).size());
  }
  AllelePair* const out = std::allocator<AllelePair>().allocate(size);
  // The allocator's memory must go back to an allocator with the same element count, hence the
  // captured size; the default deleter would call delete[] on it. AllelePair needs no destructor
  // call.
  const std::shared_ptr<const AllelePair[]> alleles(
      out, [size](const AllelePair* p) { std::allocator<AllelePair>().deallocate(const_cast<AllelePair*>(p), size); });
  const auto copy = [&](std::size_t c, int s) {
    const GenotypeLoci loci = lociOf(classes[c], runOf(bounds, s));
    std::uninitialized_copy(loci.begin(), loci.end(), out + offsets[static_cast<std::size_t>(s)] + c * loci.size());
  };
  const std::size_t parts = threads == nullptr ? 1 : static_cast<std::size_t>(threads->threads());
  if (parts == 1) {
    // Each class read once, from start to end.
    for (std::size_t c = 0; c < classes.size(); ++c) {
      for (int s = 0; s < segments; ++s) copy(c, s);
    }
  } else {
    // Pieces of a segment's classes, segment after segment: each thread
    // takes one run of consecutive pieces, so that it writes a part of the
    // array of its own, pages no other thread touches.
    constexpr std::size_t kClassesPerPiece = 1024;
    const std::size_t piecesPerSegment = (classes.size() + kClassesPerPiece - 1) / kClassesPerPiece;
    const std::size_t pieces = piecesPerSegment * static_cast<std::size_t>(segments);
    // Rounding up keeps the number of chunks within the number of threads: 2500 classes make 3
    // pieces a segment, two segments make 6 pieces, and 4 threads get chunks of 2. Without classes
    // there are no pieces, and the maximum keeps the chunk size at 1.
    forEachChunk(threads, pieces, std::max<std::size_t>(1, (pieces + parts - 1) / parts),
                 [&](std::size_t begin, std::size_t end) {
                   for (std::size_t piece = begin; piece < end; ++piece) {
                     const auto s = static_cast<int>(piece / piecesPerSegment);
                     const std::size_t first = piece % piecesPerSegment * kClassesPerPiece;
                     // The last piece of a segment may be short: of 2500 classes, the third piece
                     // covers 2048 to 2499.
                     const std::size_t last = std::min(classes.size(), first + kClassesPerPiece);
                     for (std::size_t c = first; c < last; ++c) copy(c, s);
                   }
                 });
  }
  std::vector<SegmentGenotypes> slices;
  for (int s = 0; s < segments; ++s) {
    slices.emplace_back(alleles, offsets[static_cast<std::size_t>(s)], classes.size(), runOf(bounds, s).size(), typings);
  }
  return slices;
}

}  // namespace hapfreq
