#include "model/haplotype.hpp"

#include <algorithm>

namespace hapfreq {

HapIndex encodeHaplotype(std::span<const int> alleles, const Radix& radix, int first, int last) {
  HapIndex index = 0;
  for (int i = 0; i <= last - first; ++i) {
    index = index * radix[first + i] + (alleles[i] - 1);
  }
  return index;
}

std::vector<int> decodeHaplotype(HapIndex index, const Radix& radix, int first, int last) {
  std::vector<int> alleles(static_cast<std::size_t>(last - first + 1));
  for (int i = last - first; i >= 0; --i) {
    alleles[i] = static_cast<int>(index % radix[first + i]) + 1;
    index /= radix[first + i];
  }
  return alleles;
}

std::vector<int> decodeKey(KeyView key, const SegmentBounds& bounds, int segmentCount,
                           const Radix& radix) {
  std::vector<int> alleles(radix.size());
  for (int s = segmentCount - 1; s >= 0; --s) {
    HapIndex v = key[s];
    for (int locus = bounds[s + 1]; locus > bounds[s]; --locus) {
      alleles[locus] = static_cast<int>(v % radix[locus]) + 1;
      v /= radix[locus];
    }
  }
  return alleles;
}

namespace {

std::uint64_t hashKey(KeyView key) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  for (const HapIndex v : key) {
    std::uint64_t x = static_cast<std::uint64_t>(v) + h;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    h = x ^ (x >> 31);
  }
  return h;
}

}  // namespace

void HapTable::reserve(std::size_t rows) {
  keys_.reserve(rows * static_cast<std::size_t>(width_));
  frequencies_.reserve(rows);
}

std::size_t HapTable::slotOf(KeyView key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hashKey(key.first(width_)) & mask;
  while (slots_[slot] != 0 && !std::ranges::equal(this->key(slots_[slot]), key.first(width_))) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void HapTable::grow() {
  std::vector<int> old;
  old.swap(slots_);
  slots_.assign(std::max<std::size_t>(16, old.size() * 2), 0);
  for (const int row : old) {
    if (row != 0) slots_[slotOf(key(row))] = row;
  }
}

void HapTable::addRow(KeyView key, double frequency) {
  keys_.insert(keys_.end(), key.begin(), key.begin() + width_);
  frequencies_.push_back(frequency);
  if (2 * frequencies_.size() > slots_.size()) grow();
  const std::size_t slot = slotOf(key);
  // A key seen before keeps its earlier row: lookups return the first match.
  if (slots_[slot] == 0) slots_[slot] = rowCount();
}

int HapTable::findRow(KeyView key) const {
  if (slots_.empty()) return 0;
  return slots_[slotOf(key)];
}

PairList survivingPairs(const HapTable& table, const PhaseList& list) {
  PairList pairs;
  for (std::size_t j = 0; j < list.pairCount(); ++j) {
    const int a = table.findRow(list.first(j));
    const int b = table.findRow(list.second(j));
    if (a != 0 && b != 0) pairs.push_back({a, b});
  }
  return pairs;
}

}  // namespace hapfreq
