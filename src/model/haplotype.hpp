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
#include <span>
#include <vector>

namespace hapfreq {

using HapIndex = std::int64_t;
using KeyView = std::span<const HapIndex>;

// Per-locus radix (allele or group count), indexed by absolute locus.
using Radix = std::vector<int>;

// Segment bounds: entry 0 is -1; run k covers items bounds[k]+1 .. bounds[k+1].
using SegmentBounds = std::vector<int>;

// Mixed-radix index of the alleles (1-based, entry 0 for locus `first`).
HapIndex encodeHaplotype(std::span<const int> alleles, const Radix& radix, int first, int last);

// Inverse of encodeHaplotype: the alleles of loci first..last, from 1.
std::vector<int> decodeHaplotype(HapIndex index, const Radix& radix, int first, int last);

// Alleles of every locus 0 .. bounds[segmentCount] for a key that covers
// segments 0 .. segmentCount-1, indexed by absolute locus.
std::vector<int> decodeKey(KeyView key, const SegmentBounds& bounds, int segmentCount,
                           const Radix& radix);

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

  bool operator==(const PhaseList&) const = default;

 private:
  int width_;
  std::vector<HapIndex> keys_;
};

// One phase list per genotype class, in class order.
using BlockPhaseLists = std::vector<PhaseList>;

// Estimated haplotypes of a block: rows numbered from 1, each a key of
// `width` indices and a frequency. Lookups are hashed but answer exactly as
// a front-to-back scan would: the first row whose key matches.
class HapTable {
 public:
  explicit HapTable(int width = 1) : width_(width) {}

  int width() const { return width_; }
  int rowCount() const { return static_cast<int>(frequencies_.size()); }

  KeyView key(int row) const {
    return KeyView(keys_).subspan(static_cast<std::size_t>(row - 1) * width_, width_);
  }
  double frequency(int row) const { return frequencies_[static_cast<std::size_t>(row - 1)]; }

  void addRow(KeyView key, double frequency);
  void reserve(std::size_t rows);

  // Row (1-based) of the first row whose key equals the first `width` entries
  // of `key`, or 0 when there is none.
  int findRow(KeyView key) const;
  // Frequency of that row, or 0.0 when there is none.
  double lookupFrequency(KeyView key) const {
    const int row = findRow(key);
    return row == 0 ? 0.0 : frequency(row);
  }

 private:
  std::size_t slotOf(KeyView key) const;
  void grow();

  int width_;
  std::vector<HapIndex> keys_;
  std::vector<double> frequencies_;
  std::vector<int> slots_;  // open addressing: row number, 0 = empty
};

// A phase pair named by the rows (from 1) of its block's table.
struct RowPair {
  int first = 0;
  int second = 0;
  bool operator==(const RowPair&) const = default;
};

// The phase pairs of one genotype class over a block, in list order, keeping
// only pairs whose two haplotypes survive in the block's table. A dropped
// pair has frequency product 0: it adds exactly nothing to any likelihood,
// is never reported and is skipped by every ligation, so leaving it out
// changes no result.
using PairList = std::vector<RowPair>;

// An estimated block: its table and one pair list per genotype class.
struct Block {
  HapTable table;
  std::vector<PairList> lists;
};

// The pairs of `list` whose keys are both rows of `table`, as rows.
PairList survivingPairs(const HapTable& table, const PhaseList& list);

}  // namespace hapfreq
