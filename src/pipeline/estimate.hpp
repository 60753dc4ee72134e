// The estimation of a run, where the stages meet in this order: partition
// the loci, estimate and refine each segment, choose the ligation strategy,
// ligate until one block is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hapfreq/errors.hpp"
#include "hapfreq/settings.hpp"

#include "estimation/em_engine.hpp"
#include "estimation/final_em.hpp"
#include "model/genotype_data.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

enum class LigationStrategy { Pairwise, Group };

// "pairwise" or "group".
const char* ligationStrategyName(LigationStrategy strategy);

// The estimated final block of a run.
struct Estimate {
  SegmentBounds bounds;
  Block block;
  LigationStrategy strategy = LigationStrategy::Pairwise;
  int ligationPasses = 0;
  std::uint64_t largestStepBytes = 0;  // phase pairs of the largest ligation step
  double ligationLogLikelihood = 0.0;  // of the ligation's block, before any final EM
  bool finalEm = false;
  FinalEmOutcome finalEmOutcome;       // block moved out to `block`
};

class RunControl;

// What the estimation reads of a run's settings, in its stages' terms.
struct EstimationOptions {
  EmSettings em;
  bool finalEm = false;
  FinalEmSettings finalSettings;
  int threads = 1;               // for a call without threads of its own
  std::uint64_t maxMemory = 0;   // bytes the run may hold; 0: no limit
  // Memory the caller holds besides the genotypes it hands over (a copy of
  // them in another allele order, the text kept of them), counted against
  // maxMemory.
  std::uint64_t memoryHeld = 0;
  std::string source;            // where the genotypes come from, for messages
  const RunControl* control = nullptr;  // asked between stages and EM updates whether to go on
};

// The estimation's options from the library's settings; `maxMemory` is the
// budget resolved (0 in the settings means a share of the machine's).
EstimationOptions estimationOptionsOf(const Settings& settings, std::uint64_t maxMemory, std::string source);

// Receives one line per stage when progress is wanted.
using ProgressSink = std::function<void(const std::string&)>;

class ThreadPool;

// What the estimators read about the classes: their counts, and which are
// partly typed.
ClassCounts classCountsOf(const GenotypeData& data);

// A stage refused for the pairs one partly typed genotype class brings:
// what() is the refusal, `reason` the same without its advice, naming the
// class's first individual.
class MissingAllelesCapacityError : public CapacityError {
 public:
  MissingAllelesCapacityError(const std::string& reason, const std::string& advice, std::size_t genotypeClass)
      : CapacityError(reason + advice), reason_(reason), class_(genotypeClass) {}
  const std::string& reason() const noexcept { return reason_; }
  std::size_t genotypeClass() const noexcept { return class_; }

 private:
  std::string reason_;
  std::size_t class_;
};

// The classes estimate() would refuse up front for their missing alleles
// (more phasings in one segment than it holds under `maxMemory`), in
// order, and the reason for the first (it names its first individual).
struct MissingRefusals {
  std::vector<std::size_t> classes;
  std::string first;
  std::size_t firstIndividual = SIZE_MAX;  // from 1
};
MissingRefusals refusedForMissing(const GenotypeData& data, std::uint64_t maxMemory);

// Estimates haplotype frequencies from genotypes already read, counting the
// EM runs in `stats` when given, on `threads` (or threads of its own, as
// many as the options say).
Estimate estimate(const GenotypeData& data, const EstimationOptions& options, const ProgressSink& progress = {},
                  EmStats* stats = nullptr, const ThreadPool* threads = nullptr);

}  // namespace hapfreq
