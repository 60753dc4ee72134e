#include "stats/linkage.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace hapfreq {

namespace {

// Bits that tell `count` values apart: 0 for one.
std::uint8_t widthFor(std::uint32_t count) {
  return count <= 1 ? 0 : static_cast<std::uint8_t>(std::bit_width(count - 1));
}

}  // namespace

LinkageTable::LinkageTable(const HapTable& table, const KeyDecoder& decoder, int loci) {
  const std::size_t rows = static_cast<std::size_t>(table.rowCount());
  const std::size_t nLoci = static_cast<std::size_t>(loci);
  double total = 0.0;
  for (const Row r : table.rows()) total += table.frequency(r);
  alleleCount_.assign(nLoci, 0);
  if (!(total > 0.0)) return;  // every pair 0
  frequency_.reserve(rows);
  for (const Row r : table.rows()) frequency_.push_back(table.frequency(r) / total);
  // The alleles present at each locus, in increasing number: a first pass
  // over the rows, so that no locus-by-row array of alleles is ever held.
  std::vector<std::vector<int>> present(nLoci);
  for (const Row r : table.rows()) {
    const std::vector<int> alleles = decoder.alleles(table.key(r));
    for (std::size_t l = 0; l < nLoci; ++l) {
      std::vector<int>& at = present[l];
      const auto place = std::lower_bound(at.begin(), at.end(), alleles[l]);
      if (place == at.end() || *place != alleles[l]) at.insert(place, alleles[l]);
    }
  }
  std::uint64_t bitsSoFar = 0;
  for (std::size_t l = 0; l < nLoci; ++l) {
    alleleCount_[l] = static_cast<std::uint32_t>(present[l].size());
    alleleStart_.push_back(alleleFrequency_.size());
    alleleFrequency_.resize(alleleFrequency_.size() + present[l].size(), 0.0);
    width_.push_back(widthFor(alleleCount_[l]));
    columnStart_.push_back(bitsSoFar);
    bitsSoFar += static_cast<std::uint64_t>(width_[l]) * rows;
  }
  // One spare word, so that a read may always take the word after.
  bits_.assign(static_cast<std::size_t>(bitsSoFar / 64 + 2), 0);
  for (const Row r : table.rows()) {
    const std::vector<int> alleles = decoder.alleles(table.key(r));
    for (std::size_t l = 0; l < nLoci; ++l) {
      const std::vector<int>& at = present[l];
      const auto place = static_cast<std::uint64_t>(std::lower_bound(at.begin(), at.end(), alleles[l]) - at.begin());
      alleleFrequency_[alleleStart_[l] + place] += frequency_[r.at()];
      if (width_[l] == 0) continue;
      const std::uint64_t bit = columnStart_[l] + static_cast<std::uint64_t>(width_[l]) * r.at();
      bits_[bit / 64] |= place << (bit % 64);
      if (bit % 64 + width_[l] > 64) bits_[bit / 64 + 1] |= place >> (64 - bit % 64);
    }
  }
}

std::uint32_t LinkageTable::placeOf(int locus, std::size_t row) const {
  const std::size_t l = static_cast<std::size_t>(locus);
  const unsigned width = width_[l];
  const std::uint64_t bit = columnStart_[l] + static_cast<std::uint64_t>(width) * row;
  std::uint64_t value = bits_[bit / 64] >> (bit % 64);
  if (bit % 64 + width > 64) value |= bits_[bit / 64 + 1] << (64 - bit % 64);
  return static_cast<std::uint32_t>(value & ((std::uint64_t{1} << width) - 1));
}

LocusPairLinkage LinkageTable::pair(int x, int y, LinkageScratch& scratch) const {
  LocusPairLinkage out{x, y, 0.0, 0.0, 0.0};
  const std::size_t k = alleleCount_[static_cast<std::size_t>(x)];
  const std::size_t l = alleleCount_[static_cast<std::size_t>(y)];
  if (k < 2 || l < 2) return out;
  std::vector<double>& joint = scratch.joint;
  joint.assign(k * l, 0.0);
  for (std::size_t r = 0; r < frequency_.size(); ++r) joint[placeOf(x, r) * l + placeOf(y, r)] += frequency_[r];
  const double* p = alleleFrequency_.data() + alleleStart_[static_cast<std::size_t>(x)];
  const double* q = alleleFrequency_.data() + alleleStart_[static_cast<std::size_t>(y)];
  double dPrime = 0.0;
  double chi = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < l; ++j) {
      const double d = joint[i * l + j] - p[i] * q[j];
      const double dMax =
          d > 0.0 ? std::min(p[i] * (1.0 - q[j]), (1.0 - p[i]) * q[j]) : std::min(p[i] * q[j], (1.0 - p[i]) * (1.0 - q[j]));
      if (dMax > 0.0) dPrime += p[i] * q[j] * (std::fabs(d) / dMax);
      if (p[i] * q[j] > 0.0) chi += d * d / (p[i] * q[j]);
    }
  }
  out.dPrime = dPrime;
  out.r2 = chi / static_cast<double>(std::min(k, l) - 1);
  out.wn = std::sqrt(out.r2);
  return out;
}

std::uint64_t LinkageTable::bytes() const {
  return sizeof(LinkageTable) + frequency_.capacity() * sizeof(double) +
         alleleCount_.capacity() * sizeof(std::uint32_t) + alleleStart_.capacity() * sizeof(std::size_t) +
         alleleFrequency_.capacity() * sizeof(double) + columnStart_.capacity() * sizeof(std::uint64_t) +
         width_.capacity() + bits_.capacity() * sizeof(std::uint64_t);
}

std::vector<LocusPairLinkage> linkage(const HapTable& table, const KeyDecoder& decoder, int loci) {
  const LinkageTable compact(table, decoder, loci);
  LinkageScratch scratch;
  std::vector<LocusPairLinkage> out;
  for (int x = 0; x < loci; ++x) {
    for (int y = x + 1; y < loci; ++y) out.push_back(compact.pair(x, y, scratch));
  }
  return out;
}

}  // namespace hapfreq
