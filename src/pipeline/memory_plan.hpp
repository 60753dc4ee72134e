// What a run holds for long against its memory limit, added up in one
// place, and the budget each stage is given beside it.
//
// A stage asks its plan for a budget beside what the stage itself holds
// while it runs (`budgetBeside`) and is refused before it builds anything
// when what it needs would not fit there. What the plan holds grows with
// the run, and each phase of it starts from the same sums:
//
//   reading     the fixed allowance (reading counts its text and tables
//               itself, as they come);
//   preparing   the text kept for --geno-out and the genotypes as read,
//               beside which the partly typed are left out and the alleles
//               renumbered (`forPreparing`);
//   estimating  what the caller holds beside the genotypes it hands over
//               (the text kept, the reduced or renumbered copy and the
//               numbering: EstimationOptions::memoryHeld) and those
//               genotypes (`forEstimation`); the estimation adds its own
//               copy of the class counts, and its stages the slices and
//               blocks they hold;
//   after it    the same and the final block (`forResult`): the bootstrap
//               adds what it keeps for the outputs, each writer what it
//               holds besides.
//
// A bootstrap replicate is an estimation of its own, in a share of what
// the run leaves (`limitForShare`).
#pragma once

#include <cstdint>

#include "base/sizes.hpp"
#include "estimation/memory_costs.hpp"
#include "model/genotype_data.hpp"
#include "model/haplotype.hpp"
#include "pipeline/resources.hpp"

namespace hapfreq {

class MemoryPlan {
 public:
  // A run that may use `limit` bytes (0: no limit) and holds the fixed
  // allowance so far.
  explicit MemoryPlan(std::uint64_t limit) : limit_(limit) {}

  // Before the estimation: the text kept of the input and the genotypes as
  // read.
  static MemoryPlan forPreparing(std::uint64_t limit, std::uint64_t textKept, const GenotypeData& asRead) {
    return MemoryPlan(limit).hold(textKept).holdGenotypes(asRead);
  }

  // An estimation of `data`, whose caller holds `callerHeld` bytes beside
  // them.
  static MemoryPlan forEstimation(std::uint64_t limit, std::uint64_t callerHeld, const GenotypeData& data) {
    return MemoryPlan(limit).hold(callerHeld).holdGenotypes(data);
  }

  // After the estimation of `data`: its final block too.
  static MemoryPlan forResult(std::uint64_t limit, std::uint64_t callerHeld, const GenotypeData& data,
                              const Block& finalBlock) {
    return forEstimation(limit, callerHeld, data).holdBlock(finalBlock);
  }

  // The limit of an estimation run in `share` bytes of what a plan leaves:
  // the estimation's own plan counts the fixed allowance again, so its
  // limit carries it.
  static std::uint64_t limitForShare(std::uint64_t share) { return kFixedAllowance + share; }

  // Something held from now until the run ends.
  MemoryPlan& hold(std::uint64_t bytes) {
    held_ += bytes;
    return *this;
  }
  MemoryPlan& holdGenotypes(const GenotypeData& data) { return hold(bytesOfGenotypes(data)); }
  MemoryPlan& holdBlock(const Block& block) { return hold(bytesOfBlock(block)); }

  std::uint64_t limit() const { return limit_; }
  std::uint64_t held() const { return held_; }

  // The budget of a stage that holds nothing more while it runs, and of
  // one that holds `bytes` more (its slices, the blocks made so far).
  MemoryBudget budget() const { return {limit_, held_}; }
  MemoryBudget budgetBeside(std::uint64_t bytes) const { return budget().beside(bytes); }

 private:
  std::uint64_t limit_ = 0;
  std::uint64_t held_ = kFixedAllowance;
};

}  // namespace hapfreq
