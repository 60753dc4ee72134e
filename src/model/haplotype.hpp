// Haplotype indices, keys, phase lists and frequency tables: the currency
// every stage of the estimator trades in.
//
// A haplotype over one segment is a mixed-radix integer (first locus most
// significant). A haplotype over a block of consecutive segments is a key:
// one segment index per segment, left to right. Indices are 64-bit so that
// many-allele segments cannot overflow them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "model/index.hpp"

namespace hapfreq {

using HapIndex = std::int64_t;
using KeyView = std::span<const HapIndex>;

// Per-locus radix (allele or group count).
using Radix = std::vector<int>;

// The items begin .. end-1 of a run: loci, segments or blocks.
struct ItemRange {
  int begin = 0;
  int end = 0;
  int size() const { return end - begin; }
  bool operator==(const ItemRange&) const = default;
};
using LocusRange = ItemRange;

// Bounds of consecutive runs (segments of loci, or groups of blocks): run k
// covers items bounds[k] .. bounds[k+1]-1; the first bound is 0, the last
// the item count.
using SegmentBounds = std::vector<int>;

inline int runCount(const SegmentBounds& bounds) { return static_cast<int>(bounds.size()) - 1; }
inline ItemRange runOf(const SegmentBounds& bounds, int k) { return {bounds[k], bounds[k + 1]}; }

// Mixed-radix index of the alleles (from 1) of consecutive loci, each
// allele below its locus's radix.
HapIndex encodeHaplotype(std::span<const int> alleles, std::span<const int> radix);

// Alleles (from 1) of every locus of the segments a key covers, one key
// entry per segment; `radix` holds every locus.
std::vector<int> decodeKey(KeyView key, const SegmentBounds& bounds, const Radix& radix);

// The haplotype pairs that can explain one genotype class over one block:
// pair j is keys 2j and 2j+1. Keys are stored flat, `width` ints each.
class PhaseList {
 public:
  explicit PhaseList(int width = 1) : width_(width) {}

  int width() const { return width_; }
  std::size_t pairCount() const { return keys_.size() / (2 * static_cast<std::size_t>(width_)); }
  std::size_t entryCount() const { return 2 * pairCount(); }

  KeyView entry(std::size_t position) const {
    return KeyView(keys_).subspan(position * static_cast<std::size_t>(width_), width_);
  }
  KeyView first(std::size_t pair) const { return entry(2 * pair); }
  KeyView second(std::size_t pair) const { return entry(2 * pair + 1); }

  void addPair(KeyView a, KeyView b) {
    keys_.insert(keys_.end(), a.begin(), a.end());
    keys_.insert(keys_.end(), b.begin(), b.end());
  }
  void reserveEntries(std::size_t entries) { keys_.reserve(entries * static_cast<std::size_t>(width_)); }
  std::span<const HapIndex> keys() const { return keys_; }

  bool operator==(const PhaseList&) const = default;

 private:
  int width_;
  std::vector<HapIndex> keys_;
};

// One phase list per genotype class, in class order.
using BlockPhaseLists = std::vector<PhaseList>;

// Estimated haplotypes of a block: rows in order, each a key of `width`
// indices and a frequency. Lookups are hashed but answer exactly as a
// front-to-back scan would: the first row whose key matches.
class HapTable {
 public:
  explicit HapTable(int width = 1) : width_(width) {}

  int width() const { return width_; }
  int rowCount() const { return static_cast<int>(frequencies_.size()); }
  IndexRange<Row> rows() const { return IndexRange<Row>(frequencies_.size()); }

  KeyView key(Row row) const { return KeyView(keys_).subspan(row.at() * static_cast<std::size_t>(width_), width_); }
  double frequency(Row row) const { return frequencies_[row.at()]; }

  void addRow(KeyView key, double frequency);
  void reserve(std::size_t rows);

  // The first row whose key equals the first `width` entries of `key`, or
  // none.
  Row findRow(KeyView key) const;
  // Frequency of that row, or 0.0 when there is none.
  double lookupFrequency(KeyView key) const {
    const Row row = findRow(key);
    return row.isNone() ? 0.0 : frequency(row);
  }
  // The bytes of its hash slots.
  std::size_t slotBytes() const { return slots_.size() * sizeof(Slot); }

 private:
  std::size_t slotOf(KeyView key) const;
  void grow();
  void rehash(std::size_t size);

  int width_;
  std::vector<HapIndex> keys_;
  std::vector<double> frequencies_;
  struct Slot {
    HapIndex first;  // the row's first key index
    Row row;         // none: empty
  };
  std::vector<Slot> slots_;  // open addressing
};

// A phase pair named by the rows of its block's table.
struct RowPair {
  Row first;
  Row second;
  bool operator==(const RowPair&) const = default;
};

// The phase pairs of one genotype class over a block, in list order, keeping
// only pairs whose two haplotypes survive in the block's table. A dropped
// pair has frequency product 0: it adds exactly nothing to any likelihood,
// is never reported and is skipped by every ligation, so leaving it out
// changes no result.
using PairList = std::vector<RowPair>;
using PairSpan = std::span<const RowPair>;

// The pair lists of every genotype class of a block, class after class in
// one array: a block of many classes holds two arrays rather than one small
// array a class (on 20,000 individuals and 200 loci the per-class arrays
// were about a million allocations, each freed again by the next pass).
class PairLists {
 public:
  PairLists() = default;
  // Lists made class by class (for tests and small callers).
  PairLists(const std::vector<PairList>& lists);  // NOLINT: the same lists, held flat
  PairLists(std::initializer_list<PairList> lists) : PairLists(std::vector<PairList>(lists)) {}

  std::size_t size() const { return begin_.size() - 1; }  // classes
  PairSpan operator[](std::size_t c) const { return PairSpan(pairs_.data() + begin_[c], begin_[c + 1] - begin_[c]); }
  std::size_t pairCount() const { return pairs_.size(); }
  // What the lists hold in memory.
  std::uint64_t bytes() const {
    return pairs_.capacity() * sizeof(RowPair) + begin_.capacity() * sizeof(std::size_t);
  }

  // Building, class by class: the pairs of the class being made, then its end.
  void reserve(std::size_t pairs, std::size_t classes) {
    pairs_.reserve(pairs);
    begin_.reserve(classes + 1);
  }
  void add(RowPair pair) { pairs_.push_back(pair); }
  void endClass() { begin_.push_back(pairs_.size()); }

  bool operator==(const PairLists& other) const {
    return begin_ == other.begin_ && pairs_ == other.pairs_;
  }

 private:
  std::vector<RowPair> pairs_;
  std::vector<std::size_t> begin_{0};  // where each class's pairs begin, then the end
};

// An estimated block: its table and one pair list per genotype class.
struct Block {
  HapTable table;
  PairLists lists;
};

}  // namespace hapfreq
