/*
 * Lists and bounds the haplotype pairs a genotype allows once alleles are merged into groups. Each
 * locus yields its ordered group pairs or a count of them, and the genotype combines the loci by
 * multiplying counts or by walking every combination. Complete genotypes take a direct route that
 * flips heterozygous loci and cannot repeat a pair; the others run through all assignments and
 * filter repeats with a hash set.
 */
#include "model/genotype_constraint.hpp"

#include <algorithm>
#include <tuple>
#include <unordered_set>

namespace hapfreq {

namespace {

struct PairHash {
  std::size_t operator()(const std::pair<HapIndex, HapIndex>& p) const {
    // Multiplying one half first keeps the halves from cancelling: a plain exclusive or would hash
    // every pair of two equal indices to 0.
    return std::hash<HapIndex>()(p.first) * 0x9E3779B97F4A7C15ull ^ std::hash<HapIndex>()(p.second);
  }
};

constexpr std::uint64_t kMostAssignments = std::uint64_t{1} << 62;

std::uint64_t cappedProduct(std::uint64_t count, std::uint64_t factor) {
  // Dividing the cap instead of multiplying first detects overflow before it happens. The factor
  // must be at least 1. A count that has reached the cap stays there.
  return count > kMostAssignments / factor ? kMostAssignments : count * factor;
}

}  // namespace

void LocusConstraint::orderedGroupPairs(int groupSize, int groupCount, std::vector<std::pair<int, int>>& out) const {
  out.clear();
  if (ambiguous()) {
    for (const AllelePair& p : pairs_) {
      const int a = groupedAllele(p.first, groupSize);
      const int b = groupedAllele(p.second, groupSize);
      out.emplace_back(a, b);
      if (a != b) out.emplace_back(b, a);
    }
    // Alleles of one group give one group pair.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return;
  }
  // Zero is kept apart as the mark of a missing allele, because groupedAllele(0, 4) would give 1,
  // a real group.
  const int a = first_ == 0 ? 0 : groupedAllele(first_, groupSize);
  const int b = second_ == 0 ? 0 : groupedAllele(second_, groupSize);
  // A typed side runs over its one group, a missing side over all. With group 2 typed, the other
  // allele missing and three groups, the result is (2,1), (1,2), (2,2), (2,3), (3,2).
  for (int x = a == 0 ? 1 : a; x <= (a == 0 ? groupCount : a); ++x) {
    for (int y = b == 0 ? 1 : b; y <= (b == 0 ? groupCount : b); ++y) {
      out.emplace_back(x, y);
      // Both orientations, but where both alleles are missing the loops
      // make each already.
      if (x != y && !(a == 0 && b == 0)) out.emplace_back(y, x);
    }
  }
}

std::uint64_t LocusConstraint::orderedAssignments(int groupSize, int groupCount) const {
  const auto n = static_cast<std::uint64_t>(groupCount);
  if (ambiguous()) {
    std::vector<std::pair<int, int>> pairs;
    orderedGroupPairs(groupSize, groupCount, pairs);
    return pairs.size();
  }
  if (first_ == 0 && second_ == 0) return n * n;
  // Both are bounds: a locus whose two alleles share a group yields one pair rather than 2, and
  // one missing allele among three groups yields 5 rather than 6, since (2,2) has no second
  // orientation.
  return complete() ? 2 : 2 * n;
}

std::size_t GenotypeConstraint::firstHeterozygous() const {
  std::size_t l = 0;
  while (l < loci_.size() && !locus(l).heterozygous()) ++l;
  return l;
}

std::uint64_t GenotypeConstraint::pairBound(std::span<const int> groupSize, std::span<const int> groupCount) const {
  int h = 0;
  for (std::size_t l = 0; l < loci_.size(); ++l) {
    const LocusConstraint at = locus(l);
    if (!at.complete()) return orderedAssignments(groupSize, groupCount);
    h += at.heterozygous() ? 1 : 0;
  }
  // Swapping the two haplotypes gives the same unordered pair, which halves the 2^h phasings: 3
  // heterozygous loci leave 4. Without any, h - 1 would be a negative shift, so that case is
  // answered separately.
  return h == 0 ? 1 : std::uint64_t{1} << (h - 1);
}

std::uint64_t GenotypeConstraint::orderedAssignments(std::span<const int> groupSize,
                                                     std::span<const int> groupCount) const {
  std::uint64_t count = 1;
  for (std::size_t l = 0; l < loci_.size(); ++l) {
    count = cappedProduct(count, locus(l).orderedAssignments(groupSize[l], groupCount[l]));
  }
  return count;
}

void GenotypeConstraint::forEachPair(std::span<const int> groupSize, std::span<const int> groupCount,
                                     const PairVisit& visit) const {
  const std::size_t n = loci_.size();
  std::vector<int> a(n);
  std::vector<int> b(n);
  if (complete()) {
    std::vector<std::size_t> het;
    for (std::size_t l = 0; l < n; ++l) {
      const LocusConstraint at = locus(l);
      a[l] = groupedAllele(at.lower(), groupSize[l]);
      b[l] = groupedAllele(at.upper(), groupSize[l]);
      // Heterozygosity is judged on groups, not alleles: two alleles merged into one group leave
      // nothing to flip, and flipping them would visit the same pair twice.
      if (a[l] != b[l]) het.push_back(l);
    }
    const std::vector<int> lower = a;
    const std::vector<int> upper = b;
    const std::size_t flips = het.empty() ? 0 : het.size() - 1;
    for (std::uint64_t q = 0; q < (std::uint64_t{1} << flips); ++q) {
      for (std::size_t k = 1; k < het.size(); ++k) {
        const std::size_t l = het[k];
        // The last heterozygous locus reads the lowest bit of q. With heterozygous loci 0, 2 and
        // 3, q = 1 flips only locus 3 and q = 2 only locus 2, while locus 0 stays fixed.
        const bool flip = ((q >> (het.size() - 1 - k)) & 1) != 0;
        a[l] = flip ? upper[l] : lower[l];
        b[l] = flip ? lower[l] : upper[l];
      }
      visit(a, b);
    }
    return;
  }
  std::vector<std::vector<std::pair<int, int>>> choices(n);
  for (std::size_t l = 0; l < n; ++l) locus(l).orderedGroupPairs(groupSize[l], groupCount[l], choices[l]);
  // A pair seen before in the other orientation is not handed on again.
  std::unordered_set<std::pair<HapIndex, HapIndex>, PairHash> seen;
  std::vector<std::size_t> at(n, 0);
  while (true) {
    for (std::size_t l = 0; l < n; ++l) std::tie(a[l], b[l]) = choices[l][at[l]];
    const HapIndex first = encodeHaplotype(a, groupCount);
    const HapIndex second = encodeHaplotype(b, groupCount);
    // Ordering the two indices makes both orientations one key, so only the first one met reaches
    // the visitor.
    if (seen.insert({std::min(first, second), std::max(first, second)}).second) visit(a, b);
    // Advances like an odometer: a locus that runs out of choices returns to its first and carries
    // to the locus before it. Reaching l = 0 means the first locus ran out too, so all
    // combinations are done. Every locus must have at least one choice.
    std::size_t l = n;
    while (l > 0 && ++at[l - 1] == choices[l - 1].size()) at[--l] = 0;
    if (l == 0) break;
  }
}

}  // namespace hapfreq
