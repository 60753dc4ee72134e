#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "estimation/em_engine.hpp"
#include "base/thread_pool.hpp"

namespace hapfreq {
namespace {

TEST(ThreadPool, VisitsEveryItemOnceAndRethrows) {
  for (const int threads : {1, 2, 3, 8}) {
    const ThreadPool pool(threads);
    std::vector<std::atomic<int>> seen(1000);
    pool.forEach(seen.size(), [&](std::size_t i) { ++seen[i]; });
    for (const auto& s : seen) EXPECT_EQ(s.load(), 1);
    EXPECT_THROW(pool.forEach(100, [](std::size_t i) {
      if (i == 37) throw std::runtime_error("item 37");
    }),
                 std::runtime_error);
  }
  const int cores = resolveThreadCount(0);
  EXPECT_GE(cores, 1);
  EXPECT_EQ(resolveThreadCount(3), std::min(3, cores));
  EXPECT_EQ(resolveThreadCount(100000), cores);
}

#ifndef HAPFREQ_SANITIZED
// Threads the system cannot start (here: no address space left for their
// stacks) leave the work to those that did start; nothing aborts.
TEST(ThreadPool, ThreadsThatCannotStartLeaveTheWorkToOthers) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const struct rlimit limit{used + (rlim_t{12} << 20), used + (rlim_t{12} << 20)};
    ::setrlimit(RLIMIT_AS, &limit);
    const ThreadPool pool(64);
    std::vector<std::atomic<int>> seen(500);
    pool.forEach(seen.size(), [&](std::size_t i) { ++seen[i]; });
    int visited = 0;
    for (const auto& s : seen) visited += s.load();
    // Again: the threads that could not start went back to the budget.
    pool.forEach(seen.size(), [&](std::size_t i) { ++seen[i]; });
    for (const auto& s : seen) visited += s.load() == 2 ? 1 : 0;
    ::_exit(visited == 1000 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// An EM large enough to run on threads (input resolved in chunks of
// classes, updates spread once it runs long) must give the serial result
// exactly.
TEST(ThreadPool, EmResultDoesNotDependOnTheThreadCount) {
  std::mt19937 rng(7);
  const std::uint64_t candidates = 3000;
  ClassEntries classes;
  std::uniform_int_distribution<std::uint64_t> pick(0, candidates - 1);
  std::uniform_int_distribution<int> size(1, 20);
  std::size_t pairs = 0;
  for (int c = 0; pairs < 200000; ++c) {
    classes.beginClass(1.0 / 2000);
    const int n = size(rng);
    for (int p = 0; p < n; ++p, ++pairs) {
      const Candidate a = Candidate::of(pick(rng));
      // Now and then a homozygous pair, or a haplotype that is no candidate.
      const Candidate b = p % 17 == 0 ? a : p % 23 == 0 ? Candidate::none() : Candidate::of(pick(rng));
      classes.addPair(a, b);
    }
  }
  const CandidateSpace space{candidates, [](Candidate p) { return (1.0 + p.value() % 7) / 12000.0; }, false};
  EmSettings serial;
  serial.maxIterations = 30;
  const EmResult expected = runEm(space, classes, serial);
  ASSERT_GT(expected.iterations, 20);  // long enough to be spread
  for (const int threads : {2, 3, 8}) {
    const ThreadPool pool(threads);
    const EmResult actual = runEm(space, classes, serial, EmContext{&pool, nullptr});
    EXPECT_EQ(actual.position, expected.position);
    EXPECT_EQ(actual.frequency, expected.frequency) << threads << " threads";
    EXPECT_EQ(actual.iterations, expected.iterations);
  }
}

// The candidates an EM lists are found on the threads, by tables of marks
// each thread keeps for a small space, one shared table for a larger one,
// or hashing for a space much larger than its entries. Here each quarter of
// the classes names candidates of its own quarter of the space, so a
// candidate met by one thread only must still be listed, in place: the
// listed candidates, frequencies and entry indices equal the serial ones.
TEST(ThreadPool, ListedCandidatesDoNotDependOnTheThreadCount) {
  for (const std::uint64_t candidates : {std::uint64_t{4000}, std::uint64_t{300000}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(candidates);
    std::mt19937_64 rng(11);
    ClassEntries classes;
    std::vector<std::pair<Candidate, Candidate>> named;  // every pair as added
    std::size_t pairs = 0;
    constexpr std::size_t kPairs = 400000;
    const std::uint64_t quarter = candidates / 4;
    for (int c = 0; pairs < kPairs; ++c) {
      classes.beginClass(1.0 / 40000);
      // Only some of each quarter's candidates are named.
      const std::uint64_t base = quarter * (4 * pairs / kPairs);
      std::uniform_int_distribution<std::uint64_t> pick(0, std::min<std::uint64_t>(quarter, 3000) - 1);
      for (int p = 0; p < 4; ++p, ++pairs) {
        const Candidate a = Candidate::of(base + pick(rng) * (quarter / std::min<std::uint64_t>(quarter, 3000)));
        // Now and then a pair with a haplotype that is no candidate.
        const Candidate b = pairs % 29 == 0 ? Candidate::none() : Candidate::of(base + pick(rng));
        classes.addPair(a, b);
        named.push_back({a, b});
      }
    }
    const CandidateSpace space{candidates, [](Candidate) { return 1.0 / 12000.0; }, true};
    EmSettings settings;
    settings.maxIterations = 3;
    const EmResult expected = runEm(space, classes, settings);
    ASSERT_GE(expected.position.size(), 4000u);
    // Each entry's index, worked out here: none for both entries of a pair
    // with a haplotype that is no candidate, else its candidate's place
    // among the listed ones.
    ASSERT_EQ(expected.entryIndex.size(), 2 * named.size());
    const auto placeOf = [&](Candidate c) {
      return static_cast<std::size_t>(std::lower_bound(expected.position.begin(), expected.position.end(), c) -
                                      expected.position.begin());
    };
    std::size_t wrong = 0;
    for (std::size_t p = 0; p < named.size(); ++p) {
      const auto [a, b] = named[p];
      const bool left = a.isNone() || b.isNone();
      for (const auto& [entry, c] : {std::pair{2 * p, a}, std::pair{2 * p + 1, b}}) {
        const Listed got = expected.entryIndex[entry];
        if (left ? !got.isNone() : got.isNone() || got.at() != placeOf(c)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0u);
    for (const int threads : {2, 4}) {
      const ThreadPool pool(threads);
      const EmResult actual = runEm(space, classes, settings, EmContext{&pool, nullptr});
      EXPECT_EQ(actual.position, expected.position) << threads << " threads";
      EXPECT_EQ(actual.frequency, expected.frequency) << threads << " threads";
      EXPECT_TRUE(actual.entryIndex == expected.entryIndex) << threads << " threads";
    }
  }
}

// EMs run one after another through one workspace (as the levels of a
// segment are) take over the arrays of the EM before, the entry indices of
// its result among them: here a series that
// grows past what is kept, shrinks, grows within the room kept and changes
// its number of candidates, classes that weight their pairs by multiplicity
// among them. Each EM spreads its updates from the first, and each must
// give what it gives alone on one thread, to the bit.
TEST(ThreadPool, EmsSharingAWorkspaceGiveTheSerialResults) {
  struct Case {
    std::size_t pairs;
    std::uint64_t candidates;
    bool multiplicity;
  };
  const std::vector<Case> series = {
      {90000, 300, false}, {260000, 5000, false}, {70000, 40000, true}, {150000, 2000, true}, {240000, 800, false}};
  const auto classesOf = [](const Case& c, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::uint64_t> pick(0, c.candidates - 1);
    std::uniform_int_distribution<int> size(1, 12);
    ClassEntries classes;
    std::size_t pairs = 0;
    for (int k = 0; pairs < c.pairs; ++k) {
      const bool weighted = c.multiplicity && k % 3 == 0;
      classes.beginClass(1.0 / 9000, weighted ? PairWeights::ByMultiplicity : PairWeights::Equal);
      const int n = size(rng);
      for (int p = 0; p < n; ++p, ++pairs) {
        const Candidate a = Candidate::of(pick(rng));
        const Candidate b = p % 13 == 0 ? a : p % 19 == 0 ? Candidate::none() : Candidate::of(pick(rng));
        classes.addPair(a, b);
      }
    }
    return classes;
  };
  EmSettings settings;
  settings.maxIterations = 6;
  settings.tolerance = 0.0;
  for (const int threads : {2, 4}) {
    SCOPED_TRACE(threads);
    const ThreadPool pool(threads);
    EmWorkspace workspace;
    for (std::size_t k = 0; k < series.size(); ++k) {
      SCOPED_TRACE(k);
      const ClassEntries classes = classesOf(series[k], static_cast<unsigned>(17 + k));
      const CandidateSpace space{series[k].candidates, [](Candidate p) { return (1.0 + p.value() % 5) / 9000.0; },
                                 false};
      const EmResult expected = runEm(space, classes, settings);
      // An EM spreads from its first update where threads are free for it.
      while (pool.idleWorkers() < threads - 1) std::this_thread::yield();
      EmResult actual = runEm(space, classes, settings, EmContext{&pool, nullptr, nullptr, &workspace});
      EXPECT_EQ(actual.position, expected.position);
      EXPECT_EQ(actual.frequency, expected.frequency);
      EXPECT_TRUE(actual.entryIndex == expected.entryIndex);
      EXPECT_EQ(actual.iterations, expected.iterations);
      // As a level does once it has read them: the next EM writes its own there.
      keepEntryIndex(actual, workspace);
    }
  }
}

}  // namespace
}  // namespace hapfreq
