#include "estimation/posterior_shares.hpp"

#include <algorithm>

#include "base/thread_pool.hpp"

namespace hapfreq {

namespace {

// Writes the shares of `pairs` into `shares` (as many as the pairs).
void putShares(const HapTable& table, PairSpan pairs, std::span<double> shares) {
  // Only a partly typed genotype allows a homozygous pair beside
  // heterozygous ones (a complete one has one homozygous pair or none); in
  // its list each heterozygous pair stands for both of its orientations.
  bool homozygous = false;
  bool heterozygous = false;
  for (const RowPair& p : pairs) (p.first == p.second ? homozygous : heterozygous) = true;
  const bool byMultiplicity = homozygous && heterozygous;
  const auto weighted = [&](const RowPair& p) {
    const double product = table.frequency(p.first) * table.frequency(p.second);
    return byMultiplicity && p.first != p.second ? 2.0 * product : product;
  };
  double total = 0.0;
  for (const RowPair& p : pairs) total += weighted(p);
  // With no pair of two surviving haplotypes no pair has a share.
  if (!(total > 0.0)) {
    std::fill(shares.begin(), shares.end(), 0.0);
    return;
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) shares[i] = weighted(pairs[i]) / total;
}

}  // namespace

std::vector<double> posteriorShares(const HapTable& table, PairSpan pairs) {
  std::vector<double> shares(pairs.size());
  putShares(table, pairs, shares);
  return shares;
}

PosteriorSharesByClass::PosteriorSharesByClass(const Block& block, const ThreadPool* threads) {
  const std::size_t classes = block.lists.size();
  begin_.reserve(classes + 1);
  begin_.push_back(0);
  for (std::size_t c = 0; c < classes; ++c) begin_.push_back(begin_.back() + block.lists[c].size());
  shares_.resize(begin_.back());
  // Each chunk of classes fills its own part of the shares.
  constexpr std::size_t kChunk = 4096;
  forEachChunk(threads, classes, kChunk, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      putShares(block.table, block.lists[c], std::span<double>(shares_).subspan(begin_[c], begin_[c + 1] - begin_[c]));
    }
  });
}

std::uint64_t PosteriorSharesByClass::bytesFor(const Block& block) {
  const std::uint64_t pairs = block.lists.pairCount();
  return pairs * sizeof(double) + (std::uint64_t{block.lists.size()} + 1) * sizeof(std::size_t);
}

}  // namespace hapfreq
