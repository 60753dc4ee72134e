#include "run.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include "output_files.hpp"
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

}  // namespace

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
  const RunOptions options = resolvedFor(given, inputFormatOf(given.input, given.readOptions()));
  const ReadOptions reading = options.readOptions();
  std::vector<std::string> inputs = Genotypes::filesRead(options.input, reading);
  if (!options.typing.macFile.empty()) inputs.push_back(options.typing.macFile);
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
  const Result result = estimate(genotypes, options.settings, callbacks);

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

  messages.progress("writing " + options.output);
  OutputFiles outputs(options.noSync ? Durability::Unflushed : Durability::Flushed);
  outputs.stage(options.output, [&](const TextSink& out) { writeReport(result, out, options.minShare); });
  for (const OutputKind& kind : kOutputKinds) {
    const std::string& path = options.*kind.path;
    // The summary comes last, with the time the whole run took.
    if (path.empty() || kind.path == &RunOptions::summaryJson) continue;
    outputs.stage(path, [&](const TextSink& out) {
      if (kind.path == &RunOptions::haplotypesTsv) writeHaplotypeTable(result, out, bootstrap);
      if (kind.path == &RunOptions::pairsTsv) writePairTable(result, out, options.minShare);
      if (kind.path == &RunOptions::genoOut) out(genotypes.genoText());
      if (kind.path == &RunOptions::ldTsv) writeLinkageTable(result, out, bootstrap);
      if (kind.path == &RunOptions::plotSvg) writePlot(result, out, bootstrap);
    });
  }
  if (!options.summaryJson.empty()) {
    SummaryContext context;
    context.commandLine = options.commandLine;
    context.settings = options.settingsShown;
    context.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    context.peakMemoryKb = peakMemoryKb();
    outputs.stage(options.summaryJson, [&](const TextSink& out) { writeSummary(result, out, context, bootstrap); });
  }
  outputs.commit();
}

}  // namespace hapfreq::cli
