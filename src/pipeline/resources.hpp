// How much memory a run may use.
#pragma once

#include <cstdint>

#include "model/genotype_data.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// 80% of the memory this process may use: the machine's memory, or less
// when a cgroup limit or an address-space limit says so.
std::uint64_t defaultMemoryBudget();

// What a run holds besides its large structures (code, stacks, small
// tables), counted once against the budget.
inline constexpr std::uint64_t kFixedAllowance = std::uint64_t{16} << 20;

// Memory held by the genotypes read, and by an estimated block.
std::uint64_t bytesOfGenotypes(const GenotypeData& data);
std::uint64_t bytesOfBlock(const Block& block);

}  // namespace hapfreq
