#include "estimation/table_pairs.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "base/run_control.hpp"
#include "base/thread_pool.hpp"
#include "hapfreq/errors.hpp"

namespace hapfreq {

namespace {

// Identity grouping: a table row holds each locus's allele (from 0) itself.
constexpr auto kUngrouped = [](std::size_t, int allele) { return HapIndex{allele}; };

// The rows carrying each allele of each locus, so that a class looks only
// at the rows its most selective locus allows instead of the whole table.
class RowsByAllele {
 public:
  RowsByAllele(const HapTable& table, const Radix& nAllele) : rows_(nAllele.size()) {
    for (std::size_t l = 0; l < nAllele.size(); ++l) rows_[l].resize(static_cast<std::size_t>(nAllele[l]));
    for (const Row r : table.rows()) {
      if (!(table.frequency(r) > 0.0)) continue;  // a row of frequency 0 explains nobody
      const KeyView key = table.key(r);
      for (std::size_t l = 0; l < rows_.size(); ++l) rows_[l][static_cast<std::size_t>(key[l])].push_back(r);
    }
  }

  std::uint64_t bytes() const {
    std::uint64_t total = 0;
    for (const auto& locus : rows_) {
      total += locus.size() * sizeof(std::vector<Row>);
      for (const auto& rows : locus) total += rows.size() * sizeof(Row);
    }
    return total;
  }

