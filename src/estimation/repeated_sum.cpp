#include "estimation/repeated_sum.hpp"

#include <cmath>
#include <limits>

namespace hapfreq {

// While the accumulator s stays in one binade [2^(e-1), 2^e) every value it
// takes is a multiple of that binade's spacing u, and s + term rounds to the
// same multiple of u above s each time: the fraction of term beyond a
// multiple of u is always the same. Only an exact tie depends on the parity
// of s / u (ties go to even), and one step always lands on the parity from
// which every later step is the same. So after one step inside the binade the
// step is constant and as many steps as stay inside it are taken at once.
double addRepeated(double sum, double term, std::uint64_t n) {
  while (n > 0) {
    // One literal step: it may cross into the next binade, or start from 0.
    sum = sum + term;
    --n;
    if (n == 0 || term == 0.0 || !std::isfinite(sum)) break;
    int exponent = 0;
    std::frexp(sum, &exponent);
    const double limit = std::ldexp(1.0, exponent);  // the binade's upper end
    const double second = sum + term;
    if (!(second < limit)) continue;  // the next step leaves the binade
    // sum came from a step that may have ended outside the binade's grid
    // parity; `second` is one step inside it, and from it on the step is
    // constant while the exact sum stays below the limit.
    sum = second;
    --n;
    const double third = sum + term;
    if (!(third < limit)) continue;
    const double step = third - sum;  // exact: both lie on the grid of the binade
    if (step == 0.0) break;           // term is below half a spacing: nothing changes any more
    // k steps from sum are all inside the binade when the last one starts
    // below limit - term; rounding is monotone, so checking the last is
    // enough. The first guess may be one too many; halve until it holds.
    std::uint64_t k = n;
    const double room = std::floor((limit - sum) / step);
    if (room < static_cast<double>(k)) k = room < 1.0 ? 0 : static_cast<std::uint64_t>(room);
    while (k > 0 && !(sum + static_cast<double>(k - 1) * step + term < limit)) k /= 2;
    if (k == 0) continue;
    sum = sum + static_cast<double>(k) * step;
    n -= k;
  }
  return sum;
}

}  // namespace hapfreq
