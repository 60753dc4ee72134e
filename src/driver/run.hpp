// The run driver: the only place where the stages meet, in this order:
// read, partition, group alleles, estimate and refine each segment, choose
// the ligation strategy, ligate until one block is left, write the report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/genotype_reader.hpp"
#include "estimation/em_engine.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

enum class InputFormat { Auto, Geno, Vcf, Ped };

// "geno", "vcf", "ped", or "by extension" for Auto.
const char* inputFormatName(InputFormat format);

struct RunOptions {
  std::string input;
  std::string output;
  InputFormat format = InputFormat::Auto;
  std::string region;  // VCF: CHR:START-END of an indexed file
  EmSettings em;
  double minShare = 0.1;
  std::string haplotypesTsv;
  std::string pairsTsv;
  std::string summaryJson;
  std::string genoOut;
  bool progress = false;
  int threads = 1;              // 0: every core
  std::uint64_t maxMemory = 0;  // bytes for one ligation's phase pairs; 0: 80% of what the process may use
  std::vector<std::string> commandLine;  // for the summary
  // Ligation switches to groups when the first two segment tables have more
  // row pairs than this.
  double groupLigationThreshold = 4096.0;
};

enum class LigationStrategy { Pairwise, Group };

// The estimated final block of a run.
struct Estimate {
  SegmentBounds bounds;
  Block block;
  LigationStrategy strategy = LigationStrategy::Pairwise;
  int ligationPasses = 0;
  std::uint64_t largestStepBytes = 0;  // phase pairs of the largest ligation step
};

// Receives one line per stage when progress is wanted.
using ProgressSink = std::function<void(const std::string&)>;

// Estimates haplotype frequencies from genotypes already read.
Estimate estimate(const GenotypeData& data, const RunOptions& options, const ProgressSink& progress = {});

// The whole run: reads options.input, writes options.output. Throws
// FileError, InputError or CapacityError.
void run(const RunOptions& options);

}  // namespace hapfreq
