// A machine-readable summary of a run, as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hapfreq/hapfreq.hpp"
#include "hapfreq/locus_statistics.hpp"
#include "io/input.hpp"

namespace hapfreq {

// A comparison of populations as the summary tells it.
struct StrataSummary {
  struct Population {
    std::string name;
    int individuals = 0;
    int used = 0;
    int haplotypes = 0;
    double logLikelihood = 0.0;
  };
  struct Pair {
    std::string first, second;
    double g = 0.0;
    int atLeast = 0;
    double pValue = 0.0;
    double fst = 0.0;
  };
  std::string file, column;
  std::vector<Population> populations;
  Population pooled;
  double g = 0.0;
  int permutations = 0;
  int atLeast = 0;
  double pValue = 0.0;
  std::string fstEstimator;
  double fst = 0.0;
  std::vector<Pair> pairs;
};

struct RunSummary {
  std::string version;
  std::vector<std::string> commandLine;
  std::string inputFormat;
  RunStatistics statistics;
  std::vector<std::pair<std::string, std::string>> settings;  // option name, value as used
  double wallSeconds = 0.0;
  long peakMemoryKb = 0;
  std::vector<std::string> warnings;  // as printed on stderr, without the prefix
  std::vector<std::string> locusNames;        // in the order of the table's locus columns
  std::vector<std::string> haplotypeColumns;  // the haplotype table's columns before its loci
  // GL and HLA tables only: what reading the typings found, its loci named
  // as locusNames.
  std::optional<TypingSummary> typing;
  std::optional<StrataSummary> strata;
  // The Hardy–Weinberg tests, when they were asked for.
  std::optional<std::vector<LocusHwe>> hwe;
  std::vector<std::pair<std::string, std::string>> analyses;  // name, JSON value
  // Under --too-many-missing leave-out: the individuals it left out (a run
  // without it keeps its summary's fields as they were).
  std::optional<int> leftOutTooManyMissing;
};

void writeSummary(std::ostream& out, const RunSummary& summary);

// A JSON string of `s`, as the summary writes its strings.
std::string jsonQuoted(const std::string& s);

}  // namespace hapfreq
