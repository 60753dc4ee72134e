// What a genotype allows: per locus, the set of unordered allele pairs that
// can stand on the two chromosomes. A typed locus allows its one pair; a
// locus with one allele missing allows every pair holding the typed allele;
// a locus with both missing allows every pair; an ambiguous typing (allele
// lists, alternative genotypes) allows the pairs it lists. Loci are
// unphased, so a haplotype pair fits a genotype when each locus allows the
// pair's two alleles there, locus by locus. Every stage asks its
// questions about a genotype here (which haplotype pairs fit it over a
// segment, at a grouping of the alleles; how many there are; whether a
// given pair fits; how many loci are heterozygous), so that no stage reads
// the stored alleles itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "model/ambiguous_typings.hpp"
#include "model/genotype.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// Group (from 1) that allele a (from 1) falls in with the given group size.
inline int groupedAllele(int allele, int groupSize) { return (allele - 1) / groupSize + 1; }

// The allele pairs one locus allows.
class LocusConstraint {
 public:
  // A stored pair, or the code of an ambiguous typing of `typings`.
  LocusConstraint(AllelePair stored, const AmbiguousTypings* typings)
      : first_(stored.first), second_(stored.second) {
    if (AmbiguousTypings::isCode(stored)) pairs_ = typings->pairsOf(stored);
  }

  // Exactly one pair is allowed.
  bool complete() const { return first_ > 0 && second_ > 0; }
  // The locus lists the pairs it allows (more than one).
  bool ambiguous() const { return !pairs_.empty(); }
  // One pair of two different alleles.
  bool heterozygous() const { return complete() && first_ != second_; }
  // Of a complete locus: the lower and the upper allele.
  int lower() const { return first_ < second_ ? first_ : second_; }
  int upper() const { return first_ < second_ ? second_ : first_; }
  // Of a complete locus: the allele beside `allele` (one of its two).
  int partnerOf(int allele) const { return allele == first_ ? second_ : first_; }
  // Of an ambiguous locus: its pairs, lower allele first.
  std::span<const AllelePair> pairs() const { return pairs_; }

  // Haplotypes carrying groups x and y (from 0, in either order) fit, with
  // the locus's alleles grouped by `groupOf` (an allele from 0 to its group).
  template <typename GroupOf>
  bool fitsGroups(HapIndex x, HapIndex y, GroupOf groupOf) const {
    if (ambiguous()) {
      for (const AllelePair& p : pairs_) {
        const HapIndex a = groupOf(p.first - 1);
        const HapIndex b = groupOf(p.second - 1);
        if ((a == x && b == y) || (a == y && b == x)) return true;
      }
      return false;
    }
    const auto side = [&](int allele, HapIndex g) { return allele == 0 || groupOf(allele - 1) == g; };
    return (side(first_, x) && side(second_, y)) || (side(first_, y) && side(second_, x));
  }
  // Some pair the locus allows has group x (from 0) on one chromosome.
  template <typename GroupOf>
  bool allowsGroup(HapIndex x, GroupOf groupOf) const {
    if (ambiguous()) {
      for (const AllelePair& p : pairs_) {
        if (groupOf(p.first - 1) == x || groupOf(p.second - 1) == x) return true;
      }
      return false;
    }
    return !complete() || groupOf(first_ - 1) == x || groupOf(second_ - 1) == x;
  }

  // The ordered group pairs (from 1; first chromosome, second chromosome)
  // it allows among `groupCount` groups of `groupSize` alleles: each
  // orientation of a typed pair, for a missing allele every group, and for
  // an ambiguous typing each orientation of its pairs' groups, each once,
  // in increasing order.
  void orderedGroupPairs(int groupSize, int groupCount, std::vector<std::pair<int, int>>& out) const;
  // How many of them there are at most (at any grouping of `groupCount`
  // groups at most): 2 for a typed locus, 2n with one allele missing, n²
  // with both; for an ambiguous typing, exactly how many it allows at this
  // grouping.
  std::uint64_t orderedAssignments(int groupSize, int groupCount) const;

 private:
  int first_;
  int second_;
  std::span<const AllelePair> pairs_;
};

// The constraint of a genotype over some consecutive loci (a view: the
// stored alleles must outlive it).
class GenotypeConstraint {
 public:
  // `typings` holds the ambiguous typings the loci refer to (null where
  // the genotypes have none).
  GenotypeConstraint(GenotypeLoci loci, const AmbiguousTypings* typings) : loci_(loci), typings_(typings) {}
  GenotypeConstraint(const GenotypeClass& genotype, const AmbiguousTypings* typings)
      : loci_(genotype), typings_(typings) {}

