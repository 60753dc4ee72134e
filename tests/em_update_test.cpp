// One EM update, and the log-likelihood that comes with it, against the
// update written out plainly: per class, in class order, the pairs'
// products and their sum, then each candidate's share of it in the order
// its pairs name it. The engine takes shortcuts (a class whose candidates
// each stand in one pair, a candidate's share held over a run of its
// pairs, the likelihood taken from the update's own sums, two updates side
// by side); each must give the plain result to the bit, on one thread and
// spread over several.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "base/thread_pool.hpp"
#include "estimation/em_engine.hpp"

namespace hapfreq {
namespace {

enum class Kind { Equal, ByCandidates, Given };

struct TestPair {
  int a;  // -1: a haplotype that is no candidate
  int b;
  bool distinct = true;  // for Given classes: the two haplotypes differ
};

struct TestClass {
  Kind kind;
  int count;
  std::vector<TestPair> pairs;
};

double factorOf(Kind kind, const TestPair& p) {
  if (kind == Kind::ByCandidates) return p.a != p.b ? 2.0 : 1.0;
  if (kind == Kind::Given) return p.distinct ? 2.0 : 1.0;
  return 1.0;
}

// The update written out: next[r] = (sum over classes of w·share/likelihood) / 2.
std::vector<double> plainUpdate(const std::vector<TestClass>& classes, int total, const std::vector<double>& f) {
  std::vector<double> sums(f.size(), 0.0);
  for (const TestClass& c : classes) {
    double likelihood = 0.0;
    std::vector<double> product;
    for (const TestPair& p : c.pairs) {
      if (p.a < 0 || p.b < 0) continue;
      product.push_back(f[p.a] * f[p.b] * factorOf(c.kind, p));
      likelihood += product.back();
    }
    if (product.empty() || !(likelihood > 0.0)) continue;
    std::vector<int> order;  // candidates in the order the pairs first name them
    std::map<int, double> share;
    std::size_t k = 0;
    for (const TestPair& p : c.pairs) {
      if (p.a < 0 || p.b < 0) continue;
      for (const int r : {p.a, p.b}) {
        if (!share.count(r)) order.push_back(r);
        share[r] += product[k];
      }
      ++k;
    }
    const double w = static_cast<double>(c.count) / total;
    for (const int r : order) sums[r] = w * (share[r] / likelihood) + sums[r];
  }
  for (double& s : sums) s = s / 2.0;
  return sums;
}

// The log-likelihood written out: each class's count times the log of its
// pairs' probability, a pair of two different haplotypes counted twice.
double plainLogLikelihood(const std::vector<TestClass>& classes, const std::vector<double>& f) {
  double total = 0.0;
  for (const TestClass& c : classes) {
    double probability = 0.0;
    bool any = false;
    for (const TestPair& p : c.pairs) {
      if (p.a < 0 || p.b < 0) continue;
      const bool twice = c.kind == Kind::Given ? p.distinct : p.a != p.b;
      const double product = f[p.a] * f[p.b];
      probability += twice ? 2.0 * product : product;
      any = true;
    }
    if (any) total += c.count * std::log(probability);
  }
  return total;
}

ClassEntries entriesOf(const std::vector<TestClass>& classes, int total) {
  ClassEntries entries;
  for (const TestClass& c : classes) {
    const double weight = static_cast<double>(c.count) / total;
    if (c.kind == Kind::Equal) {
      entries.beginClass(weight);
    } else {
      entries.beginClass(weight, PairWeights::ByMultiplicity,
                         c.kind == Kind::Given ? PairKinds::Given : PairKinds::ByCandidates);
    }
    for (const TestPair& p : c.pairs) {
      const Candidate a = p.a < 0 ? Candidate::none() : Candidate::of(static_cast<std::uint64_t>(p.a));
      const Candidate b = p.b < 0 ? Candidate::none() : Candidate::of(static_cast<std::uint64_t>(p.b));
      entries.addPair(a, b, p.distinct);
    }
  }
  return entries;
}

// Candidates 0-11, each named by some pair, so that the listed candidates
// are all of them in order.
std::vector<TestClass> fixture() {
  return {
      {Kind::Equal, 3, {{0, 1}, {2, 3}, {4, 5}}},                   // each candidate in one pair
      {Kind::Equal, 2, {{0, 1}, {0, 2}, {0, 0}, {3, 0}, {1, 2}}},   // a run on 0, 0 twice, 0 second
      {Kind::Equal, 1, {{4, 4}}},                                   // one candidate twice
      {Kind::Equal, 2, {{6, 7}, {7, 7}, {6, 6}}},                   // heterozygous and homozygous pairs
      {Kind::ByCandidates, 2, {{5, 6}, {5, 5}, {6, 7}, {7, 5}}},    // a genotype with missing alleles
      {Kind::ByCandidates, 1, {{1, 2}, {3, 4}}},                    // ... whose candidates stand once each
      {Kind::Given, 1, {{8, 9, true}, {8, 8, false}, {9, 9, true}}},  // a coarse level's merged rows
      {Kind::Given, 2, {{10, 11, true}, {9, 8, true}}},
      {Kind::Equal, 1, {{1, -1}, {2, 3}, {-1, 4}}},                 // pairs with no candidate
      {Kind::Equal, 1, {{-1, 5}}},                                  // a class with no pair left
  };
}

std::vector<double> frequencies(std::size_t m) {
  std::vector<double> f(m);
  double total = 0.0;
  for (std::size_t r = 0; r < m; ++r) total += f[r] = 1.0 + static_cast<double>((r * 7) % 5) / 3.0;
  for (double& x : f) x = x / total;
  return f;
}

int totalOf(const std::vector<TestClass>& classes) {
  int total = 0;
  for (const TestClass& c : classes) total += c.count;
  return total;
}

std::vector<int> countsOf(const std::vector<TestClass>& classes) {
  std::vector<int> counts;
  for (const TestClass& c : classes) counts.push_back(c.count);
  return counts;
}

// The fixture, then `copies` more of it, then optionally a class all of
// whose pairs have probability 0 at f (it gives no candidate weight).
struct Case {
  const char* name;
  int copies;
  bool zeroClass;
  int threads;
};

TEST(EmUpdate, EqualsThePlainUpdateAndLogLikelihood) {
  // 24 listed pairs a copy: 2500 copies pass the 50,000 from which updates spread.
  for (const Case& test : {Case{"one thread", 0, false, 1}, Case{"class of probability 0", 0, true, 1},
                           Case{"spread over 3 threads", 2500, false, 3},
                           Case{"spread, class of probability 0", 2500, true, 3}}) {
    SCOPED_TRACE(test.name);
    std::vector<TestClass> classes;
    for (int k = 0; k <= test.copies; ++k) {
      for (const TestClass& c : fixture()) classes.push_back(c);
    }
    std::vector<double> f = frequencies(13);
    if (test.zeroClass) {
      f[12] = 0.0;  // candidate 12, named only here, has frequency 0
      classes.push_back({Kind::Equal, 4, {{12, 12}, {12, 3}}});
    } else {
      f.pop_back();
    }
    const int total = totalOf(classes);
    const ClassEntries entries = entriesOf(classes, total);
    const EmProblem problem(entries, f.size());
    ASSERT_EQ(problem.listed().size(), f.size());
    const ThreadPool pool(test.threads);
    EmUpdater update(problem, &pool, test.threads > 1);

    const std::vector<double> expected = plainUpdate(classes, total, f);
    std::vector<double> next(f.size());
    update(f, next);
    EXPECT_EQ(next, expected);

    std::vector<double> again(f.size());
    const double logLikelihood = update.withLogLikelihood(f, again, countsOf(classes));
    EXPECT_EQ(again, expected);
    const double plain = plainLogLikelihood(classes, f);
    EXPECT_EQ(logLikelihood, plain);
    EXPECT_EQ(problem.logLikelihood(f, countsOf(classes)), plain);
    EXPECT_EQ(std::isinf(plain), test.zeroClass);

    // Two updates at once, each as if alone; the second from other
    // frequencies, under which the class of probability 0 (where there is
    // one) has weight, so that one lane leaves it out and the other not.
    std::vector<double> g(f.size());
    for (std::size_t r = 0; r < g.size(); ++r) g[r] = 1.0 / static_cast<double>(g.size()) + (r % 3 == 0 ? 1e-3 : 0.0);
    const std::vector<double> expectedG = plainUpdate(classes, total, g);
    for (const bool swapped : {false, true}) {
      std::vector<double> nextF(f.size(), -1.0);
      std::vector<double> nextG(f.size(), -1.0);
      const EmUpdater::UpdateFrom fromF{&f, &nextF, true};
      const EmUpdater::UpdateFrom fromG{&g, &nextG, swapped};
      const std::array<double, 2> logs = swapped ? update.two(fromG, fromF, countsOf(classes))
                                                 : update.two(fromF, fromG, countsOf(classes));
      EXPECT_EQ(nextF, expected);
      EXPECT_EQ(nextG, expectedG);
      EXPECT_EQ(logs[swapped ? 1 : 0], plain);
      if (swapped) {
        EXPECT_EQ(logs[0], plainLogLikelihood(classes, g));
      } else {
        EXPECT_TRUE(std::isnan(logs[1]));  // not asked for
      }
    }
  }
}

}  // namespace
}  // namespace hapfreq