  // The rows some pair of `genotype` may hold on one chromosome, in table
  // order: those carrying an allowed allele at the locus that allows the
  // fewest rows, then checked at every locus.
  std::vector<Row> carried(const HapTable& table, const GenotypeConstraint& genotype) const {
    std::size_t best = rows_.size();
    std::size_t bestCount = SIZE_MAX;
    std::vector<int> allowed;
    std::vector<int> bestAllowed;
    for (std::size_t l = 0; l < rows_.size(); ++l) {
      allowedAlleles(genotype.locus(l), static_cast<int>(rows_[l].size()), allowed);
      std::size_t count = 0;
      for (const int a : allowed) count += rows_[l][static_cast<std::size_t>(a)].size();
      if (count < bestCount) {
        best = l;
        bestCount = count;
        bestAllowed = allowed;
      }
    }
    std::vector<Row> out;
    if (best == rows_.size()) return out;
    for (const int a : bestAllowed) {
      for (const Row r : rows_[best][static_cast<std::size_t>(a)]) {
        if (genotype.mayCarry(table.key(r), kUngrouped)) out.push_back(r);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  // The alleles (from 0) a locus allows on one chromosome.
  static void allowedAlleles(const LocusConstraint& locus, int alleles, std::vector<int>& out) {
    out.clear();
    if (locus.ambiguous()) {
      for (const AllelePair& p : locus.pairs()) {
        out.push_back(p.first - 1);
        out.push_back(p.second - 1);
      }
    } else if (locus.complete()) {
      out = {locus.lower() - 1, locus.upper() - 1};
    } else {
      for (int a = 0; a < alleles; ++a) out.push_back(a);
      return;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    std::erase_if(out, [&](int a) { return a < 0 || a >= alleles; });
  }

  std::vector<std::vector<std::vector<Row>>> rows_;  // [locus][allele from 0]
};

// The bytes the lists hold so far, over every thread, against the budget.
class PairBytes {
 public:
  explicit PairBytes(const MemoryBudget& budget) : budget_(budget) {}
  // `held` more bytes are kept; `passing` more are held only for a while
  // by the caller.
  void add(std::uint64_t held, std::uint64_t passing = 0) {
    const std::uint64_t total = kept_ += held;
    if (!budget_.allows(total + passing)) {
      throw CapacityError(overBudget("listing the pairs of the table's haplotypes", total + passing, 0, budget_));
    }
  }
  void release(std::uint64_t bytes) { kept_ -= bytes; }

 private:
  MemoryBudget budget_;
  std::atomic<std::uint64_t> kept_{0};
};

// A complete genotype: a carried row's partner is fixed locus by locus (the
// other allele of each heterozygous locus), so it is looked up, not
// scanned for. forEachPair keeps the lower allele of the first heterozygous
// locus on the first haplotype and flips the later ones with the last
// fastest: its order is that of the first haplotype's alleles.
PairList completePairs(const HapTable& table, const GenotypeConstraint& genotype, const std::vector<Row>& carried) {
  const std::size_t loci = genotype.loci();
  const std::size_t first = genotype.firstHeterozygous();
  std::vector<HapIndex> partner(loci);
  PairList pairs;
  for (const Row r : carried) {
    const KeyView key = table.key(r);
    // Only the orientation forEachPair hands over is taken; the other one
    // is found from the partner's row.
    if (first < loci && key[first] != genotype.locus(first).lower() - 1) continue;
    for (std::size_t l = 0; l < loci; ++l) partner[l] = genotype.locus(l).partnerOf(static_cast<int>(key[l]) + 1) - 1;
    const Row other = table.findRow(partner);
    if (other.isNone() || !(table.frequency(other) > 0.0)) continue;
    pairs.push_back({r, other});
  }
  std::sort(pairs.begin(), pairs.end(), [&](const RowPair& x, const RowPair& y) {
    return std::ranges::lexicographical_compare(table.key(x.first), table.key(y.first));
  });
  return pairs;
}

// Where each ordered allele pair of one locus stands among those
// forEachPair runs through there (LocusConstraint::orderedGroupPairs).
class LocusPositions {
 public:
  LocusPositions(const LocusConstraint& locus, int alleles) : alleles_(alleles) {
    everyPair_ = !locus.ambiguous() && !locus.complete() && locus.lower() == 0 && locus.upper() == 0;
    if (everyPair_) return;  // both alleles missing: (x, y) in row-major order
    std::vector<std::pair<int, int>> ordered;
    locus.orderedGroupPairs(1, alleles, ordered);
    for (std::size_t k = 0; k < ordered.size(); ++k) {
      position_.emplace(code(ordered[k].first, ordered[k].second), static_cast<std::uint32_t>(k));
    }
  }
  // Of alleles from 0 that the locus allows together.
  std::uint64_t of(HapIndex x, HapIndex y) const {
    if (everyPair_) return static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(alleles_) + static_cast<std::uint64_t>(y);
    return position_.at(code(static_cast<int>(x) + 1, static_cast<int>(y) + 1));
  }

 private:
  std::uint64_t code(int x, int y) const {
    return static_cast<std::uint64_t>(x) * (static_cast<std::uint64_t>(alleles_) + 1) + static_cast<std::uint64_t>(y);
  }
  int alleles_;
  bool everyPair_ = false;
  std::unordered_map<std::uint64_t, std::uint32_t> position_;
};

// A genotype with missing alleles or ambiguous loci: every two carried rows
// are tried together. forEachPair runs through the loci's ordered allele
// pairs with the last locus fastest and hands each unordered pair over at
// its first occurrence: a pair stands at the smaller of its two
// orientations' positions, compared locus by locus, in that orientation.
PairList freePairs(const HapTable& table, const GenotypeConstraint& genotype, const std::vector<Row>& carried,
                   const Radix& nAllele, PairBytes& bytes) {
  const std::size_t loci = genotype.loci();
  std::vector<LocusPositions> positions;
  positions.reserve(loci);
  for (std::size_t l = 0; l < loci; ++l) positions.emplace_back(genotype.locus(l), nAllele[l]);
  struct Placed {
    std::vector<std::uint64_t> at;
    RowPair rows;
  };
  std::vector<Placed> placed;
  std::uint64_t held = 0;  // of `placed`, counted in `bytes`
  std::vector<std::uint64_t> forward(loci);
  std::vector<std::uint64_t> backward(loci);
  for (std::size_t i = 0; i < carried.size(); ++i) {
    const KeyView a = table.key(carried[i]);
    for (std::size_t j = i; j < carried.size(); ++j) {
      const KeyView b = table.key(carried[j]);
      if (!genotype.fits(a, b, kUngrouped)) continue;
      for (std::size_t l = 0; l < loci; ++l) {
        forward[l] = positions[l].of(a[l], b[l]);
        backward[l] = positions[l].of(b[l], a[l]);
      }
      // Each placed pair holds its positions until the sort is done.
      constexpr std::size_t kCheckEvery = 4096;
      if (placed.size() % kCheckEvery == kCheckEvery - 1) {
        const std::uint64_t chunk = kCheckEvery * (sizeof(Placed) + loci * sizeof(std::uint64_t));
        bytes.add(chunk);
        held += chunk;
      }
      if (std::ranges::lexicographical_compare(backward, forward)) {
        placed.push_back({backward, {carried[j], carried[i]}});
      } else {
        placed.push_back({forward, {carried[i], carried[j]}});
      }
    }
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& x, const Placed& y) { return x.at < y.at; });
  PairList pairs;
  pairs.reserve(placed.size());
  for (const Placed& p : placed) pairs.push_back(p.rows);
  bytes.release(held);
  return pairs;
}

}  // namespace

std::vector<PairList> pairsUnderTable(const HapTable& table, const GenotypeData& data, const ThreadPool* threads,
                                      const RunControl* control, const MemoryBudget& budget) {
  const RowsByAllele index(table, data.nAllele);
  PairBytes bytes(budget);
  bytes.add(index.bytes() + data.classes.size() * sizeof(PairList));
  std::vector<PairList> lists(data.classes.size());
  constexpr std::size_t kChunk = 256;
  forEachChunk(threads, lists.size(), kChunk, [&](std::size_t begin, std::size_t end) {
    if (control != nullptr) control->checkpoint();
    for (std::size_t c = begin; c < end; ++c) {
      const GenotypeConstraint genotype = data.constraintOf(c);
      const std::vector<Row> carried = index.carried(table, genotype);
      lists[c] = genotype.complete() ? completePairs(table, genotype, carried)
                                     : freePairs(table, genotype, carried, data.nAllele, bytes);
      bytes.add(lists[c].size() * sizeof(RowPair));
    }
  });
  return lists;
}

}  // namespace hapfreq
