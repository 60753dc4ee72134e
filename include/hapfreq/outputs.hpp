// The program's outputs, written from a result: the report, the haplotype
// and pair tables, the linkage table and the picture, each handed to a
// sink a piece at a time (a large sample is never held as one string).
// Each throws CapacityError, before writing anything, where what it holds
// would pass the result's memory budget.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hapfreq/hapfreq.hpp"

namespace hapfreq {

struct LocusHwe;  // hapfreq/locus_statistics.hpp

// Where finished text goes, a buffer at a time, in order.
using TextSink = std::function<void(std::string_view)>;

// The haplotypes with their frequencies, then every individual's pairs with
// a posterior share above `minShare`; with `top` at most that many of them,
// those of the largest shares (equal ones in list order), in list order.
void writeReport(const Result& result, const TextSink& out, double minShare = 0.1, int top = 0);

// The order of the haplotype table's lines: the report's, or by decreasing
// frequency (equal frequencies in the report's order). Either way each line
// keeps its report row number, so that the two can be joined.
enum class HaplotypeOrder { Report, Frequency };

// row, frequency, expected count, with a bootstrap its intervals and
// support, then the allele label of every locus.
void writeHaplotypeTable(const Result& result, const TextSink& out, const Bootstrap* bootstrap = nullptr,
                         HaplotypeOrder order = HaplotypeOrder::Report);

// One line per listed pair of every individual (`top` as for writeReport).
void writePairTable(const Result& result, const TextSink& out, double minShare = 0.1, int top = 0);

// D' and r² of every pair of loci, with a bootstrap (kept with its linkage
// part) their intervals.
void writeLinkageTable(const Result& result, const TextSink& out, const Bootstrap* bootstrap = nullptr);

// The most frequent haplotypes as bars and the r² between loci as a heatmap,
// as SVG.
void writePlot(const Result& result, const TextSink& out, const Bootstrap* bootstrap = nullptr);

// Every population's haplotypes, then the pooled sample's, as one long
// table: population (the pooled rows "pooled"), then the haplotype table's
// columns (its expected_count is 2 n_k f for the n_k individuals the
// population's estimate uses). `bootstraps`, when given, hold one
// bootstrap per population in order and the pooled sample's last, each
// with its haplotype intervals.
void writePopulationTable(const PopulationComparison& comparison, const TextSink& out,
                          const std::vector<Bootstrap>* bootstraps = nullptr);

// What a summary tells of the run beside the result.
struct SummaryContext {
  std::vector<std::string> commandLine;
  std::vector<std::pair<std::string, std::string>> settings;  // option name, value as used
  double wallSeconds = 0.0;
  long peakMemoryKb = 0;
  // With a comparison of populations: it, under "strata", with the table
  // and column its populations were read from.
  const PopulationComparison* populations = nullptr;
  std::string populationFile;
  std::string populationColumn;
  // Hardy–Weinberg tests of the loci to report beside the run (none: the
  // summary has no "hwe" entry).
  const std::vector<LocusHwe>* hwe = nullptr;
  // Results of analyses made on the estimate, each a name and a JSON value
  // (see scoreTestJson), written after the run's own fields.
  std::vector<std::pair<std::string, std::string>> analyses;
};

// A summary of the run as JSON: the sample, the stages, the settings, the
// warnings, the locus names and the haplotype table's leading columns
// (with the bootstrap's when there is one).
void writeSummary(const Result& result, const TextSink& out, const SummaryContext& context,
                  const Bootstrap* bootstrap = nullptr);

}  // namespace hapfreq
