// How much memory a run may use.
#pragma once

#include <cstdint>

#include "estimation/memory_costs.hpp"
#include "model/genotype_data.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

// 80% of the memory this process may use: the machine's memory, or less
// when a cgroup limit or an address-space limit says so.
std::uint64_t defaultMemoryBudget();

// The limit of a run asked for `asked` bytes (--max-memory): those, or the
// default budget when it asks for none (0).
std::uint64_t memoryLimitOf(std::uint64_t asked);

// Memory held by the genotypes read, and by an estimated block.
std::uint64_t bytesOfGenotypes(const GenotypeData& data);
std::uint64_t bytesOfBlock(const Block& block);

}  // namespace hapfreq
