#include "run.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "output_files.hpp"
#include "hapfreq/locus_statistics.hpp"
#include "hapfreq/association.hpp"
#include "hapfreq/regression.hpp"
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
    {"assoc", &RunOptions::assocTsv},         {"glm", &RunOptions::glmTsv},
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

// A progress line that counts its way through a stage ("final EM (...): 7
// of 200 starts done (3%)", "bootstrap replicate 9 done: 7 of 200 (3%)"):
// its count, its total, and what stays the same from one count to the next.
struct CountedLine {
  long done = 0;
  long total = 0;
  std::string series;
};

std::optional<CountedLine> countedLine(const std::string& line) {
  if (line.empty() || line.back() != ')') return std::nullopt;
  const std::size_t open = line.rfind('(');
  const std::size_t of = line.rfind(" of ", open);
  if (open == std::string::npos || of == std::string::npos) return std::nullopt;
  const std::size_t start = line.find_last_not_of("0123456789", of - 1);
  const std::size_t totalEnd = line.find_first_not_of("0123456789", of + 4);
  if (start == of - 1 || totalEnd == of + 4 || totalEnd > open) return std::nullopt;
  CountedLine counted;
  counted.done = std::stol(line.substr(start + 1, of - start - 1));
  counted.total = std::stol(line.substr(of + 4, totalEnd - of - 4));
  for (const char c : line.substr(0, start + 1)) {
    if (c < '0' || c > '9') counted.series += c;
  }
  return counted;
}

// Lines on stderr, each with the time since the start when progress was
// asked for. A stage's count of many (starts, replicates) is one running
// line on a terminal, rewritten in place; elsewhere (a log file) the first,
// every tenth and the last of them are written, all of them up to ten.
class Messages {
 public:
  Messages(bool progress, std::chrono::steady_clock::time_point started)
      : progress_(progress), terminal_(progress && ::isatty(STDERR_FILENO) == 1), started_(started) {}
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;
  // An error after a running line starts on a line of its own.
  ~Messages() { endRunningLine(); }

  void progress(const std::string& line) const {
    if (!progress_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8.2f s] ", seconds);
    const std::optional<CountedLine> counted = countedLine(line);
    if (counted && terminal_) {
      if (running_ && runningSeries_ != counted->series) endRunningLine();
      std::cerr << "\r\033[K" << "hapfreq: " << stamp << line << std::flush;
      running_ = counted->done < counted->total;
      runningSeries_ = counted->series;
      if (!running_) std::cerr << "\n";
      return;
    }
    endRunningLine();
    if (counted && counted->total > 10 && counted->done != 1 && counted->done % 10 != 0 && counted->done != counted->total) {
      return;
    }
    std::cerr << "hapfreq: " << stamp << line << "\n";
  }
  void warning(const std::string& line) const {
    endRunningLine();
    std::cerr << "hapfreq: warning: " << line << "\n";
  }

  Callbacks callbacks() const {
    Callbacks c;
    if (progress_) c.progress = [this](const std::string& line) { progress(line); };
    c.warning = [this](const std::string& line) { warning(line); };
    return c;
  }

 private:
  void endRunningLine() const {
    if (running_) std::cerr << "\n";
    running_ = false;
  }

  bool progress_;
  bool terminal_;
  std::chrono::steady_clock::time_point started_;
  mutable bool running_ = false;
  mutable std::string runningSeries_;
};

bool readsTypings(InputFormat format) { return format == InputFormat::Gl || format == InputFormat::HlaTable; }

