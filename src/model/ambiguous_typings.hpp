// Ambiguous locus typings: a locus whose typing allows several unordered
// allele pairs (allele lists such as A*01:01/A*01:02 on a chromosome,
// alternative genotypes, a code standing for several alleles). Each
// distinct typing is stored once for the whole run; a genotype's locus
// refers to it by a code in place of its two alleles, so that classes,
// their hashing and their slices along the segments stay arrays of allele
// pairs, and the many genotypes that share a typing share its pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <span>
#include <vector>

#include "model/genotype.hpp"

namespace hapfreq {

class AmbiguousTypings {
 public:
  // A code in place of a locus's two alleles: both negative, never an
  // allele (from 1) nor missing (0).
  static bool isCode(AllelePair stored) { return stored.first < 0; }

  // The code of the typing of `locus` (from 0) that allows `pairs` (each
  // allele from 1, in either order, repeats allowed); the same set of
  // unordered pairs at a locus always gets the same code. A set of one pair
  // is no ambiguity: that pair itself is returned, as given. An empty set
  // is refused (std::invalid_argument).
  AllelePair codeOf(int locus, std::vector<AllelePair> pairs);

  // The unordered pairs of a code, lower allele first, each once, in
  // increasing order.
  std::span<const AllelePair> pairsOf(AllelePair code) const {
    const std::size_t k = indexOf(code);
    return std::span<const AllelePair>(pairs_).subspan(begin_[k], begin_[k + 1] - begin_[k]);
  }
  int locusOf(AllelePair code) const { return locus_[indexOf(code)]; }

  std::size_t size() const { return locus_.size(); }
  bool empty() const { return locus_.empty(); }
  // What the stored pairs and their index hold.
  std::uint64_t bytes() const;

  // The same typings with every allele renumbered by `renumber(locus,
  // allele)`, one to one; codes keep their meaning, so classes that refer
  // to them need no change.
  template <typename Renumber>
  AmbiguousTypings renumbered(Renumber renumber) const;

 private:
  static std::size_t indexOf(AllelePair code) { return static_cast<std::size_t>(-code.first - 1); }
  static void normalise(std::vector<AllelePair>& pairs);
  void store(int locus, std::vector<AllelePair> pairs);

  std::vector<AllelePair> pairs_;
  std::vector<std::size_t> begin_{0};
  std::vector<int> locus_;
  std::map<std::pair<int, std::vector<AllelePair>>, int> codes_;
};

template <typename Renumber>
AmbiguousTypings AmbiguousTypings::renumbered(Renumber renumber) const {
  AmbiguousTypings out;
  for (std::size_t k = 0; k < size(); ++k) {
    std::vector<AllelePair> pairs(pairs_.begin() + static_cast<std::ptrdiff_t>(begin_[k]),
                                  pairs_.begin() + static_cast<std::ptrdiff_t>(begin_[k + 1]));
    for (AllelePair& p : pairs) p = {renumber(locus_[k], p.first), renumber(locus_[k], p.second)};
    normalise(pairs);
    // Renumbering is one to one: the typings stay distinct, in their order.
    out.store(locus_[k], std::move(pairs));
  }
  return out;
}

}  // namespace hapfreq
