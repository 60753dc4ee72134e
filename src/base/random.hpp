// Random numbers that are the same on every machine and for every thread
// count: one seed per run, and for each random use (and each replicate or
// start within it) a stream of its own derived from the seed, so that no
// use depends on how many numbers another drew.
#pragma once

#include <cmath>
#include <cstdint>

namespace hapfreq {

// Streams of a run, one use each.
enum class RandomUse : std::uint64_t { FinalEmStarts = 1, Bootstrap = 2, Permutations = 3 };

class SeededStream {
 public:
  SeededStream(std::uint64_t seed, RandomUse use, std::uint64_t index)
      : state_(mix(mix(seed) ^ mix(static_cast<std::uint64_t>(use) * 0xA0761D6478BD642Full) ^ mix(~index))) {}

  // splitmix64: a well-spread 64-bit value per call.
  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return mix(state_);
  }
  // Uniform on [0, 1), 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Exponential with mean 1 (a Gamma(1, 1) draw).
  double exponential() { return -std::log(1.0 - uniform()); }

 private:
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
};

}  // namespace hapfreq