// The options as this input takes them. In GL and HLA tables an untyped
// locus is the rule (registries type some loci only), so its individuals
// are kept with the locus standing for any allele unless --missing says
// otherwise; the options of typings mean nothing to other input.
RunOptions resolvedFor(const RunOptions& options, InputFormat format) {
  RunOptions resolved = options;
  if (!options.locusNames.empty() && format != InputFormat::Geno) {
    throw UsageError(std::string("--locus-names names the loci of genotype-format input only; ") + formatName(format) +
                     " input names its own loci" + (readsTypings(format) ? " (--loci selects them)" : ""));
  }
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
                                const Callbacks& callbacks, const Messages& messages) {
  Populations out;
  out.assignment = std::move(table);
  out.comparison.emplace(
      comparePopulations(genotypes, out.assignment.populationOf, options.settings, options.permutations, callbacks));
  const PopulationComparison& c = *out.comparison;
  for (std::size_t p = 0; p < c.populations.size(); ++p) {
    for (const std::string& w : c.populations[p].warnings()) messages.warning("population '" + c.names[p] + "': " + w);
  }
  if (options.bootstrap > 0 && !options.strataOut.empty()) {
    BootstrapParts parts;
    parts.linkage = false;
    for (const Result& r : c.populations) out.bootstraps.push_back(r.bootstrap(options.bootstrap, parts, callbacks));
    out.bootstraps.push_back(c.pooled.bootstrap(options.bootstrap, parts, callbacks));
  }
  return out;
}

// A name or label as one field of a tab-separated line.
std::string labelField(const std::string& label) {
  std::string field;
  for (const char c : label) {
    if (c == '\\') {
      field += "\\\\";
    } else if (c == '\t') {
      field += "\\t";
    } else if (c == '\n') {
      field += "\\n";
    } else if (c == '\r') {
      field += "\\r";
    } else {
      field += c;
    }
  }
  return field;
}

