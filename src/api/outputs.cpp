// The program's outputs from a result, each checked against the result's
// memory budget before anything of it is written.
#include "hapfreq/outputs.hpp"

#include <algorithm>
#include <cstdio>

#include "api/access.hpp"
#include "base/sizes.hpp"
#include "base/thread_pool.hpp"
#include "estimation/posterior_shares.hpp"
#include "io/plot.hpp"
#include "io/report.hpp"
#include "io/summary.hpp"
#include <sstream>
#include "io/tables.hpp"
#include "pipeline/memory_plan.hpp"
#include "pipeline/resources.hpp"

namespace hapfreq {

namespace {

// What the run holds while it writes: the genotypes (read, and any copy),
// the final block, and what else the caller keeps of it.
MemoryBudget writingBudget(const Result::Data& r, std::uint64_t kept) { return r.memoryPlan().budgetBeside(kept); }

// Writing holds the share of every pair of every class, beside the final
// block.
void checkWritingMemory(const Result::Data& r) {
  const Block& block = r.estimate.block;
  const std::uint64_t bytes = PosteriorSharesByClass::bytesFor(block) +
                              static_cast<std::uint64_t>(block.table.rowCount()) *
                                  (4 * static_cast<std::uint64_t>(r.data().nloci) + sizeof(std::size_t));
  const MemoryBudget budget = writingBudget(r, 0);
  if (!budget.allows(bytes)) throw CapacityError(overBudget("writing the report", bytes, 0, budget));
}

// What the bootstrap keeps for the outputs until the end.
std::uint64_t bootstrapBytes(const Bootstrap* bootstrap) {
  if (bootstrap == nullptr) return 0;
  const Bootstrap::Data& b = dataOf(*bootstrap);
  std::uint64_t kept = b.point ? b.point->bytes() : 0;
  for (const std::vector<double>* v : {&b.summary.rows.low, &b.summary.rows.high, &b.summary.rows.support}) {
    kept += v->capacity() * sizeof(double);
  }
  for (const LinkageTable& table : b.summary.tables) kept += table.bytes();
  for (const auto* tails : {&b.summary.dPrimeTails, &b.summary.r2Tails}) {
    if (tails->has_value()) kept += (*tails)->bytes();
  }
  return kept;
}

// The haplotypes' intervals, which a bootstrap for the tables must have kept.
const RowIntervals* intervalsOf(const Bootstrap* bootstrap) {
  if (bootstrap == nullptr) return nullptr;
  if (!bootstrap->hasHaplotypeIntervals()) {
    throw UsageError("the bootstrap kept no intervals of the haplotypes (BootstrapParts::haplotypes)");
  }
  return &dataOf(*bootstrap).summary.rows;
}

const LinkageTable* pointOf(const Bootstrap* bootstrap) {
  if (bootstrap == nullptr || !dataOf(*bootstrap).point) return nullptr;
  return &*dataOf(*bootstrap).point;
}

// GL and HLA tables name their alleles (A*01:01): the outputs also write
// whole haplotypes in GL form.
bool namesAlleles(const LoadedInput& input) {
  return input.format == InputFormat::Gl || input.format == InputFormat::HlaTable;
}

TableLabels labelsOf(const Result::Data& r) {
  const LoadedInput& input = r.input();
  return TableLabels{input.locusNames, input.alleleLabels, input.sampleIds, namesAlleles(input)};
}

// The heatmap's cells, each pair's r² taken as it is found and none kept.
HeatmapCells heatmapCells(const LinkageTable& table, int loci) {
  HeatmapCells cells(loci);
  LinkageScratch scratch;
  for (int x = 0; x < loci; ++x) {
    for (int y = x + 1; y < loci; ++y) cells.add(table.pair(x, y, scratch));
  }
  return cells;
}

StrataSummary::Population populationSummaryOf(const std::string& name, const Result& r) {
  return {name, r.individuals(), r.statistics().used, r.statistics().haplotypes, r.logLikelihood()};
}

StrataSummary strataSummaryOf(const PopulationComparison& c, const SummaryContext& context) {
  StrataSummary s;
  s.file = context.populationFile;
  s.column = context.populationColumn;
  for (std::size_t p = 0; p < c.names.size(); ++p) s.populations.push_back(populationSummaryOf(c.names[p], c.populations[p]));
  s.pooled = populationSummaryOf("pooled", c.pooled);
  s.g = c.g;
  s.permutations = c.permutations;
  s.atLeast = c.permutationsAtLeast;
  s.pValue = c.pValue;
  s.fstEstimator = kFstEstimator;
  s.fst = c.fst;
  for (const PopulationPair& pair : c.pairs) {
    s.pairs.push_back({c.names[pair.first], c.names[pair.second], pair.g, pair.permutationsAtLeast, pair.pValue, pair.fst});
  }
  return s;
}

// One result's haplotype table with the population's name before every
// line but the header's, which the first table alone gives.
void writePrefixedTable(const Result& result, const std::string& population, const Bootstrap* bootstrap, bool header,
                        const TextSink& out) {
  std::string table;
  writeHaplotypeTable(result, [&table](std::string_view part) { table.append(part); }, bootstrap);
  TextBuffer name;
  putTsvField(name, population);
  TextBuffer text;
  std::size_t start = 0;
  bool first = true;
  while (start < table.size()) {
    const std::size_t end = table.find('\n', start);
    const std::string_view line(table.data() + start, (end == std::string::npos ? table.size() : end) - start);
    start = end == std::string::npos ? table.size() : end + 1;
    if (first && !header) {
      first = false;
      continue;
    }
    text.put(first ? std::string_view("population") : name.view());
    first = false;
    text.put('\t');
    text.put(line);
    text.put('\n');
    text.flushIfFull(out);
  }
  text.flush(out);
}

// The settings that change the estimate, as the options that give them:
// --best when its preset is in force, otherwise each of its parts.
std::string estimateSettings(const Settings& s) {
  const Settings best = Settings::best();
  std::string shown;
  const auto add = [&shown](const std::string& option) { shown += (shown.empty() ? "" : " ") + option; };
  const bool isBest = s.finalEm && s.alleleOrder == best.alleleOrder && s.pruneLoss == best.pruneLoss;
  if (isBest) {
    add("--best");
  } else {
    if (s.alleleOrder == AlleleOrdering::Frequency) add("--allele-order frequency");
    if (s.finalEm) add("--final-em");
    if (s.pruneLoss > 0.0) {
      char loss[32];
      std::snprintf(loss, sizeof loss, "%g", s.pruneLoss);
      add(std::string("--prune-loss ") + loss);
    }
  }
  if (s.missing == MissingAlleles::Use) add("--missing use");
  return shown;
}

// The picture's top line: what was read, how much of it was used, and how.
std::string plotCaption(const Result::Data& r, const Bootstrap* bootstrap) {
  const std::string& source = dataOf(r.genotypes).source;
  const std::size_t slash = source.find_last_of('/');
  std::string caption = (slash == std::string::npos ? source : source.substr(slash + 1)) + ": " +
                        std::to_string(r.statistics.used) + " of " + std::to_string(r.statistics.individuals) +
                        " individuals used, " + std::to_string(r.data().nloci) +
                        (r.data().nloci == 1 ? " locus" : " loci");
  // Fixed frequencies were estimated elsewhere, if at all: the caption
  // names their table rather than settings that steered nothing.
  std::string settings;
  if (r.statistics.fixedFrequencies) {
    const std::string& table = r.statistics.frequencySource;
    const std::size_t cut = table.find_last_of('/');
    settings = "frequencies of " + (cut == std::string::npos ? table : table.substr(cut + 1));
    if (r.settings.missing == MissingAlleles::Use) settings += " --missing use";
  } else {
    settings = estimateSettings(r.settings);
  }
  if (bootstrap != nullptr) settings += (settings.empty() ? "" : " ") + ("--bootstrap " + std::to_string(bootstrap->replicates()));
  if (!settings.empty()) caption += "; " + settings;
  return caption;
}

}  // namespace

void writePopulationTable(const PopulationComparison& comparison, const TextSink& out,
                          const std::vector<Bootstrap>* bootstraps) {
  const std::size_t count = comparison.populations.size();
  if (bootstraps != nullptr && bootstraps->size() != count + 1) {
    throw UsageError("a bootstrap for each of the " + std::to_string(count) +
                     " populations and the pooled sample is needed, not " + std::to_string(bootstraps->size()));
  }
  const auto bootstrapOf = [&](std::size_t p) { return bootstraps == nullptr ? nullptr : &(*bootstraps)[p]; };
  for (std::size_t p = 0; p < count; ++p) {
    writePrefixedTable(comparison.populations[p], comparison.names[p], bootstrapOf(p), p == 0, out);
  }
  writePrefixedTable(comparison.pooled, "pooled", bootstrapOf(count), false, out);
}

void writeReport(const Result& result, const TextSink& out, double minShare, int top) {
  const Result::Data& r = dataOf(result);
  checkWritingMemory(r);
  const ThreadPool threads(resolveThreadCount(r.settings.threads));
  const KeyDecoder decoder = r.decoder();
  writeReport(out, ReportInput{r.estimate.block, r.data().classOfSample, decoder, minShare, top}, &threads);
}

void writeHaplotypeTable(const Result& result, const TextSink& out, const Bootstrap* bootstrap, HaplotypeOrder order) {
  const Result::Data& r = dataOf(result);
  checkWritingMemory(r);
  // The rows in frequency order are held beside the block while written.
  const std::uint64_t rows = order == HaplotypeOrder::Frequency ? static_cast<std::uint64_t>(r.estimate.block.table.rowCount()) * sizeof(Row) : 0;
  if (!writingBudget(r, 0).allows(rows)) throw CapacityError(overBudget("sorting the haplotype table", rows, 0, writingBudget(r, 0)));
  writeHaplotypeTable(out, r.estimate.block, r.decoder(), r.data().totalCount, labelsOf(r), intervalsOf(bootstrap),
                      order == HaplotypeOrder::Frequency);
}

void writePairTable(const Result& result, const TextSink& out, double minShare, int top) {
  const Result::Data& r = dataOf(result);
  checkWritingMemory(r);
  const ThreadPool threads(resolveThreadCount(r.settings.threads));
  writePairTable(out, r.estimate.block, r.decoder(), r.data().classOfSample, minShare, labelsOf(r), &threads, top);
}

void writeLinkageTable(const Result& result, const TextSink& out, const Bootstrap* bootstrap) {
  const Result::Data& r = dataOf(result);
  checkWritingMemory(r);
  const ThreadPool threads(resolveThreadCount(r.settings.threads));
  const LinkageTable* point = pointOf(bootstrap);
  std::optional<LinkageTable> own;
  if (point == nullptr) point = &own.emplace(r.estimate.block.table, r.decoder(), r.data().nloci);
  const BootstrapSummary* replicates = point == pointOf(bootstrap) ? &dataOf(*bootstrap).summary : nullptr;
  writeLinkageTable(out, linkageLines(*point, replicates, threads), r.input().locusNames, replicates != nullptr);
}

void writePlot(const Result& result, const TextSink& out, const Bootstrap* bootstrap) {
  const Result::Data& r = dataOf(result);
  checkWritingMemory(r);
  const int loci = r.data().nloci;
  const LinkageTable* point = pointOf(bootstrap);
  std::optional<LinkageTable> own;
  if (point == nullptr) point = &own.emplace(r.estimate.block.table, r.decoder(), loci);
  // The picture is drawn beside the final block, the linkage of every pair
  // of loci and the bootstrap's intervals, all held until it is written.
  const MemoryBudget budget = writingBudget(r, bootstrapBytes(bootstrap) + (own ? own->bytes() : 0));
  std::uint64_t alleles = 0;
  for (const int n : r.data().nAllele) alleles += static_cast<std::uint64_t>(n);
  const std::uint64_t bytes = bytesOfPlotWriting(loci, r.estimate.block.table.rowCount(), alleles);
  if (!budget.allows(bytes)) throw CapacityError(overBudget("drawing the picture", bytes, 0, budget));
  const HeatmapCells r2 = heatmapCells(*point, loci);
  const KeyDecoder decoder = r.decoder();
  const TableLabels labels = labelsOf(r);
  writePlot(out, PlotInput{r.estimate.block.table, decoder, labels, r2, intervalsOf(bootstrap),
                           plotCaption(r, bootstrap), r.input().positions});
}

void writeSummary(const Result& result, const TextSink& out, const SummaryContext& context,
                  const Bootstrap* bootstrap) {
  const Result::Data& r = dataOf(result);
  RunSummary summary;
  summary.version = version();
  summary.commandLine = context.commandLine;
  summary.inputFormat = inputFormatName(r.input().format);
  summary.statistics = r.statistics;
  summary.settings = context.settings;
  summary.wallSeconds = context.wallSeconds;
  summary.peakMemoryKb = context.peakMemoryKb;
  summary.warnings = r.warnings;
  summary.locusNames = r.input().locusNames;
  summary.haplotypeColumns = haplotypeTableColumns(bootstrap != nullptr, namesAlleles(r.input()));
  if (namesAlleles(r.input())) summary.typing = r.input().typing;
  if (context.populations != nullptr) summary.strata = strataSummaryOf(*context.populations, context);
  if (context.hwe != nullptr) summary.hwe = *context.hwe;
  summary.analyses = context.analyses;
  if (r.settings.tooManyMissing == TooManyMissing::LeaveOut) summary.leftOutTooManyMissing = r.leftOutTooManyMissing;
  std::ostringstream text;
  writeSummary(text, summary);
  out(text.str());
}


}  // namespace hapfreq
