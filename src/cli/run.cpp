#include "run.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>

#include "output_files.hpp"
#include "hapfreq/locus_statistics.hpp"
#include "hapfreq/outputs.hpp"

namespace hapfreq::cli {

namespace {

// The files a run may write besides the report, in the order their paths
// are checked; each is written from the result (and the bootstrap, when
// one was asked for).
struct OutputKind {
  const char* option;
  std::string RunOptions::*path;
};
constexpr OutputKind kOutputKinds[] = {
    {"haplotypes", &RunOptions::haplotypesTsv}, {"pairs", &RunOptions::pairsTsv}, {"summary", &RunOptions::summaryJson},
    {"geno-out", &RunOptions::genoOut},         {"ld", &RunOptions::ldTsv},       {"plot", &RunOptions::plotSvg},
    {"strata-out", &RunOptions::strataOut},
    {"hwe", &RunOptions::hweTsv},
};

// Every output must differ from every file the run reads and from each
// other, and must be writable, all before anything is read.
void checkOutputPaths(const RunOptions& options, const std::vector<std::string>& inputs) {
  std::vector<std::string> outputs{options.output};
  for (const OutputKind& kind : kOutputKinds) {
    const std::string& path = options.*kind.path;
    if (path.empty()) continue;
    if (isStandardStream(path)) {
      throw UsageError(std::string("only the report (OUTPUT) can go to standard output, not --") + kind.option);
    }
    outputs.push_back(path);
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

long peakMemoryKb() {
  struct rusage usage {};
  return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

// Lines on stderr, each with the time since the start when progress was
// asked for.
class Messages {
 public:
  Messages(bool progress, std::chrono::steady_clock::time_point started) : progress_(progress), started_(started) {}

  void progress(const std::string& line) const {
    if (!progress_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8.2f s] ", seconds);
    std::cerr << "hapfreq: " << stamp << line << "\n";
  }
  static void warning(const std::string& line) { std::cerr << "hapfreq: warning: " << line << "\n"; }

  Callbacks callbacks() const {
    Callbacks c;
    if (progress_) c.progress = [this](const std::string& line) { progress(line); };
    c.warning = [](const std::string& line) { warning(line); };
    return c;
  }

 private:
  bool progress_;
  std::chrono::steady_clock::time_point started_;
};

bool readsTypings(InputFormat format) { return format == InputFormat::Gl || format == InputFormat::HlaTable; }

// The options as this input takes them. In GL and HLA tables an untyped
// locus is the rule (registries type some loci only), so its individuals
// are kept with the locus standing for any allele unless --missing says
// otherwise; the options of typings mean nothing to other input.
RunOptions resolvedFor(const RunOptions& options, InputFormat format) {
  RunOptions resolved = options;
  if (!readsTypings(format)) {
    if (!options.typingOptionsGiven.empty()) {
      throw UsageError("--" + options.typingOptionsGiven.front() + " works on GL and HLA-table input only");
    }
    return resolved;
  }
  // An allele list or alternative genotypes have no genotype-text form, so
  // no conversion is written rather than an empty or partial one.
  if (!options.genoOut.empty()) throw UsageError("--geno-out converts genotype, VCF and PLINK input only, not HLA typings");
  if (!options.missingGiven) {
    resolved.settings.missing = MissingAlleles::Use;
    for (auto& [name, value] : resolved.settingsShown) {
      if (name == "missing") value = "use";
    }
  }
  return resolved;
}

// The populations compared, with what the long table needs of them.
struct Populations {
  PopulationTable assignment;
  std::optional<PopulationComparison> comparison;
  std::vector<Bootstrap> bootstraps;  // each population's, then the pooled sample's
};

Populations comparedPopulations(const RunOptions& options, PopulationTable table, const Genotypes& genotypes,
                                const Callbacks& callbacks) {
  Populations out;
  out.assignment = std::move(table);
  out.comparison.emplace(
      comparePopulations(genotypes, out.assignment.populationOf, options.settings, options.permutations, callbacks));
  const PopulationComparison& c = *out.comparison;
  for (std::size_t p = 0; p < c.populations.size(); ++p) {
    for (const std::string& w : c.populations[p].warnings()) Messages::warning("population '" + c.names[p] + "': " + w);
  }
  if (options.bootstrap > 0 && !options.strataOut.empty()) {
    BootstrapParts parts;
    parts.linkage = false;
    for (const Result& r : c.populations) out.bootstraps.push_back(r.bootstrap(options.bootstrap, parts, callbacks));
    out.bootstraps.push_back(c.pooled.bootstrap(options.bootstrap, parts, callbacks));
  }
  return out;
}

}  // namespace

// Options that mean nothing without another, refused before anything is read.
void checkOptionPairs(const RunOptions& options) {
  if (options.ldPairwise && options.ldTsv.empty()) throw UsageError("--ld-pairwise needs --ld FILE.tsv");
  // The replicates' intervals are those of the estimate over all loci, not
  // of the pairs' own estimates.
  if (options.ldPairwise && options.bootstrap > 0) {
    throw UsageError("--ld-pairwise gives no bootstrap intervals; leave out --bootstrap or --ld-pairwise");
  }
}

void run(const RunOptions& given) {
  const auto started = std::chrono::steady_clock::now();
  checkOptionPairs(given);
  const RunOptions options = resolvedFor(given, inputFormatOf(given.input, given.readOptions()));
  ReadOptions reading = options.readOptions();
  // The loci's own tests and the pairs' own estimates count every
  // individual typed where they look, so the partly typed are read even
  // under --missing drop; the estimation over all loci still leaves them
  // out, as its settings say.
  if (!options.hweTsv.empty() || options.ldPairwise) reading.missing = MissingAlleles::Use;
  std::vector<std::string> inputs = Genotypes::filesRead(options.input, reading);
  if (!options.typing.macFile.empty()) inputs.push_back(options.typing.macFile);
  if (!options.strataFile.empty()) inputs.push_back(options.strataFile);
  if (!options.frequenciesTsv.empty()) inputs.push_back(options.frequenciesTsv);
  checkOutputPaths(options, inputs);

  const Messages messages(options.progress, started);
  const Callbacks callbacks = messages.callbacks();
  messages.progress("reading " + options.input);
  const Genotypes genotypes = Genotypes::read(options.input, reading, callbacks);
  // The populations are read before any estimation, so that a wrong table
  // ends the run at once.
  std::optional<PopulationTable> strataTable;
  if (!options.strataFile.empty()) {
    strataTable = readPopulations(options.strataFile, options.strataColumn, genotypes);
    for (const std::string& w : strataTable->warnings) Messages::warning(w);
  }
  // The pairs' own estimates come first, each gone before the next, so
  // that none runs beside the estimate over all loci within the budget.
  std::optional<std::vector<LocusPairLinkage>> pairwise;
  if (options.ldPairwise) pairwise = pairwiseLinkage(genotypes, options.settings, callbacks);
  const Result result = options.frequenciesTsv.empty()
                            ? estimate(genotypes, options.settings, callbacks)
                            : phase(genotypes, readHaplotypeTable(options.frequenciesTsv, genotypes, options.unknownAlleles),
                                    options.settings,
                                    callbacks);

  // --ld and the picture take the replicates' linkage, the tables and the
  // picture their haplotype intervals.
  std::optional<Bootstrap> replicates;
  if (options.bootstrap > 0) {
    BootstrapParts parts;
    parts.haplotypes = !options.haplotypesTsv.empty() || !options.plotSvg.empty();
    parts.linkage = !options.ldTsv.empty();
    replicates = result.bootstrap(options.bootstrap, parts, callbacks);
  }
  const Bootstrap* bootstrap = replicates ? &*replicates : nullptr;
  std::optional<Populations> populations;
  if (strataTable) populations = comparedPopulations(options, std::move(*strataTable), genotypes, callbacks);

  std::optional<std::vector<LocusHwe>> hwe;
  if (!options.hweTsv.empty()) {
    messages.progress("Hardy-Weinberg tests");
    HweOptions hweOptions;
    hweOptions.draws = options.hweDraws;
    hweOptions.seed = options.settings.seed;
    hweOptions.threads = options.settings.threads;
    hwe = hardyWeinberg(genotypes, hweOptions);
  }

  messages.progress("writing " + options.output);
  OutputFiles outputs;
  outputs.stage(options.output, [&](const TextSink& out) { writeReport(result, out, options.minShare, options.top); });
  for (const OutputKind& kind : kOutputKinds) {
    const std::string& path = options.*kind.path;
    // The summary comes last, with the time the whole run took.
    if (path.empty() || kind.path == &RunOptions::summaryJson) continue;
    outputs.stage(path, [&](const TextSink& out) {
      if (kind.path == &RunOptions::haplotypesTsv) writeHaplotypeTable(result, out, bootstrap);
      if (kind.path == &RunOptions::pairsTsv) writePairTable(result, out, options.minShare, options.top);
      if (kind.path == &RunOptions::genoOut) out(genotypes.genoText());
      if (kind.path == &RunOptions::ldTsv && pairwise) writeLinkageTable(genotypes, *pairwise, out);
      if (kind.path == &RunOptions::ldTsv && !pairwise) writeLinkageTable(result, out, bootstrap);
      if (kind.path == &RunOptions::hweTsv) writeHweTable(genotypes, *hwe, out);
      if (kind.path == &RunOptions::plotSvg) writePlot(result, out, bootstrap);
      if (kind.path == &RunOptions::strataOut) {
        writePopulationTable(*populations->comparison, out,
                             populations->bootstraps.empty() ? nullptr : &populations->bootstraps);
      }
    });
  }
  if (!options.summaryJson.empty()) {
    SummaryContext context;
    context.commandLine = options.commandLine;
    context.settings = options.settingsShown;
    context.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    context.peakMemoryKb = peakMemoryKb();
    if (populations) {
      context.populations = &*populations->comparison;
      context.populationFile = options.strataFile;
      context.populationColumn = populations->assignment.column;
    }
    if (hwe) context.hwe = &*hwe;
    outputs.stage(options.summaryJson, [&](const TextSink& out) { writeSummary(result, out, context, bootstrap); });
  }
  outputs.commit();
}

}  // namespace hapfreq::cli
