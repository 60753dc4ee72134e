// What the library's handles hold, for its own code: the public types keep
// their data behind one shared, immutable store each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hapfreq/hapfreq.hpp"
#include "io/input.hpp"
#include "model/allele_order.hpp"
#include "pipeline/bootstrap.hpp"
#include "pipeline/estimate.hpp"
#include "pipeline/memory_plan.hpp"
#include "stats/linkage.hpp"

namespace hapfreq {

struct Genotypes::Data {
  LoadedInput input;
  MissingAlleles readAs = MissingAlleles::Use;  // how the reader treated missing alleles
  std::string source;                           // the file read, or "genotype matrix"
};

struct Result::Data {
  Genotypes genotypes;
  Settings settings;
  std::uint64_t maxMemory = 0;  // the budget resolved
  // The genotypes the estimation ran on when they are not those read: the
  // partly typed left out, or the alleles renumbered.
  std::optional<GenotypeData> estimated;
  AlleleOrder order;
  // Partly typed individuals left out for more phasings than the
  // estimation holds (TooManyMissing::LeaveOut).
  int leftOutTooManyMissing = 0;
  Estimate estimate;
  RunStatistics statistics;
  std::vector<std::string> warnings;
  // What the run holds besides the genotypes read and the final block
  // (the text kept of the input, a renumbered or reduced copy).
  std::uint64_t memoryHeld = 0;

  explicit Data(Genotypes g) : genotypes(std::move(g)) {}
  const GenotypeData& data() const;
  KeyDecoder decoder() const { return KeyDecoder{estimate.bounds, data().nAllele, order}; }
  const LoadedInput& input() const;
  // The estimation options the result was made with.
  EstimationOptions options() const;
  // What the result holds against its budget from its estimate on.
  MemoryPlan memoryPlan() const { return MemoryPlan::forResult(maxMemory, memoryHeld, data(), estimate.block); }
};

struct Bootstrap::Data {
  BootstrapSummary summary;
  bool rowsKept = false;  // the haplotypes' intervals were asked for
  // The result's own table reduced for linkage, kept with the replicates'
  // linkage values.
  std::optional<LinkageTable> point;
};

class RunControl;
class ThreadPool;

// An estimation as estimate() makes it, told by `control` (which may be
// null) and run on `pool` when given, for callers that make many.
std::shared_ptr<Result::Data> estimated(const Genotypes& genotypes, const Settings& settings,
                                        const RunControl* control, const ThreadPool* pool);
Result resultOf(std::shared_ptr<const Result::Data> data);

const Genotypes::Data& dataOf(const Genotypes& genotypes);
Genotypes genotypesOf(std::shared_ptr<const Genotypes::Data> data);
const Result::Data& dataOf(const Result& result);
const Bootstrap::Data& dataOf(const Bootstrap& bootstrap);

}  // namespace hapfreq
