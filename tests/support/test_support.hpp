// Small builders and random generators shared by the tests.
#pragma once

#include <random>
#include <vector>

#include "model/genotype.hpp"
#include "model/haplotype.hpp"

namespace hapfreq::testing {

inline PhaseList listOf(std::initializer_list<std::pair<HapIndex, HapIndex>> pairs) {
  PhaseList list(1);
  for (const auto& [a, b] : pairs) list.addPair(KeyView(&a, 1), KeyView(&b, 1));
  return list;
}

// Pairs of table rows, written as row numbers from 0.
inline PairList pairsOf(std::initializer_list<std::pair<int, int>> rows) {
  PairList pairs;
  for (const auto& [a, b] : rows) pairs.push_back({Row::of(a), Row::of(b)});
  return pairs;
}

inline HapTable tableOf(int width, std::initializer_list<std::pair<std::vector<HapIndex>, double>> rows) {
  HapTable table(width);
  for (const auto& [key, f] : rows) table.addRow(key, f);
  return table;
}

// Random genotypes from a few founder haplotypes with some mutation, so
// that the EM sees linkage (a few frequent haplotypes) and some noise.
struct RandomGenotypes {
  std::vector<int> nAllele;
  std::vector<GenotypeClass> classes;
  std::vector<int> classCount;
  int totalCount = 0;
};

inline RandomGenotypes randomGenotypes(std::mt19937& rng, const std::vector<int>& nAllele, int individuals,
                                       int founders, double mutation) {
  const std::size_t nloci = nAllele.size();
  std::vector<std::vector<int>> founder(static_cast<std::size_t>(founders), std::vector<int>(nloci));
  for (auto& f : founder) {
    for (std::size_t l = 0; l < nloci; ++l) f[l] = std::uniform_int_distribution<int>(1, nAllele[l])(rng);
  }
  RandomGenotypes out{nAllele, {}, {}, 0};
  std::uniform_int_distribution<int> pick(0, founders - 1);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  for (int i = 0; i < individuals; ++i) {
    GenotypeClass g(nloci);
    const auto& a = founder[pick(rng)];
    const auto& b = founder[pick(rng)];
    for (std::size_t l = 0; l < nloci; ++l) {
      g[l].first = coin(rng) < mutation ? std::uniform_int_distribution<int>(1, nAllele[l])(rng) : a[l];
      g[l].second = coin(rng) < mutation ? std::uniform_int_distribution<int>(1, nAllele[l])(rng) : b[l];
    }
    bool merged = false;
    for (std::size_t c = 0; c < out.classes.size() && !merged; ++c) {
      if (out.classes[c] == g) {
        ++out.classCount[c];
        merged = true;
      }
    }
    if (!merged) {
      out.classes.push_back(g);
      out.classCount.push_back(1);
    }
    ++out.totalCount;
  }
  return out;
}

inline void expectSameTable(const HapTable& actual, const HapTable& expected) {
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.rowCount(), expected.rowCount());
  for (const Row r : actual.rows()) {
    ASSERT_TRUE(std::ranges::equal(actual.key(r), expected.key(r))) << "row " << r.value();
    // Bit for bit: the orders of every sum are fixed.
    ASSERT_EQ(actual.frequency(r), expected.frequency(r)) << "row " << r.value();
  }
}

}  // namespace hapfreq::testing
