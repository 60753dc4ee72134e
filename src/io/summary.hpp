// A machine-readable summary of a run, as JSON.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace hapfreq {

struct RunSummary {
  std::string version;
  std::vector<std::string> commandLine;
  std::string inputFormat;
  int individuals = 0;
  int complete = 0;  // without a missing allele
  int used = 0;      // in the estimation: complete, and partly typed with --missing use
  int genotypeClasses = 0;
  int loci = 0;
  int segments = 0;
  std::string ligationStrategy;
  int ligationPasses = 0;
  std::uint64_t largestStepBytes = 0;
  long emRuns = 0;
  long emIterations = 0;
  long emCapped = 0;
  long pairUpdates = 0;
  double emSeconds = 0.0;  // added up over the runs
  int haplotypes = 0;
  double logLikelihood = 0.0;  // non-finite is written as null
  std::vector<std::pair<std::string, std::string>> settings;  // option name, value as used
  bool finalEm = false;
  double ligationLogLikelihood = 0.0;
  int finalStarts = 0;
  int finalBestStart = 0;
  int finalIterations = 0;
  std::uint64_t finalPairs = 0;
  std::uint64_t finalCandidates = 0;
  double wallSeconds = 0.0;
  long peakMemoryKb = 0;
  std::vector<std::string> warnings;  // as printed on stderr, without the prefix
  std::vector<std::string> locusNames;        // in the order of the table's locus columns
  std::vector<std::string> haplotypeColumns;  // the haplotype table's columns before its loci
};

void writeSummary(std::ostream& out, const RunSummary& summary);

}  // namespace hapfreq
