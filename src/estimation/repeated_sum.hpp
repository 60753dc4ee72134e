// Adding one value to a double accumulator many times, with the result of
// the one-by-one loop but in time that grows with the number of binades the
// accumulator passes through, not with the count.
#pragma once

#include <cstdint>

namespace hapfreq {

// The value of `for (n times) sum += term;` in double precision, for
// term >= 0 and sum >= 0.
double addRepeated(double sum, double term, std::uint64_t n);

}  // namespace hapfreq
