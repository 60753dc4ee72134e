#include "pipeline/run.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/errors.hpp"
#include "base/sizes.hpp"
#include "base/thread_pool.hpp"
#include "base/version.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/posterior_shares.hpp"
#include "io/input.hpp"
#include "io/output_files.hpp"
#include "io/plot.hpp"
#include "io/report.hpp"
#include "io/summary.hpp"
#include "io/tables.hpp"
#include "model/allele_order.hpp"
#include "pipeline/bootstrap.hpp"
#include "pipeline/estimate.hpp"
#include "pipeline/resources.hpp"

namespace hapfreq {

namespace {

// The option an output path came from, for messages.
std::string optionOf(const RunOptions& options, const std::string* path) {
  if (path == &options.haplotypesTsv) return "haplotypes";
  if (path == &options.pairsTsv) return "pairs";
  if (path == &options.summaryJson) return "summary";
  if (path == &options.ldTsv) return "ld";
  if (path == &options.plotSvg) return "plot";
  return "geno-out";
}

// Every output must differ from every file the run reads and from each
// other, and must be writable, all before anything is read.
void checkOutputPaths(const RunOptions& options, const std::vector<std::string>& inputs) {
  std::vector<std::string> outputs{options.output};
  for (const std::string* p : {&options.haplotypesTsv, &options.pairsTsv, &options.summaryJson, &options.genoOut,
                               &options.ldTsv, &options.plotSvg}) {
    if (p->empty()) continue;
    if (isStandardStream(*p)) throw UsageError("only the report (OUTPUT) can go to standard output, not --" + optionOf(options, p));
    outputs.push_back(*p);
  }
  // "-" is compared by the file behind the stream: a report sent to
  // standard output opened on the input would overwrite it.
  const auto shown = [](const std::string& path, const char* stream) {
    return isStandardStream(path) ? "'-' (" + std::string(stream) + ")" : "'" + path + "'";
  };
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    for (const std::string& input : inputs) {
      if (outputIsInput(outputs[i], input)) {
        throw UsageError("the output " + shown(outputs[i], "standard output") + " is the input file " +
                         shown(input, "standard input") + "; it would be overwritten");
      }
    }
    // Several outputs may go to one device (/dev/null): each is written
    // there whole, one after the other.
    for (std::size_t j = 0; j < i && !writtenInPlace(outputs[i]); ++j) {
      if (sameOutput(outputs[i], outputs[j])) {
        throw UsageError(shown(outputs[j], "standard output") + " and '" + outputs[i] + "' name one file for two outputs");
      }
    }
  }
  for (const std::string& output : outputs) checkDestination(output);
}

// More than half of the sample left out for missing alleles: the estimate
// then describes a minority picked by having complete calls (or nobody),
// which a long region or many samples make common under --missing drop.
// Half or fewer is an ordinary dataset's share and stays silent.
std::optional<std::string> exclusionWarning(const GenotypeData& data, MissingAlleles missing) {
  const int excluded = data.nSample - data.totalCount;
  if (2 * excluded <= data.nSample) return std::nullopt;
  const std::string share = std::to_string(excluded) + " of " + std::to_string(data.nSample) + " individuals";
  const std::string rest = data.totalCount == 0 ? "the report lists no haplotype"
                                                : "the estimate rests on the other " + std::to_string(data.totalCount);
  if (missing == MissingAlleles::Use) return share + " have no allele typed and are left out; " + rest;
  return share + " have a missing allele and are left out (--missing drop); " + rest +
         "; --missing use keeps them, each missing allele standing for any allele of its locus";
}

// What a successful run should not pass over in silence: most individuals
// left out, or an estimate that explains none, or not all, of the
// individuals it was given.
std::vector<std::string> estimateWarnings(const Estimate& result, const GenotypeData& data, MissingAlleles missing) {
  std::vector<std::string> warnings;
  if (auto excluded = exclusionWarning(data, missing)) warnings.push_back(std::move(*excluded));
  if (data.totalCount == 0) return warnings;
  // With --missing use the estimation also takes partly typed individuals.
  const std::string who = data.completeCount == data.totalCount ? " complete individuals" : " individuals used";
  if (result.block.table.rowCount() == 0) {
    warnings.push_back("no haplotype survived the estimation of " + std::to_string(data.totalCount) + who +
                       "; the report lists none (too many loci for so few individuals, or "
                       "--min-freq too high?)");
    return warnings;
  }
  int unexplained = 0;
  for (int c = 0; c < data.nClass(); ++c) {
    if (result.block.lists[static_cast<std::size_t>(c)].empty()) unexplained += data.classCount[c];
  }
  if (unexplained > 0) {
    warnings.push_back(std::to_string(unexplained) + " of " + std::to_string(data.totalCount) + who +
                       " have no haplotype pair left in the final table; the report lists "
                       "no pair for them");
  }
  return warnings;
}

// Equal counts keep the order of the labels (bytewise), or of the numbers
// where the numbers are the labels.
AlleleOrder alleleOrderOf(const RunOptions& options, const LoadedInput& input) {
  if (options.alleleOrder == AlleleOrdering::Input) return AlleleOrder();
  const auto before = [&input](int locus, int a, int b) {
    if (input.alleleLabels.empty()) return a < b;
    const std::vector<std::string>& labels = input.alleleLabels[static_cast<std::size_t>(locus)];
    return labels[static_cast<std::size_t>(a) - 1] < labels[static_cast<std::size_t>(b) - 1];
  };
  return AlleleOrder::byCount(input.data.classes, input.data.classCount, input.data.nAllele, before);
}

// Numbering alleles by their counts keeps the numbering and a renumbered
// copy of the genotypes beside those read, until the end of the run: both
// are counted before either is made.
std::uint64_t renumberingBytes(const RunOptions& options, const GenotypeData& data) {
  if (options.alleleOrder == AlleleOrdering::Input) return 0;
  return AlleleOrder::bytesAtMost(data.classes.size(), data.nAllele) + bytesOfGenotypes(data);
}

void checkRenumberingMemory(const RunOptions& options, const LoadedInput& input) {
  const std::uint64_t bytes = renumberingBytes(options, input.data);
  const MemoryBudget budget{options.maxMemory,
                            kFixedAllowance + input.genoText.size() + bytesOfGenotypes(input.data)};
  if (budget.allows(bytes)) return;
  throw CapacityError(overBudget("numbering the alleles of " + std::to_string(input.data.nloci) +
                                     " loci by their counts (--allele-order frequency)",
                                 bytes, 0, budget));
}

// Writing holds the share of every pair of every class, beside the final block.
void checkWritingMemory(const Estimate& result, const GenotypeData& data, const RunOptions& options) {
  const std::uint64_t bytes = PosteriorSharesByClass::bytesFor(result.block) +
                              static_cast<std::uint64_t>(result.block.table.rowCount()) *
                                  (4 * static_cast<std::uint64_t>(data.nloci) + sizeof(std::size_t));
  const MemoryBudget budget{options.maxMemory, kFixedAllowance + options.memoryHeld + bytesOfGenotypes(data) +
                                                   bytesOfBlock(result.block)};
  if (!budget.allows(bytes)) throw CapacityError(overBudget("writing the report", bytes, 0, budget));
}

// The picture is drawn beside the final block, the linkage of every pair
// of loci and the bootstrap's intervals, all held until the end.
void checkPlotMemory(const Estimate& result, const GenotypeData& data, const RunOptions& options,
                     const LinkageTable& point, const BootstrapSummary& replicates) {
  std::uint64_t kept = point.bytes();
  for (const std::vector<double>* v : {&replicates.rows.low, &replicates.rows.high, &replicates.rows.support}) {
    kept += v->capacity() * sizeof(double);
  }
  for (const LinkageTable& table : replicates.tables) kept += table.bytes();
  for (const auto* tails : {&replicates.dPrimeTails, &replicates.r2Tails}) {
    if (tails->has_value()) kept += (*tails)->bytes();
  }
  const MemoryBudget budget{options.maxMemory, kFixedAllowance + options.memoryHeld + bytesOfGenotypes(data) +
                                                   bytesOfBlock(result.block) + kept};
  const std::uint64_t bytes = bytesOfPlotWriting(data.nloci, result.block.table.rowCount());
  if (!budget.allows(bytes)) throw CapacityError(overBudget("drawing the picture", bytes, 0, budget));
}

// The heatmap's cells, each pair's r² taken as it is found and none kept;
// from the table reduced for --ld when the run made one.
HeatmapCells heatmapCells(const LinkageTable& table, int loci) {
  HeatmapCells cells(loci);
  LinkageScratch scratch;
  for (int x = 0; x < loci; ++x) {
    for (int y = x + 1; y < loci; ++y) cells.add(table.pair(x, y, scratch));
  }
  return cells;
}

long peakMemoryKb() {
  struct rusage usage {};
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

std::string render(auto write) {
  std::ostringstream out;
  write(out);
  return out.str();
}

}  // namespace

void run(const RunOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  checkOutputPaths(options, filesRead(options.inputSource()));
  std::mutex progressLock;
  // Each line with the time since the start, on stderr, only when asked.
  const ProgressSink progress = [&options, &progressLock, started](const std::string& line) {
    if (!options.progress) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8.2f s] ", seconds);
    const std::lock_guard<std::mutex> lock(progressLock);
    std::cerr << "hapfreq: " << stamp << line << "\n";
  };
  // One set of threads for the whole run: reading, estimation and writing.
  const ThreadPool threads(resolveThreadCount(options.threads));
  RunOptions budgeted = options;
  if (budgeted.maxMemory == 0) budgeted.maxMemory = defaultMemoryBudget();
  progress("reading " + options.input);
  const LoadedInput input =
      loadInput(options.inputSource(), !options.genoOut.empty(), &threads, MemoryBudget{budgeted.maxMemory, kFixedAllowance});
  const GenotypeData& data = input.data;
  for (const std::string& w : input.warnings) std::cerr << "hapfreq: warning: " << w << "\n";

