// Everything a user can set for a run of the program, with its default:
// the library's estimation settings, how the input is read, and which
// outputs are written where.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hapfreq/association.hpp"
#include "hapfreq/regression.hpp"
#include "hapfreq/hapfreq.hpp"

namespace hapfreq::cli {

struct RunOptions {
  std::string input;
  std::string output;
  Settings settings;
  InputFormat format = InputFormat::Auto;
  std::string region;  // VCF: CHR:START-END of an indexed file
  TypingOptions typing;  // GL and HLA tables only
  std::vector<std::string> locusNames;  // genotype format only
  // --missing was given: GL and HLA tables otherwise use untyped loci.
  bool missingGiven = false;
  // The options of typing given, by name, for a refusal on other input.
  std::vector<std::string> typingOptionsGiven;
  double minShare = 0.1;
  // Pairs listed per individual at most, those of the largest shares among
  // the ones above minShare; 0: every one above it.
  int top = 0;
  std::string haplotypesTsv;
  bool haplotypesByFrequency = false;  // --sort frequency
  std::string pairsTsv;
  std::string summaryJson;
  std::string genoOut;
  int bootstrap = 0;      // replicates; 0: none
  std::string ldTsv;      // linkage disequilibrium of every pair of loci
  std::string plotSvg;    // the top haplotypes and the r² between loci
  // Hardy–Weinberg tests of every locus, and linkage from each pair's own
  // two-locus estimate.
  std::string hweTsv;
  std::uint64_t hweDraws = 100000;  // Monte-Carlo draws per locus of three or more alleles
  bool ldPairwise = false;
  // The haplotype table whose frequencies are fixed instead of estimated;
  // empty: they are estimated.
  std::string frequenciesTsv;
  // A haplotype of that table naming an allele the input lacks: an error,
  // or left out.
  UnknownAlleles unknownAlleles = UnknownAlleles::Error;
  bool progress = false;
  // Populations compared: sample id -> population, the column naming it
  // (empty: the first after the ids), the long table and the test's
  // permutations.
  std::string strataFile;
  std::string strataColumn;
  std::string strataOut;
  int permutations = 0;
  // Association: a trait read from traitFile, tested on the estimate by
  // the score test (its seed and threads are the run's).
  std::string traitFile;
  TraitColumns traitColumns;
  ScoreSettings score;
  std::string assocTsv;
  std::vector<std::string> associationOptionsGiven;  // by name, for a refusal without --trait
  // The regression of the trait on the haplotypes, written to glmTsv (its
  // haplotype effect is the score test's).
  std::string glmTsv;
  RegressionSettings regression;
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
    read.locusNames = locusNames;
    return read;
  }
};

}  // namespace hapfreq::cli
