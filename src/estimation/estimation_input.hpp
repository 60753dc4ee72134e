// What every estimator reads about the genotype classes.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace hapfreq {

// How the pairs of a class enter its likelihood. A genotype's probability is
// the sum over the unordered haplotype pairs it allows of f(a)·f(b), twice
// for a != b. A complete genotype's pairs are all heterozygous, or it has one
// homozygous pair: the factor is common to all of them and cancels in the
// update, which then weights each pair by f(a)·f(b) alone (Equal; coarse
// levels of a ligation weight their entries so too). A partly typed
// genotype allows homozygous and heterozygous pairs together, and each pair
// carries its own factor (ByMultiplicity).
enum class PairWeights : std::uint8_t { Equal, ByMultiplicity };

struct ClassCounts {
  ClassCounts() = default;
  ClassCounts(std::vector<int> counts, int total, std::vector<bool> partly = {})
      : classCount(std::move(counts)), totalCount(total), partlyTyped(std::move(partly)) {}

  std::vector<int> classCount;  // individuals per genotype class
  int totalCount = 0;           // individuals the estimation uses
  std::vector<bool> partlyTyped;  // per class (empty: none is)
  int nClass() const { return static_cast<int>(classCount.size()); }
  // A class that is not complete (missing or ambiguous alleles) may list a
  // homozygous pair beside others.
  bool listsFreely(std::size_t c) const { return c < partlyTyped.size() && partlyTyped[c]; }
  PairWeights pairWeights(std::size_t c) const {
    return c < partlyTyped.size() && partlyTyped[c] ? PairWeights::ByMultiplicity : PairWeights::Equal;
  }
};

}  // namespace hapfreq