// The loci's names and allele labels after the genotypes of --geno-out,
// where the genotype format reads nothing (it stops after the last
// individual's line), a line per locus starting with '#', so that a
// converted file keeps what the numbers stand for. Genotype input without
// --locus-names has nothing to add.
std::string genoLabels(const Genotypes& genotypes, const RunOptions& options, InputFormat format) {
  if (format == InputFormat::Geno && options.locusNames.empty()) return {};
  const bool alleles = format != InputFormat::Geno;
  std::string text = "#hapfreq labels, not read as genotypes: #locus, its number, its name";
  text += alleles ? ", then its alleles' labels from allele 1\n" : "\n";
  for (int l = 0; l < genotypes.loci(); ++l) {
    text += "#locus\t" + std::to_string(l + 1) + "\t" + labelField(genotypes.locusNames()[static_cast<std::size_t>(l)]);
    for (int a = 1; alleles && a <= genotypes.alleleCount(l); ++a) text += "\t" + labelField(genotypes.alleleLabel(l, a));
    text += '\n';
  }
  return text;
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

std::string threadsNote(int asked, int cores, double load) {
  cores = std::max(cores, 1);
  const int used = asked == 0 ? cores : std::min(asked, cores);
  const int free = load < 0 ? cores : std::clamp(cores - static_cast<int>(std::lround(load)), 0, cores);
  std::string note;
  if (asked > cores) {
    note = std::to_string(asked) + " threads asked for, " + std::to_string(cores) + " cores: " + std::to_string(used) +
           " threads are used";
  }
  if (used > 1 && used > free) {
    char loadText[32];
    std::snprintf(loadText, sizeof loadText, "%.2f", load);
    note += std::string(note.empty() ? "" : "; ") + "about " + std::to_string(free) + " of " + std::to_string(cores) +
            " cores are free (load average " + loadText + "): the " + std::to_string(used) +
            " threads share busy cores, and the run takes longer than on " + std::to_string(used) + " free cores";
  }
  return note;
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
  if (!options.traitFile.empty()) inputs.push_back(options.traitFile);
  checkOutputPaths(options, inputs);

  const Messages messages(options.progress, started);
  const Callbacks callbacks = messages.callbacks();
  {
    // The load average of the last minute, as the system counts it.
    double load[1] = {-1.0};
    if (::getloadavg(load, 1) != 1) load[0] = -1.0;
    const std::string note = threadsNote(options.settings.threads,
                                         static_cast<int>(std::thread::hardware_concurrency()), load[0]);
    if (!note.empty()) messages.progress(note);
  }
  messages.progress("reading " + options.input);
  const Genotypes genotypes = Genotypes::read(options.input, reading, callbacks);
  // The populations are read before any estimation, so that a wrong table
  // ends the run at once.
  std::optional<PopulationTable> strataTable;
  if (!options.strataFile.empty()) {
    strataTable = readPopulations(options.strataFile, options.strataColumn, genotypes);
    for (const std::string& w : strataTable->warnings) messages.warning(w);
  }
  // The pairs' own estimates come first, each gone before the next, so
  // that none runs beside the estimate over all loci within the budget.
  std::optional<std::vector<LocusPairLinkage>> pairwise;
  if (options.ldPairwise) pairwise = pairwiseLinkage(genotypes, options.settings, callbacks);
  // The trait is read before the estimate, so that a bad table stops the
  // run before its longest stage.
  std::optional<Trait> trait;
  if (!options.traitFile.empty()) {
    messages.progress("reading " + options.traitFile);
    trait = readTrait(options.traitFile, options.traitColumns, genotypes);
    for (const std::string& line : trait->warnings) messages.warning(line);
  }
  const Result result = options.frequenciesTsv.empty()
                            ? estimate(genotypes, options.settings, callbacks)
                            : phase(genotypes, readHaplotypeTable(options.frequenciesTsv, genotypes, options.unknownAlleles),
                                    options.settings,
                                    callbacks);
  std::optional<ScoreTest> association;
  if (trait) {
    ScoreSettings score = options.score;
    score.seed = options.settings.seed;
    score.threads = options.settings.threads;
    messages.progress("score test of " + trait->name);
    association = scoreTest(result, *trait, score, callbacks);
  }
  std::optional<Regression> regression;
  if (trait && !options.glmTsv.empty()) {
    RegressionSettings settings = options.regression;
    settings.effect = options.score.effect;
    messages.progress("regression of " + trait->name);
    regression = regress(result, *trait, settings);
    if (!regression->converged) {
      messages.warning("the regression of " + trait->name + " did not converge in " +
                        std::to_string(regression->iterations) + " iterations");
    }
  }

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
  if (strataTable) populations = comparedPopulations(options, std::move(*strataTable), genotypes, callbacks, messages);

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
  OutputFiles outputs(options.noSync ? Durability::Unflushed : Durability::Flushed);
  outputs.stage(options.output, [&](const TextSink& out) { writeReport(result, out, options.minShare, options.top); });
  for (const OutputKind& kind : kOutputKinds) {
    const std::string& path = options.*kind.path;
    // The summary comes last, with the time the whole run took.
    if (path.empty() || kind.path == &RunOptions::summaryJson) continue;
    outputs.stage(path, [&](const TextSink& out) {
      if (kind.path == &RunOptions::haplotypesTsv) writeHaplotypeTable(result, out, bootstrap,
                                                                           options.haplotypesByFrequency ? HaplotypeOrder::Frequency : HaplotypeOrder::Report);
      if (kind.path == &RunOptions::pairsTsv) writePairTable(result, out, options.minShare, options.top);
      if (kind.path == &RunOptions::genoOut) {
        const std::string& text = genotypes.genoText();
        out(text);
        const std::string labels = genoLabels(genotypes, options, genotypes.format());
        // A genotype file may end without a newline; its last line must stay its own.
        if (!labels.empty() && !text.empty() && text.back() != '\n') out("\n");
        out(labels);
      }
      if (kind.path == &RunOptions::ldTsv && pairwise) writeLinkageTable(genotypes, *pairwise, out);
      if (kind.path == &RunOptions::ldTsv && !pairwise) writeLinkageTable(result, out, bootstrap);
      if (kind.path == &RunOptions::hweTsv) writeHweTable(genotypes, *hwe, out);
      if (kind.path == &RunOptions::plotSvg) writePlot(result, out, bootstrap);
      if (kind.path == &RunOptions::strataOut) {
        writePopulationTable(*populations->comparison, out,
                             populations->bootstraps.empty() ? nullptr : &populations->bootstraps);
      }
      if (kind.path == &RunOptions::assocTsv) writeScoreTable(result, *association, out);
      if (kind.path == &RunOptions::glmTsv) writeRegressionTable(result, *regression, out);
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
    if (association) context.analyses.emplace_back("score_test", scoreTestJson(*association, *trait));
    if (regression) context.analyses.emplace_back("regression", regressionJson(result, *regression, *trait));
    outputs.stage(options.summaryJson, [&](const TextSink& out) { writeSummary(result, out, context, bootstrap); });
  }
  outputs.commit();
}

}  // namespace hapfreq::cli
