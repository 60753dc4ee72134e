// What the memory budget charges, in one place: the fixed allowance of a
// run and the bytes counted per phase pair, per candidate and per
// allocation. The per-pair charges are what the stages take as they run,
// allocator included, not only the payload of their arrays, so that a run
// that fits peaks within the budget plus a tenth and 16 MB (the peaks under
// a ladder of budgets are in bench/RESULTS.md). Each stage multiplies these
// by sizes it knows before it builds anything; MemoryPlan
// (pipeline/memory_plan.hpp) adds up what the run holds beside the stage.
#pragma once

#include <cstdint>

#include "model/index.hpp"

namespace hapfreq {

// What a run holds besides its large structures (code, stacks, small
// tables), counted once against the budget.
inline constexpr std::uint64_t kFixedAllowance = std::uint64_t{16} << 20;

// What one allocation costs beyond what it asks for: the allocator's
// header and rounding. Charged where a stage makes one array per item, as
// the genotypes cut along the segments are.
inline constexpr std::uint64_t kAllocationOverhead = 16;

// Memory one phase pair takes while an EM over it is prepared and run: its
// two candidate positions, their compact indices, the compact pair, its
// share of the per-class candidate lists and the survivors of its entries
// (48 bytes), and what the allocators keep around them, as measured on
// ligation steps (about 30 more; the charge went from 48 to 80 bytes with
// the budget of the whole process, commit fd359e0). Where some class is
// partly typed, a one-byte mark per class; at a coarse level of group
// ligation every pair of the EM keeps a one-byte factor once compiled, and
// each of a partly typed class's pairs one more while the entries are
// made: within that margin.
inline constexpr std::uint64_t kBytesPerEmPair = 80;

// What an EM on several threads takes on top, per phase pair: each term of a
// class kept for the ordered fold (at most two per pair, with its slot and
// candidate) and the threads' own sums, which are held to kBytesPerEmPair in
// all. Counted from the structures' sizes, not measured.
inline constexpr std::uint64_t kBytesPerParallelEmPair = 2 * (sizeof(double) + 2 * sizeof(std::uint32_t)) + kBytesPerEmPair;

// Memory a pair among candidates takes, from its list to its level's EM:
// all of one class, so they share the class's candidate list, and the EM
// holds little more than their entries. 44 bytes measured on a level of
// 64 million such pairs, whole process and allocator included, on one
// thread and on four alike (commit 6939a1c); a quarter more for safety.
inline constexpr std::uint64_t kBytesPerCandidatePair = 56;

// Memory a candidate pair of the final EM takes: an EM pair's charge and
// its two entries.
inline constexpr std::uint64_t kBytesPerFinalPair = kBytesPerEmPair + 2 * sizeof(Candidate);
// Memory a candidate of the final EM takes: its key, frequency and hash
// slots; and then six frequency vectors (of doubles) for each start that
// runs at the same time.
inline constexpr std::uint64_t kBytesPerFinalCandidate = 64;
inline constexpr std::uint64_t kBytesPerStartCandidate = 6 * sizeof(double);
// What a second start run beside another on the same thread adds: its own
// six vectors, and the shared update's two-lane sums and shares.
inline constexpr std::uint64_t kBytesPerSecondStartCandidate = 6 * sizeof(double) + 4 * sizeof(double);

}  // namespace hapfreq
