#include "model/haplotype.hpp"

#include <algorithm>

namespace hapfreq {

HapIndex encodeHaplotype(std::span<const int> alleles, std::span<const int> radix) {
  HapIndex index = 0;
  for (std::size_t i = 0; i < radix.size(); ++i) index = index * radix[i] + (alleles[i] - 1);
  return index;
}

std::vector<int> decodeKey(KeyView key, const SegmentBounds& bounds, const Radix& radix) {
  std::vector<int> alleles(radix.size());
  for (std::size_t s = key.size(); s-- > 0;) {
    HapIndex v = key[s];
    for (int locus = bounds[s + 1]; locus-- > bounds[s];) {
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
  // The hash table sized once for them, instead of doubling as they come.
  std::size_t size = std::max<std::size_t>(16, slots_.size());
  while (size < 2 * rows) size *= 2;
  if (size > slots_.size()) rehash(size);
}

std::size_t HapTable::slotOf(KeyView key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hashKey(key.first(width_)) & mask;
  // A slot holds its row's first key index, so most probes are decided
  // without reading the row's key (one memory access instead of two).
  const auto matches = [&](const Slot& s) {
    return s.first == key[0] && (width_ == 1 || std::ranges::equal(this->key(s.row), key.first(width_)));
  };
  while (!slots_[slot].row.isNone() && !matches(slots_[slot])) slot = (slot + 1) & mask;
  return slot;
}

void HapTable::grow() { rehash(std::max<std::size_t>(16, slots_.size() * 2)); }

void HapTable::rehash(std::size_t size) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(size, Slot{0, Row::none()});
  for (const Slot& s : old) {
    if (!s.row.isNone()) slots_[slotOf(key(s.row))] = s;
  }
}

void HapTable::addRow(KeyView key, double frequency) {
  keys_.insert(keys_.end(), key.begin(), key.begin() + width_);
  frequencies_.push_back(frequency);
  if (2 * frequencies_.size() > slots_.size()) grow();
  const std::size_t slot = slotOf(key);
  // A key seen before keeps its earlier row: lookups return the first match.
  if (slots_[slot].row.isNone()) slots_[slot] = Slot{key[0], Row::of(frequencies_.size() - 1)};
}

Row HapTable::findRow(KeyView key) const {
  if (slots_.empty()) return Row::none();
  return slots_[slotOf(key)].row;
}

PairLists::PairLists(const std::vector<PairList>& lists) {
  std::size_t pairs = 0;
  for (const PairList& list : lists) pairs += list.size();
  reserve(pairs, lists.size());
  for (const PairList& list : lists) {
    pairs_.insert(pairs_.end(), list.begin(), list.end());
    endClass();
  }
}

}  // namespace hapfreq
