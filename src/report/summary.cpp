#include "report/summary.hpp"

#include <cmath>
#include <cstdio>

#include "report/tables.hpp"

namespace hapfreq {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string number(double v) { return std::isfinite(v) ? exactNumber(v) : "null"; }

std::string seconds(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", v);
  return buffer;
}

}  // namespace

void writeSummary(std::ostream& out, const RunSummary& s) {
  std::string command = "[";
  for (std::size_t i = 0; i < s.commandLine.size(); ++i) command += (i ? ", " : "") + quoted(s.commandLine[i]);
  command += "]";
  out << "{\n"
      << "  \"version\": " << quoted(s.version) << ",\n"
      << "  \"command_line\": " << command << ",\n"
      << "  \"input_format\": " << quoted(s.inputFormat) << ",\n"
      << "  \"individuals\": {\"total\": " << s.individuals << ", \"complete\": " << s.complete
      << ", \"excluded\": " << s.individuals - s.complete << "},\n"
      << "  \"genotype_classes\": " << s.genotypeClasses << ",\n"
      << "  \"loci\": " << s.loci << ",\n"
      << "  \"segments\": " << s.segments << ",\n"
      << "  \"ligation\": {\"strategy\": " << quoted(s.ligationStrategy) << ", \"passes\": " << s.ligationPasses
      << ", \"largest_step_bytes\": " << s.largestStepBytes << "},\n"
      << "  \"em\": {\"runs\": " << s.emRuns << ", \"iterations\": " << s.emIterations
      << ", \"runs_at_iteration_cap\": " << s.emCapped << ", \"pair_updates\": " << s.pairUpdates << "},\n"
      << "  \"haplotypes\": " << s.haplotypes << ",\n"
      << "  \"log_likelihood\": " << number(s.logLikelihood) << ",\n"
      << "  \"wall_seconds\": " << seconds(s.wallSeconds) << ",\n"
      << "  \"peak_memory_kb\": " << s.peakMemoryKb << "\n"
      << "}\n";
}

}  // namespace hapfreq
