// How much memory a run may use, and sizes as users write them.
#pragma once

#include <cstdint>
#include <string>

namespace hapfreq {

// 80% of the memory this process may use: the machine's memory, or less
// when a cgroup limit or an address-space limit says so.
std::uint64_t defaultMemoryBudget();

// "500M", "2G", "1.5GB", "1024K" (binary units) or plain bytes; 0 when the
// text is not a size.
std::uint64_t parseSize(const std::string& text);

// A size for messages: "3.2 GB".
std::string formatSize(std::uint64_t bytes);

}  // namespace hapfreq
