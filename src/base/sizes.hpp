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

// The memory a run may use, and what it holds already when a step asks for
// more: the genotypes, the blocks estimated so far, a fixed allowance. A
// limit of 0 means none.
struct MemoryBudget {
  std::uint64_t limit = 0;
  std::uint64_t held = 0;

  bool allows(std::uint64_t bytes) const { return limit == 0 || (held <= limit && bytes <= limit - held); }
  // What is left for a step.
  std::uint64_t left() const { return limit == 0 ? 0 : held < limit ? limit - held : 1; }
  // The same limit with `more` held besides.
  MemoryBudget beside(std::uint64_t more) const { return {limit, held + more}; }
};

// The message of a step refused by the memory budget.
std::string overBudget(const std::string& step, std::uint64_t bytes, std::uint64_t pairs, std::uint64_t budget);
std::string overBudget(const std::string& step, std::uint64_t bytes, std::uint64_t pairs, const MemoryBudget& budget);

}  // namespace hapfreq
