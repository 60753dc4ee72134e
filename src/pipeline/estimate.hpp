// The estimation of a run, where the stages meet in this order: partition
// the loci, estimate and refine each segment, choose the ligation strategy,
// ligate until one block is left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "estimation/em_engine.hpp"
#include "estimation/final_em.hpp"
#include "model/genotype_data.hpp"
#include "model/haplotype.hpp"
#include "pipeline/run_options.hpp"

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

// Receives one line per stage when progress is wanted.
using ProgressSink = std::function<void(const std::string&)>;

class ThreadPool;

// What the estimators read about the classes: their counts, and which are
// partly typed.
ClassCounts classCountsOf(const GenotypeData& data);

// Estimates haplotype frequencies from genotypes already read, counting the
// EM runs in `stats` when given, on `threads` (or threads of its own, as
// many as the options say).
Estimate estimate(const GenotypeData& data, const RunOptions& options, const ProgressSink& progress = {},
                  EmStats* stats = nullptr, const ThreadPool* threads = nullptr);

}  // namespace hapfreq
