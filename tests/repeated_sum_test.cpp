#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "estimation/repeated_sum.hpp"

namespace hapfreq {
namespace {

double loopSum(double sum, double term, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) sum += term;
  return sum;
}

// Against the plain loop, on starts and terms of every relation: terms
// far below the accumulator's spacing, exact half spacings (ties), terms
// that cross many binades, subnormals.
TEST(RepeatedSum, EqualsTheLoopToTheBit) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::uniform_int_distribution<int> exponent(-60, 10);
  std::uniform_int_distribution<std::uint64_t> count(0, 200000);
  for (int trial = 0; trial < 400; ++trial) {
    const double start = trial % 5 == 0 ? 0.0 : std::ldexp(mantissa(rng), exponent(rng));
    double term = std::ldexp(mantissa(rng), exponent(rng));
    if (trial % 7 == 1 && start > 0.0) {
      // Exactly half the spacing of the start's binade, or one and a half.
      int e = 0;
      std::frexp(start, &e);
      term = std::ldexp(trial % 2 ? 1.0 : 3.0, e - 54);
    }
    if (trial % 11 == 2) term = std::ldexp(mantissa(rng), -1070);  // subnormal
    const std::uint64_t n = count(rng);
    SCOPED_TRACE(testing::Message() << start << " + " << n << " x " << term);
    EXPECT_EQ(addRepeated(start, term, n), loopSum(start, term, n));
  }
  EXPECT_EQ(addRepeated(0.5, 0.0, 1000), 0.5);
}

// Counts no loop could run, where the result is known: whole numbers are
// exact up to 2^53, and at 2^53 adding 1 is a tie that rounds back to even.
TEST(RepeatedSum, HugeCountsInBoundedTime) {
  EXPECT_EQ(addRepeated(0.0, 1.0, std::uint64_t{1} << 45), std::ldexp(1.0, 45));
  EXPECT_EQ(addRepeated(std::ldexp(1.0, 53), 1.0, std::uint64_t{1} << 50), std::ldexp(1.0, 53));
  EXPECT_EQ(addRepeated(std::ldexp(1.0, 53), 3.0, 2), std::ldexp(1.0, 53) + 8.0);  // 3 rounds to 4 twice
  const double tiny = std::ldexp(1.0, -90);
  const double sum = addRepeated(0.25, tiny, std::uint64_t{1} << 45);
  EXPECT_EQ(sum, 0.25);  // far below half a spacing of 0.25: never moves it
}

}  // namespace
}  // namespace hapfreq
