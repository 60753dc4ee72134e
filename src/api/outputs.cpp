// The program's outputs from a result, each checked against the result's
// memory budget before anything of it is written.
#include "hapfreq/outputs.hpp"

#include <algorithm>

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


}  // namespace

void writeReport(const Result& result, const TextSink& out, double minShare, int top) {
  const Result::Data& r = dataOf(result);
  checkWritingMemory(r);
  const ThreadPool threads(resolveThreadCount(r.settings.threads));
  const KeyDecoder decoder = r.decoder();
  writeReport(out, ReportInput{r.estimate.block, r.data().classOfSample, decoder, minShare, top}, &threads);
}

void writeHaplotypeTable(const Result& result, const TextSink& out, const Bootstrap* bootstrap) {
  const Result::Data& r = dataOf(result);
  checkWritingMemory(r);
  writeHaplotypeTable(out, r.estimate.block, r.decoder(), r.data().totalCount, labelsOf(r), intervalsOf(bootstrap));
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
  const std::uint64_t bytes = bytesOfPlotWriting(loci, r.estimate.block.table.rowCount());
  if (!budget.allows(bytes)) throw CapacityError(overBudget("drawing the picture", bytes, 0, budget));
  const HeatmapCells r2 = heatmapCells(*point, loci);
  const KeyDecoder decoder = r.decoder();
  const TableLabels labels = labelsOf(r);
  writePlot(out, PlotInput{r.estimate.block.table, decoder, labels, r2, intervalsOf(bootstrap)});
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
  summary.analyses = context.analyses;
  std::ostringstream text;
  writeSummary(text, summary);
  out(text.str());
}


}  // namespace hapfreq
