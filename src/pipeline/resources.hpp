// How much memory a run may use.
#pragma once

#include <cstdint>

#include "io/genotype_reader.hpp"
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

// What a bootstrap keeps of each replicate until its intervals are formed,
// for a run's table of `rows` rows over `loci` loci: the replicate's
// frequency of every row and the linkage of every pair of loci, each in a
// vector of its own, and its values in the working copies the intervals
// sort.
std::uint64_t bootstrapBytesPerReplicate(std::uint64_t rows, int loci);

}  // namespace hapfreq
