// Sizes as users write them and as messages show them.
#pragma once

#include <cstdint>
#include <string>

namespace hapfreq {

// "500M", "2G", "1.5GB", "1024K" (binary units) or plain bytes; 0 when the
// text is not a size.
std::uint64_t parseSize(const std::string& text);

// A size for messages: "3.2 GB".
std::string formatSize(std::uint64_t bytes);

// The message of a step refused by the memory budget.
std::string overBudget(const std::string& step, std::uint64_t bytes, std::uint64_t pairs, std::uint64_t budget);

}  // namespace hapfreq
