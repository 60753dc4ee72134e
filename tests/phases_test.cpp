#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "model/phases.hpp"
#include "support/literal_em.hpp"
#include "support/shortcuts.hpp"
#include "support/test_support.hpp"

namespace hapfreq {
namespace {

using testing::listOf;

GenotypeClass genotype(std::initializer_list<AllelePair> pairs) { return GenotypeClass(pairs); }

TEST(Phases, WorkedExampleThreeHeterozygousLoci) {
  const PhaseList list =
      enumeratePhases(genotype({{2, 1}, {3, 3}, {1, 2}, {2, 1}}), {0, 4}, std::vector<int>{1, 1, 1, 1}, std::vector<int>{2, 3, 2, 2});
  EXPECT_EQ(list, listOf({{8, 23}, {9, 22}, {10, 21}, {11, 20}}));
}

TEST(Phases, HomozygousAndSingleHeterozygousLoci) {
  // h = 0: one pair, the same haplotype twice.
  EXPECT_EQ(enumeratePhases(genotype({{2, 2}, {1, 1}}), {0, 2}, std::vector<int>{1, 1}, std::vector<int>{2, 2}), listOf({{2, 2}}));
  // h = 1: the first haplotype carries the lower allele; input order is irrelevant.
  EXPECT_EQ(enumeratePhases(genotype({{2, 1}, {3, 3}}), {0, 2}, std::vector<int>{1, 1}, std::vector<int>{2, 3}), listOf({{2, 5}}));
  EXPECT_EQ(enumeratePhases(genotype({{1, 2}, {3, 3}}), {0, 2}, std::vector<int>{1, 1}, std::vector<int>{2, 3}), listOf({{2, 5}}));
}

TEST(Phases, GroupedAllelesCanMakeALocusHomozygous) {
  const GenotypeClass g = genotype({{1, 2}, {3, 4}});
  EXPECT_EQ(enumeratePhases(g, {0, 2}, std::vector<int>{2, 2}, std::vector<int>{2, 2}), listOf({{1, 1}}));
  EXPECT_EQ(enumeratePhases(g, {0, 2}, std::vector<int>{1, 1}, std::vector<int>{4, 4}), listOf({{2, 7}, {3, 6}}));
}

TEST(Phases, SegmentNotStartingAtLocusZero) {
  // Loci 2..3 of a four-locus genotype, radix 3 and 2 there.
  const PhaseList list = enumeratePhases(genotype({{1, 1}, {1, 1}, {3, 1}, {1, 2}}), {2, 4}, std::vector<int>{1, 1}, std::vector<int>{3, 2});
  // (1,1)=0 with (3,2)=5, then (1,2)=1 with (3,1)=4.
  EXPECT_EQ(list, listOf({{0, 5}, {1, 4}}));
}

// A missing allele stands for every group of its locus, on each chromosome
// on its own; each unordered pair is listed once, at its first assignment.
TEST(Phases, MissingAlleles) {
  // One locus of three alleles, genotype 0/2: (1,2), (2,2), (3,2).
  EXPECT_EQ(enumeratePhases(genotype({{0, 2}}), {0, 1}, std::vector<int>{1}, std::vector<int>{3}),
            listOf({{0, 1}, {1, 1}, {2, 1}}));
  // Against every pair of haplotypes the genotype allows, on random
  // genotypes with one or both alleles of some loci missing.
  std::mt19937 rng(3);
  for (int trial = 0; trial < 40; ++trial) {
    const int loci = 1 + trial % 4;
    std::vector<int> radix(static_cast<std::size_t>(loci));
    GenotypeClass g(static_cast<std::size_t>(loci));
    for (int l = 0; l < loci; ++l) {
      radix[l] = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int* a : {&g[l].first, &g[l].second}) *a = std::uniform_int_distribution<int>(0, radix[l])(rng);
    }
    const PhaseList list = enumeratePhases(g, {0, loci}, std::vector<int>(loci, 1), radix);
    std::set<std::pair<HapIndex, HapIndex>> listed;
    for (std::size_t j = 0; j < list.pairCount(); ++j) {
      const HapIndex a = list.first(j)[0];
      const HapIndex b = list.second(j)[0];
      EXPECT_TRUE(listed.insert({std::min(a, b), std::max(a, b)}).second) << "a pair listed twice";
    }
    std::set<std::pair<HapIndex, HapIndex>> allowed;
    HapIndex space = 1;
    for (const int r : radix) space *= r;
    for (HapIndex a = 0; a < space; ++a) {
      for (HapIndex b = a; b < space; ++b) {
        const std::vector<int> x = decodeHaplotype(a, radix);
        const std::vector<int> y = decodeHaplotype(b, radix);
        bool ok = true;
        for (int l = 0; l < loci && ok; ++l) {
          const auto fits = [&](int p, int q) {
            return (g[l].first == 0 || g[l].first == p) && (g[l].second == 0 || g[l].second == q);
          };
          ok = fits(x[l], y[l]) || fits(y[l], x[l]);
        }
        if (ok) allowed.insert({a, b});
      }
    }
    bool anyMissing = false;
    for (const AllelePair& p : g) anyMissing = anyMissing || p.first == 0 || p.second == 0;
    if (anyMissing) {
      EXPECT_EQ(listed, allowed) << "trial " << trial;
    }
  }
}


// The constraint's questions against trying every pair of group haplotypes,
// on random genotypes (some alleles missing) at random groupings: the phase
// list holds exactly the pairs that fit, each once, in the literal order
// where the genotype is complete; fits() accepts exactly those pairs,
// mayCarry() every haplotype of one, and the counts bound the list.
TEST(Phases, EveryFittingPairOnceAgainstTryingEveryPair) {
  std::mt19937 rng(29);
  PhaseEnumerator enumerator;
  for (int trial = 0; trial < 300; ++trial) {
    const int loci = 1 + trial % 3;
    std::vector<int> size(static_cast<std::size_t>(loci)), count(static_cast<std::size_t>(loci));
    GenotypeClass g(static_cast<std::size_t>(loci));
    const bool partly = trial % 2 == 1;
    for (int l = 0; l < loci; ++l) {
      const int alleles = 1 + static_cast<int>(rng() % 6);
      size[l] = 1 << (rng() % 2);
      count[l] = (alleles + size[l] - 1) / size[l];
      for (int* a : {&g[l].first, &g[l].second}) {
        *a = partly && rng() % 3 == 0 ? 0 : 1 + static_cast<int>(rng() % alleles);
      }
    }
    const GenotypeConstraint constraint(g, nullptr);
    SCOPED_TRACE(trial);
    const literal::List tried = literal::compatiblePairs(g, 0, loci - 1, size, count);
    std::set<std::pair<HapIndex, HapIndex>> fitting;
    for (std::size_t m = 0; tried[m][0] != -1; m += 2) fitting.insert({tried[m][0], tried[m + 1][0]});

    const std::span<const HapIndex> keys = enumerator.keys(constraint, size, count);
    std::set<std::pair<HapIndex, HapIndex>> listed;
    for (std::size_t e = 0; e < keys.size(); e += 2) {
      EXPECT_TRUE(listed.insert({std::min(keys[e], keys[e + 1]), std::max(keys[e], keys[e + 1])}).second)
          << "a pair listed twice";
    }
    EXPECT_EQ(listed, fitting);
    if (constraint.complete()) {
      literal::List got;
      for (const HapIndex k : keys) got.push_back({k});
      got.push_back({-1});
      EXPECT_EQ(got, tried) << "order";
    }
    EXPECT_LE(listed.size(), constraint.orderedAssignments(size, count));
    if (constraint.complete() && std::ranges::all_of(size, [](int s) { return s == 1; })) {
      EXPECT_EQ(listed.size(), constraint.pairBound(size, count));
    }

    HapIndex space = 1;
    for (const int c : count) space *= c;
    const auto groupOf = [&](std::size_t l, int allele) { return static_cast<HapIndex>(allele / size[l]); };
    std::set<HapIndex> carried;
    for (const auto& [a, b] : fitting) carried.insert({a, b});
    for (HapIndex a = 0; a < space; ++a) {
      const std::vector<int> x = decodeHaplotype(a, count);
      std::vector<HapIndex> tx(x.begin(), x.end());
      for (HapIndex& v : tx) v -= 1;
      if (carried.count(a) != 0) {
        EXPECT_TRUE(constraint.mayCarry(tx, groupOf)) << a;
      }
      if (constraint.complete()) {
        EXPECT_EQ(constraint.mayCarry(tx, groupOf), carried.count(a) != 0) << a;
      }
      for (HapIndex b = 0; b < space; ++b) {
        const std::vector<int> y = decodeHaplotype(b, count);
        std::vector<HapIndex> ty(y.begin(), y.end());
        for (HapIndex& v : ty) v -= 1;
        EXPECT_EQ(constraint.fits(tx, ty, groupOf), fitting.count({std::min(a, b), std::max(a, b)}) != 0)
            << a << " " << b;
      }
    }
  }
}

// The enumeration builds indices from place values and doubles the flips;
// the literal one encodes every configuration locus by locus. Both must give
// the same list on random complete genotypes at random groupings, with the
// reused buffers of one enumerator carried from genotype to genotype.
TEST(Phases, AgreesWithTheLiteralEnumeration) {
  std::mt19937 rng(17);
  PhaseEnumerator enumerator;
  for (int trial = 0; trial < 3000; ++trial) {
    const int loci = 1 + static_cast<int>(rng() % 12);
    const int first = static_cast<int>(rng() % 3);
    GenotypeClass g(static_cast<std::size_t>(first + loci), AllelePair{1, 1});
    std::vector<int> size(static_cast<std::size_t>(loci)), count(static_cast<std::size_t>(loci));
    for (int l = 0; l < loci; ++l) {
      const int alleles = 1 + static_cast<int>(rng() % 9);
      size[l] = 1 << (rng() % 3);
      count[l] = (alleles + size[l] - 1) / size[l];
      g[first + l] = {1 + static_cast<int>(rng() % alleles), 1 + static_cast<int>(rng() % alleles)};
    }
    const std::span<const HapIndex> keys = enumerator.keys(GenotypeConstraint(lociOf(g, {first, first + loci}), nullptr), size, count);
    literal::List got;
    for (const HapIndex k : keys) got.push_back({k});
    got.push_back({-1});
    ASSERT_EQ(got, literal::enumeratePhases(g, first, first + loci - 1, size, count)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace hapfreq
