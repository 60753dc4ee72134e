// The EM kernel alone: pair-updates per second (one pair's product, its
// likelihood share and the two accumulations) on synthetic class lists.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "estimation/em_engine.hpp"
#include "base/thread_pool.hpp"

namespace {

using hapfreq::ClassEntries;

// `classes` genotype classes of about `pairsPerClass` pairs each over
// `candidates` candidates; a few hot candidates take most pairs, as real
// haplotype frequencies do.
ClassEntries syntheticClasses(int classes, int pairsPerClass, std::uint64_t candidates) {
  std::mt19937 rng(1);
  std::geometric_distribution<std::uint64_t> hot(8.0 / static_cast<double>(candidates));
  ClassEntries entries;
  for (int c = 0; c < classes; ++c) {
    entries.beginClass(1.0 / classes);
    for (int p = 0; p < pairsPerClass; ++p) {
      const auto a = hapfreq::Candidate::of(hot(rng) % candidates);
      const auto b = hapfreq::Candidate::of(hot(rng) % candidates);
      entries.addPair(a, b);
    }
  }
  return entries;
}

// One benchmark case: its class lists and candidate space, from the
// arguments (classes, pairs per class, candidates).
struct KernelCase {
  explicit KernelCase(const benchmark::State& state)
      : pairs(state.range(0) * state.range(1)),
        entries(syntheticClasses(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                 static_cast<std::uint64_t>(state.range(2)))),
        space{static_cast<std::uint64_t>(state.range(2)),
              [start = 1.0 / static_cast<double>(state.range(2))](hapfreq::Candidate) { return start; }, true} {}
  long pairs;
  ClassEntries entries;
  hapfreq::CandidateSpace space;
};

void runKernel(benchmark::State& state, int threads) {
  const KernelCase kernel(state);
  const hapfreq::ThreadPool pool(threads);
  hapfreq::EmSettings settings;
  settings.maxIterations = 50;
  settings.tolerance = 0.0;  // always the full 50 iterations
  long updates = 0;
  for (auto _ : state) {
    const hapfreq::EmResult result = hapfreq::runEm(kernel.space, kernel.entries, settings, hapfreq::EmContext{&pool, nullptr});
    benchmark::DoNotOptimize(result.frequency.data());
    updates += kernel.pairs * result.iterations;
  }
  state.counters["pair_updates_per_s"] = benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsRate);
}

// The updates alone: the time of 51 updates less that of 1, so that resolving
// the entries (done once per EM) is left out.
void EmUpdatesOnly(benchmark::State& state) {
  const KernelCase kernel(state);
  hapfreq::EmSettings one;
  one.maxIterations = 1;
  hapfreq::EmSettings many = one;
  many.maxIterations = 51;
  many.tolerance = 0.0;
  long updates = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hapfreq::runEm(kernel.space, kernel.entries, one).frequency.data());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hapfreq::runEm(kernel.space, kernel.entries, many).frequency.data());
    const auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>((t2 - t1) - (t1 - t0)).count());
    updates += kernel.pairs * 50;
  }
  state.counters["pair_updates_per_s"] = benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kIsRate);
}

void EmKernel(benchmark::State& state) { runKernel(state, 1); }
void EmKernelTwoThreads(benchmark::State& state) { runKernel(state, 2); }

// classes, pairs per class, candidates
BENCHMARK(EmKernel)->Args({2000, 50, 2000})->Args({500, 2000, 20000})->Args({5000, 4, 500})->Unit(benchmark::kMillisecond);
BENCHMARK(EmUpdatesOnly)->Args({2000, 50, 2000})->Args({500, 2000, 20000})->Args({5000, 4, 500})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EmKernelTwoThreads)->Args({500, 2000, 20000})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
