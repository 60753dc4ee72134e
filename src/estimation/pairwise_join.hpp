// Pairwise ligation, first half: the phase pairs of a merged block. Every
// pair of the left block is combined with every pair of the right block in
// both orientations, or in one where either side is homozygous.
#pragma once

#include "estimation/em_engine.hpp"
#include "estimation/estimation_input.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

class ThreadPool;

// The candidate of the combination of left row i with right row j among
// the nL·nR candidates: left row major.
inline Candidate joinedCandidate(Row i, Row j, int nR) {
  return Candidate::of(static_cast<std::uint64_t>(i.value()) * static_cast<std::uint64_t>(nR) + j.value());
}

// Per class, the joined pairs as candidate positions, weighted for the EM.
// Classes are joined side by side on `parallel`'s threads when given.
ClassEntries joinPhaseLists(const ClassCounts& counts, const Block& left, const Block& right,
                            const ThreadPool* threads = nullptr);

}  // namespace hapfreq
