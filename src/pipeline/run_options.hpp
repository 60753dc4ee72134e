// Everything a user can set for a run, with its default: plain values that
// the command line fills in and the run reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "estimation/em_settings.hpp"
#include "io/input_format.hpp"

namespace hapfreq {

// How alleles are numbered for the estimation: as in the input, or by
// decreasing count in the data.
enum class AlleleOrdering { Input, Frequency };

struct RunOptions {
  std::string input;
  std::string output;
  InputFormat format = InputFormat::Auto;
  MissingAlleles missing = MissingAlleles::Drop;
  std::string region;  // VCF: CHR:START-END of an indexed file
  EmSettings em;
  AlleleOrdering alleleOrder = AlleleOrdering::Input;
  bool finalEm = false;
  FinalEmSettings finalSettings;  // it prunes at em.minFrequency, as every EM of the run
  double minShare = 0.1;
  std::string haplotypesTsv;
  std::string pairsTsv;
  std::string summaryJson;
  std::string genoOut;
  int bootstrap = 0;      // replicates; 0: none
  std::string ldTsv;      // linkage disequilibrium of every pair of loci
  std::string plotSvg;    // the top haplotypes and the r² between loci
  bool progress = false;
  int threads = 1;              // 0: every core
  // Bytes the whole run may hold; 0: 80% of what the process may use (the
  // estimation itself takes 0 as no limit).
  std::uint64_t maxMemory = 0;
  // Memory the caller holds besides the genotypes it hands to the estimation
  // (a copy of them in another allele order), counted against maxMemory.
  std::uint64_t memoryHeld = 0;
  std::vector<std::string> commandLine;  // for the summary
  // Every setting by option name, as the help shows it, for the summary.
  std::vector<std::pair<std::string, std::string>> settingsShown;
  // Ligation switches to groups when the first two segment tables have more
  // row pairs than this.
  double groupLigationThreshold = 4096.0;

  InputSource inputSource() const { return {input, format, region, missing}; }
};

}  // namespace hapfreq
