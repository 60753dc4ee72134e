// What genotypes with ambiguous, partly typed and complete loci allow, found
// by trying every haplotype pair, and a plain EM over every haplotype: an
// oracle written from the model alone (a locus allows a set of unordered
// allele pairs; a haplotype pair fits when, locus by locus, its two alleles
// form an allowed pair; a genotype's probability sums its fitting pairs'),
// sharing no code with the estimator it checks.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/ambiguous_typings.hpp"
#include "model/genotype.hpp"

namespace hapfreq::brute {

// An unordered pair, lower member first.
using Unordered = std::pair<int, int>;

// One locus of one individual as typed.
struct LocusTyping {
  // Without `pairs`: the two alleles as written, 0 for a missing one.
  int first = 0;
  int second = 0;
  // An ambiguous typing: the allele pairs it allows (either order, repeats
  // allowed), alleles from 1.
  std::vector<Unordered> pairs;
};

// Typings as GL strings write a locus: alternatives split by '|', the two
// chromosomes by '+', allele lists by '/'; "0" is a missing allele (only as
// "a+0", "0+a" or "0+0"). "1/2+3|4+4" allows 1+3, 2+3 and 4+4.
LocusTyping typingOf(const std::string& text);

using Individual = std::vector<LocusTyping>;

// The unordered allele pairs a locus of `alleles` alleles allows.
std::set<Unordered> allowedPairs(const LocusTyping& typing, int alleles);

// The same with each allele replaced by its group (from 1) at `groupSize`
// alleles a group.
std::set<Unordered> allowedGroupPairs(const LocusTyping& typing, int alleles, int groupSize);

// What a genotype's locus stores: its two alleles, or the code `typings`
// gives its pairs.
AllelePair storedOf(const LocusTyping& typing, int locus, AmbiguousTypings& typings);

// Group haplotypes (groups from 1, one a locus) numbered in mixed radix,
// the first locus most significant.
class TupleSpace {
 public:
  explicit TupleSpace(std::vector<int> counts);
  std::size_t size() const { return size_; }
  std::vector<int> tuple(std::size_t index) const;
  std::size_t indexOf(const std::vector<int>& tuple) const;

 private:
  std::vector<int> counts_;
  std::size_t size_ = 1;
};

// Every unordered pair {x, y} (x <= y, as indices of `space`) of group
// haplotypes that fits the individual: at each locus {x_l, y_l} is one of
// its allowed group pairs.
std::set<std::pair<std::size_t, std::size_t>> fittingPairs(const Individual& individual,
                                                           const std::vector<int>& nAllele,
                                                           const std::vector<int>& groupSize,
                                                           const TupleSpace& space);

// The same pairs over the ungrouped alleles, made locus by locus instead
// of tried one by one (for many loci): each locus's allowed pairs in both
// orientations, every combination, each unordered pair once.
std::vector<std::pair<std::size_t, std::size_t>> fittingPairsByLocus(const Individual& individual,
                                                                     const std::vector<int>& nAllele);

// The likelihood of individuals over every haplotype of their loci, and an
// EM that maximises it.
class HaplotypeLikelihood {
 public:
  HaplotypeLikelihood(std::vector<int> nAllele, const std::vector<Individual>& individuals);

  std::size_t haplotypes() const { return space_.size(); }
  // Haplotype index of alleles (from 1), first locus most significant.
  std::size_t indexOf(const std::vector<int>& alleles) const { return space_.indexOf(alleles); }

  // Sum over individuals of log sum over their fitting unordered pairs of
  // p(x)p(y), twice where x != y.
  double logLikelihood(const std::vector<double>& frequency) const;

  // Plain EM updates from `start` until no frequency moves by more than
  // `tolerance` or `maxIterations` are made.
  std::vector<double> em(std::vector<double> start, int maxIterations, double tolerance) const;
  std::vector<double> uniform() const;

 private:
  struct Profile {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    int count = 0;
  };
  std::vector<int> nAllele_;
  TupleSpace space_;
  std::vector<Profile> profiles_;  // individuals with the same fitting pairs together
  int individuals_ = 0;
};

}  // namespace hapfreq::brute