  // The estimation may number alleles its own way; every output maps back.
  checkRenumberingMemory(budgeted, input);
  const AlleleOrder order = alleleOrderOf(options, input);
  GenotypeData recoded;
  if (!order.identity()) {
    recoded = data;
    order.recodeInPlace(recoded.classes);
  }
  EmStats stats;
  // The genotypes as read stay beside the renumbered copy, and so does the
  // text kept for --geno-out.
  budgeted.memoryHeld = input.genoText.size() + renumberingBytes(options, data);
  const Estimate result = estimate(order.identity() ? data : recoded, budgeted, progress, &stats, &threads);
  const KeyDecoder decoder{result.bounds, data.nAllele, order};

  const std::vector<std::string> estimated = estimateWarnings(result, data, options.missing);
  for (const std::string& w : estimated) std::cerr << "hapfreq: warning: " << w << "\n";
  std::vector<std::string> warnings = input.warnings;
  warnings.insert(warnings.end(), estimated.begin(), estimated.end());

  checkWritingMemory(result, data, budgeted);
  // --ld is written a batch of pairs at a time from the tables reduced for
  // linkage; the plot draws every pair's r² at once.
  LinkageTable point;
  if (!options.ldTsv.empty()) point = LinkageTable(result.block.table, decoder, data.nloci);
  BootstrapSummary replicates;
  if (options.bootstrap > 0) {
    progress("bootstrap: " + std::to_string(options.bootstrap) + " replicates");
    const bool rows = !options.haplotypesTsv.empty() || !options.plotSvg.empty();
    replicates = bootstrap(order.identity() ? data : recoded, budgeted, result, decoder, threads, progress, rows,
                           options.ldTsv.empty() ? nullptr : &point);
  }
  const RowIntervals* intervals = options.bootstrap > 0 ? &replicates.rows : nullptr;
  if (!options.plotSvg.empty()) checkPlotMemory(result, data, budgeted, point, replicates);
  progress("writing " + options.output);
  OutputFiles outputs;
  outputs.stage(options.output, [&](const TextSink& out) {
    writeReport(out, ReportInput{result.block, data.classOfSample, decoder, options.minShare}, &threads);
  });
  const TableLabels labels{input.locusNames, input.alleleLabels, input.sampleIds};
  if (!options.haplotypesTsv.empty()) {
    outputs.stage(options.haplotypesTsv, [&](const TextSink& out) {
      writeHaplotypeTable(out, result.block, decoder, data.totalCount, labels, intervals);
    });
  }
  if (!options.pairsTsv.empty()) {
    outputs.stage(options.pairsTsv, [&](const TextSink& out) {
      writePairTable(out, result.block, data.classOfSample, options.minShare, labels, &threads);
    });
  }
  if (!options.genoOut.empty()) {
    outputs.stage(options.genoOut, input.genoText);
  }
  if (!options.ldTsv.empty()) {
    outputs.stage(options.ldTsv, [&](const TextSink& out) {
      const bool withIntervals = options.bootstrap > 0;
      writeLinkageTable(out, linkageLines(point, withIntervals ? &replicates : nullptr, threads),
                        input.locusNames, withIntervals);
    });
  }
  if (!options.plotSvg.empty()) {
    const HeatmapCells r2 = options.ldTsv.empty()
                                ? heatmapCells(LinkageTable(result.block.table, decoder, data.nloci), data.nloci)
                                : heatmapCells(point, data.nloci);
    outputs.stage(options.plotSvg, [&](const TextSink& out) {
      writePlot(out, PlotInput{result.block.table, decoder, labels, r2, intervals});
    });
  }
  if (!options.summaryJson.empty()) {
    RunSummary summary;
    summary.version = kVersion;
    summary.commandLine = options.commandLine;
    summary.inputFormat = inputFormatName(input.format);
    summary.individuals = data.nSample;
    summary.complete = data.completeCount;
    summary.used = data.totalCount;
    summary.genotypeClasses = data.nClass();
    summary.loci = data.nloci;
    summary.segments = static_cast<int>(result.bounds.size()) - 1;
    summary.ligationStrategy = ligationStrategyName(result.strategy);
    summary.ligationPasses = result.ligationPasses;
    summary.largestStepBytes = result.largestStepBytes;
    summary.emRuns = stats.runs;
    summary.emIterations = stats.iterations;
    summary.emCapped = stats.capped;
    summary.pairUpdates = stats.pairUpdates;
    summary.emSeconds = static_cast<double>(stats.nanoseconds.load()) * 1e-9;
    summary.haplotypes = result.block.table.rowCount();
    summary.logLikelihood = logLikelihood(result.block, ClassCounts{data.classCount, data.totalCount});
    summary.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    summary.peakMemoryKb = peakMemoryKb();
    summary.warnings = warnings;
    summary.locusNames = input.locusNames;
    summary.haplotypeColumns = haplotypeTableColumns(intervals != nullptr);
    summary.settings = options.settingsShown;
    summary.ligationLogLikelihood = result.ligationLogLikelihood;
    summary.finalEm = result.finalEm;
    summary.finalStarts = result.finalEmOutcome.starts;
    summary.finalBestStart = result.finalEmOutcome.bestStart;
    summary.finalIterations = result.finalEmOutcome.iterations;
    summary.finalPairs = result.finalEmOutcome.pairs;
    summary.finalCandidates = result.finalEmOutcome.candidates;
    outputs.stage(options.summaryJson, render([&](std::ostream& out) { writeSummary(out, summary); }));
  }
  outputs.commit();
}

}  // namespace hapfreq