  std::size_t loci() const { return loci_.size(); }
  LocusConstraint locus(std::size_t l) const { return LocusConstraint(loci_[l], typings_); }

  // Every locus allows exactly one pair.
  bool complete() const {
    for (const AllelePair& p : loci_) {
      if (p.first <= 0 || p.second <= 0) return false;
    }
    return true;
  }
  // Some allele is missing (an ambiguous typing misses none).
  bool missesAlleles() const {
    for (const AllelePair& p : loci_) {
      if (p.first == 0 || p.second == 0) return true;
    }
    return false;
  }
  // Some locus lists the pairs it allows.
  bool ambiguous() const {
    for (const AllelePair& p : loci_) {
      if (AmbiguousTypings::isCode(p)) return true;
    }
    return false;
  }
  int heterozygousLoci() const {
    int h = 0;
    for (std::size_t l = 0; l < loci_.size(); ++l) h += locus(l).heterozygous() ? 1 : 0;
    return h;
  }
  // The first heterozygous locus of a complete genotype (loci() if none).
  std::size_t firstHeterozygous() const;

  // An upper bound of the haplotype pairs it allows: the 2^(h-1) pairs of
  // the finest grouping for a complete genotype (1 without a heterozygous
  // locus), at any grouping; otherwise its ordered assignments at the
  // grouping of `groupCount` groups of `groupSize` alleles a locus, at most
  // 2^62.
  std::uint64_t pairBound(std::span<const int> groupSize, std::span<const int> groupCount) const;
  // The ordered assignments of groups, locus by locus (one group size and
  // count per locus), at most 2^62: an upper bound of the pairs it allows at
  // that grouping (and, without an ambiguous locus, at any grouping with at
  // most those counts).
  std::uint64_t orderedAssignments(std::span<const int> groupSize, std::span<const int> groupCount) const;

  // Two haplotypes, one group (from 0) per locus, fit together; `groupOf(l,
  // allele)` gives the group of an allele (from 0) of locus l.
  template <typename Tuple, typename GroupOf>
  bool fits(const Tuple& a, const Tuple& b, GroupOf groupOf) const {
    for (std::size_t l = 0; l < loci_.size(); ++l) {
      const auto groupAt = [&](int allele) { return groupOf(l, allele); };
      if (!locus(l).fitsGroups(a[l], b[l], groupAt)) return false;
    }
    return true;
  }
  // Some pair it allows has this haplotype on one chromosome, judged locus
  // by locus (exact for a complete genotype, a necessary condition with
  // missing alleles).
  template <typename Tuple, typename GroupOf>
  bool mayCarry(const Tuple& a, GroupOf groupOf) const {
    for (std::size_t l = 0; l < loci_.size(); ++l) {
      const auto groupAt = [&](int allele) { return groupOf(l, allele); };
      if (!locus(l).allowsGroup(a[l], groupAt)) return false;
    }
    return true;
  }

  // The loci heterozygous at a grouping (`groupOf` as for fits()) of a
  // complete genotype: those whose two alleles fall in different groups.
  template <typename GroupOf>
  int heterozygousLoci(GroupOf groupOf) const {
    int h = 0;
    for (std::size_t l = 0; l < loci_.size(); ++l) {
      const LocusConstraint at = locus(l);
      h += groupOf(l, at.lower() - 1) != groupOf(l, at.upper() - 1) ? 1 : 0;
    }
    return h;
  }

  // How many unordered pairs of `tuples` (haplotypes as groups, one a
  // locus, at most 64 loci; each tuple with itself too) fit, without listing
  // them. Whether two haplotypes fit depends only on which typed group each
  // holds: at a locus typed on both sides with two groups, the two must hold
  // different ones; at a locus typed on one side, one of them must hold that
  // group. So the tuples that may be one haplotype are counted by that
  // signature (a bit a locus) and the signatures paired. At an ambiguous
  // locus the signature keeps the tuple's group itself.
  template <typename Tuple, typename GroupOf>
  std::uint64_t fittingPairsAmong(const std::vector<Tuple>& tuples, GroupOf groupOf) const;
  // The same among the tuples listed in `among`: increasing indices into
  // `tuples` of exactly those the genotype may carry (mayCarry).
  template <typename Tuple, typename GroupOf>
  std::uint64_t fittingPairsAmong(const std::vector<Tuple>& tuples, std::span<const std::size_t> among,
                                  GroupOf groupOf) const;

