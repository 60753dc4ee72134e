// Everything a user can set for a run of the program, with its default:
// the library's estimation settings, how the input is read, and which
// outputs are written where.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hapfreq/hapfreq.hpp"

namespace hapfreq::cli {

struct RunOptions {
  std::string input;
  std::string output;
  Settings settings;
  InputFormat format = InputFormat::Auto;
  std::string region;  // VCF: CHR:START-END of an indexed file
  TypingOptions typing;  // GL and HLA tables only
  // --missing was given: GL and HLA tables otherwise use untyped loci.
  bool missingGiven = false;
  // The options of typing given, by name, for a refusal on other input.
  std::vector<std::string> typingOptionsGiven;
  double minShare = 0.1;
  std::string haplotypesTsv;
  std::string pairsTsv;
  std::string summaryJson;
  std::string genoOut;
  int bootstrap = 0;      // replicates; 0: none
  std::string ldTsv;      // linkage disequilibrium of every pair of loci
  std::string plotSvg;    // the top haplotypes and the r² between loci
  bool progress = false;
  bool noSync = false;  // outputs renamed into place without fsync
  std::vector<std::string> commandLine;  // for the summary
  // Every setting by option name, as the help shows it, for the summary.
  std::vector<std::pair<std::string, std::string>> settingsShown;

  // The input is read as the estimation will take it, under one memory
  // budget and on the run's threads.
  ReadOptions readOptions() const {
    ReadOptions read;
    read.format = format;
    read.region = region;
    read.missing = settings.missing;
    read.keepGenoText = !genoOut.empty();
    read.threads = settings.threads;
    read.maxMemory = settings.maxMemory;
    read.typing = typing;
    return read;
  }
};

}  // namespace hapfreq::cli
