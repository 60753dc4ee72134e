// How much memory a run may use.
#pragma once

#include <cstdint>

namespace hapfreq {

// 80% of the memory this process may use: the machine's memory, or less
// when a cgroup limit or an address-space limit says so.
std::uint64_t defaultMemoryBudget();

}  // namespace hapfreq
