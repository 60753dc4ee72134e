// Sizes that outgrow what the machine can hold are refused with an error
// rather than wrapped around.
#pragma once

#include <cstdint>
#include <string>

#include "hapfreq/errors.hpp"

namespace hapfreq {

// Largest element count any single structure of a run may reach.
inline constexpr std::uint64_t kMaxElements = std::uint64_t{1} << 40;

inline std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b, const char* what) {
  if (a != 0 && b > kMaxElements / a) {
    throw CapacityError(std::string(what) + " needs more than 2^40 entries");
  }
  return a * b;
}

}  // namespace hapfreq