  // Every unordered pair of group haplotypes it allows, the loci's alleles
  // grouped by `groupSize` into `groupCount` groups (one entry per locus),
  // handed to visit(first, second) as groups from 1, locus by locus.
  // Complete: the first heterozygous locus keeps its lower group on the
  // first haplotype, configurations flip the later heterozygous loci, the
  // last one fastest. With missing alleles: every assignment of the loci's
  // ordered group pairs, the last locus fastest, each unordered pair at its
  // first occurrence.
  using PairVisit = std::function<void(std::span<const int> first, std::span<const int> second)>;
  void forEachPair(std::span<const int> groupSize, std::span<const int> groupCount, const PairVisit& visit) const;

 private:
  template <typename Tuple, typename GroupOf>
  std::uint64_t fittingPairsWithAmbiguity(const std::vector<Tuple>& tuples, std::span<const std::size_t> among,
                                          GroupOf groupOf) const;

  GenotypeLoci loci_;
  const AmbiguousTypings* typings_;
};

template <typename Tuple, typename GroupOf>
std::uint64_t GenotypeConstraint::fittingPairsAmong(const std::vector<Tuple>& tuples, GroupOf groupOf) const {
  std::vector<std::size_t> carried;
  for (std::size_t t = 0; t < tuples.size(); ++t) {
    if (mayCarry(tuples[t], groupOf)) carried.push_back(t);
  }
  return fittingPairsAmong(tuples, carried, groupOf);
}

template <typename Tuple, typename GroupOf>
std::uint64_t GenotypeConstraint::fittingPairsAmong(const std::vector<Tuple>& tuples, std::span<const std::size_t> among,
                                                    GroupOf groupOf) const {
  if (ambiguous()) return fittingPairsWithAmbiguity(tuples, among, groupOf);
  // Each locus's typed groups, -1 for a missing allele.
  std::vector<std::pair<HapIndex, HapIndex>> groups(loci_.size());
  for (std::size_t l = 0; l < loci_.size(); ++l) {
    const auto typed = [&](int allele) { return allele == 0 ? HapIndex{-1} : HapIndex{groupOf(l, allele - 1)}; };
    groups[l] = {typed(loci_[l].first), typed(loci_[l].second)};
  }
  std::uint64_t twoGroups = 0;  // loci typed on both sides, with two groups
  std::uint64_t oneSide = 0;    // loci typed on one side
  for (std::size_t l = 0; l < groups.size(); ++l) {
    const auto [g, h] = groups[l];
    if (g >= 0 && h >= 0 && g != h) twoGroups |= std::uint64_t{1} << l;
    if ((g >= 0) != (h >= 0)) oneSide |= std::uint64_t{1} << l;
  }
  std::map<std::uint64_t, std::uint64_t> bySignature;
  for (const std::size_t t : among) {
    const Tuple& tuple = tuples[t];
    std::uint64_t signature = 0;
    for (std::size_t l = 0; l < groups.size(); ++l) {
      const auto [g, h] = groups[l];
      const bool bit = (twoGroups >> l & 1) != 0 ? tuple[l] == h : (oneSide >> l & 1) != 0 && tuple[l] == std::max(g, h);
      signature |= static_cast<std::uint64_t>(bit) << l;
    }
    ++bySignature[signature];
  }
  const auto fit = [&](std::uint64_t a, std::uint64_t b) {
    return ((a ^ b) & twoGroups) == twoGroups && ((a | b) & oneSide) == oneSide;
  };
  std::uint64_t pairs = 0;
  for (auto i = bySignature.begin(); i != bySignature.end(); ++i) {
    if (fit(i->first, i->first)) pairs += i->second * (i->second + 1) / 2;
    for (auto j = std::next(i); j != bySignature.end(); ++j) {
      if (fit(i->first, j->first)) pairs += i->second * j->second;
    }
  }
  return pairs;
}

template <typename Tuple, typename GroupOf>
std::uint64_t GenotypeConstraint::fittingPairsWithAmbiguity(const std::vector<Tuple>& tuples,
                                                            std::span<const std::size_t> among, GroupOf groupOf) const {
  // At an ambiguous locus whether two tuples fit depends on the groups both
  // hold there, not on one bit of each: the tuples that may be carried are
  // paired one by one, as the pairs themselves are listed.
  const std::span<const std::size_t> possible = among;
  std::uint64_t pairs = 0;
  for (std::size_t i = 0; i < possible.size(); ++i) {
    for (std::size_t j = i; j < possible.size(); ++j) pairs += fits(tuples[possible[i]], tuples[possible[j]], groupOf) ? 1 : 0;
  }
  return pairs;
}

}  // namespace hapfreq
