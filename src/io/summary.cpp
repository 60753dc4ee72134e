/*
 * Writes a run's results as one JSON object, assembled by joining text rather than through a JSON
 * library. Small helpers each return a complete nested value, and the writer streams them in a
 * fixed order. Strings are escaped on the way, and non-finite statistics become null. Sections
 * that depend on the kind of run come last, each starting with its own comma, so whatever precedes
 * them must end without one. Extra analyses arrive as finished JSON text and are inserted
 * unchanged.
 */
#include "io/summary.hpp"

#include <cmath>
#include <cstdio>

#include "io/tables.hpp"
#include "io/text_escape.hpp"

namespace hapfreq {

namespace {

// A JSON string. Paths and arguments are bytes: a byte that is not part of
// well-formed UTF-8 is written as U+FFFD, so the file is always valid JSON.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below. Comparing the unsigned value avoids that.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else if (u >= 0x80) {
      // A length of 0 marks a malformed byte. Only that one byte is replaced, so a valid character
      // right after it is still kept. A well-formed sequence is copied whole, and `i` moves past
      // all its bytes.
      const std::size_t n = utf8SequenceLength(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(s, i, n);
        i += n;
      }
      // This branch has already advanced `i`. Falling through to the shared increment would skip a
      // byte.
      continue;
    } else {
      out += c;
    }
    ++i;
  }
  return out + "\"";
}

// JSON has no notation for NaN or infinity, so both become null. Finite values keep 17 significant
// digits.
std::string number(double v) { return std::isfinite(v) ? exactNumber(v) : "null"; }

// Durations get six fixed decimals instead of full precision: 1.5 is written as 1.500000.
std::string seconds(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6f", v);
  return buffer;
}


// The "final_em" key is written in every summary, and null tells a reader that there was no such
// run. The optional sections at the end of the summary are left out instead.
std::string finalEmText(const RunStatistics& s) {
  if (!s.finalEm) return "null";
  return "{\"starts\": " + std::to_string(s.finalStarts) + ", \"best_start\": " + std::to_string(s.finalBestStart) + ", \"iterations\": " +
         std::to_string(s.finalIterations) + ", \"pairs\": " + std::to_string(s.finalPairs) +
         ", \"candidates\": " + std::to_string(s.finalCandidates) + ", \"pruned\": " + std::to_string(s.finalPruned) +
         ", \"log_likelihood_before_pruning\": " + number(s.finalLogLikelihoodBeforePruning) +
         ", \"starts_run\": " + std::to_string(s.finalStartsRun) + "}";
}

// Gives an object keyed by option name, in the order of the vector. Values are written as JSON
// strings even when they look numeric, so a value of 7 appears as "7". Repeated names are not
// merged, so callers should pass each option once.
std::string settingsText(const RunSummary& s) {
  std::string text = "{";
  for (std::size_t i = 0; i < s.settings.size(); ++i) {
    text += (i ? ", " : "") + quoted(s.settings[i].first) + ": " + quoted(s.settings[i].second);
  }
  return text + "}";
}

// Each locus's Hardy–Weinberg test, as the --hwe table has it.
std::string hweText(const std::vector<LocusHwe>& tests, const std::vector<std::string>& locusNames) {
  std::string text = "[";
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const LocusHwe& t = tests[i];
    // A test carries the index of its locus, which need not equal its position in the list. An
    // index beyond the known names gives an empty name instead of a read past the end.
    const auto l = static_cast<std::size_t>(t.locus);
    text += (i ? ", " : "");
    text += "{\"locus\": " + quoted(l < locusNames.size() ? locusNames[l] : std::string()) +
            ", \"typed\": " + std::to_string(t.typed) + ", \"alleles\": " + std::to_string(t.alleles) +
            ", \"observed_het\": " + number(t.observedHeterozygosity) +
            ", \"expected_het\": " + number(t.expectedHeterozygosity) + ", \"p_value\": " + number(t.pValue) +
            ", \"method\": " + quoted(hweMethodName(t.method)) + ", \"draws\": " + std::to_string(t.draws) + "}";
  }
  return text + "]";
}

// What reading HLA typings found: per locus, then the ambiguous
// individuals' genotype counts and those left out past the cap.
std::string typingText(const TypingSummary& t, const std::vector<std::string>& locusNames) {
  std::string text = "{\"loci\": [";
  // Here the position in the list is itself the locus index, so `loci` must be in the same order
  // as the names.
  for (std::size_t l = 0; l < t.loci.size(); ++l) {
    const TypingSummary::Locus& locus = t.loci[l];
    text += (l ? ", " : "");
    text += "{\"locus\": " + quoted(l < locusNames.size() ? locusNames[l] : std::string()) +
            ", \"alleles_seen\": " + std::to_string(locus.allelesSeen) +
            ", \"resolution\": " + (locus.resolution == 0 ? std::string("null") : std::to_string(locus.resolution)) +
            ", \"typed\": " + std::to_string(locus.typed) + ", \"ambiguous\": " + std::to_string(locus.ambiguous) +
            ", \"untyped\": " + std::to_string(locus.untyped) + "}";
  }
  return text + "], \"ambiguous_individuals\": " + std::to_string(t.ambiguousIndividuals) +
         ", \"genotypes_of_ambiguous\": {\"median\": " + std::to_string(t.medianGenotypes) +
         ", \"max\": " + std::to_string(t.maxGenotypes) + "}, \"left_out_too_ambiguous\": " +
         std::to_string(t.leftOutTooAmbiguous) + ", \"max_genotypes\": " + std::to_string(t.maxGenotypesCap) + "}";
}

// Serves the single populations and the pooled sample alike, so a field added here appears in
// both.
std::string populationText(const StrataSummary::Population& p) {
  return "{\"name\": " + quoted(p.name) + ", \"individuals\": " + std::to_string(p.individuals) +
         ", \"used\": " + std::to_string(p.used) + ", \"haplotypes\": " + std::to_string(p.haplotypes) +
         ", \"log_likelihood\": " + number(p.logLikelihood) + "}";
}

// The populations, the pooled sample, the test overall and F_ST, then each
// pair of populations.
std::string strataText(const StrataSummary& t) {
  // The number of permutations is written once, beside the overall test. Each pair gives only its
  // own count of permutations at least as large. The p-values are copied as given, not worked out
  // from these counts.
  std::string text = "{\"file\": " + quoted(t.file) + ", \"column\": " + quoted(t.column) + ", \"populations\": [";
  for (std::size_t p = 0; p < t.populations.size(); ++p) text += (p ? ", " : "") + populationText(t.populations[p]);
  text += "], \"pooled\": " + populationText(t.pooled);
  text += ", \"g\": " + number(t.g) + ", \"permutations\": " + std::to_string(t.permutations) +
          ", \"permutations_at_least\": " + std::to_string(t.atLeast) + ", \"p_value\": " + number(t.pValue) +
          ", \"fst_estimator\": " + quoted(t.fstEstimator) + ", \"fst\": " + number(t.fst) + ", \"pairs\": [";
  for (std::size_t p = 0; p < t.pairs.size(); ++p) {
    const StrataSummary::Pair& pair = t.pairs[p];
    text += (p ? ", " : "");
    text += "{\"populations\": [" + quoted(pair.first) + ", " + quoted(pair.second) + "], \"g\": " + number(pair.g) +
            ", \"permutations_at_least\": " + std::to_string(pair.atLeast) + ", \"p_value\": " + number(pair.pValue) +
            ", \"fst\": " + number(pair.fst) + "}";
  }
  return text + "]}";
}

}  // namespace

// Gives code outside this unit the same escaping, for example when it builds the JSON values of
// `analyses`.
std::string jsonQuoted(const std::string& s) { return quoted(s); }

void writeSummary(std::ostream& out, const RunSummary& s) {
  // An empty list gives "[]", so the array keys below are present even when there is nothing to
  // list.
  const auto array = [](const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + quoted(items[i]);
    return text + "]";
  };
  const std::string command = array(s.commandLine);
  const RunStatistics& r = s.statistics;
  // The excluded count is derived here: with 100 individuals and 92 used it is 8. The required
  // fields follow in one chain, whose last entry, "haplotype_columns", has no trailing comma.
  out << "{\n"
      << "  \"version\": " << quoted(s.version) << ",\n"
      << "  \"command_line\": " << command << ",\n"
      << "  \"input_format\": " << quoted(s.inputFormat) << ",\n"
      << "  \"individuals\": {\"total\": " << r.individuals << ", \"complete\": " << r.complete
      << ", \"used\": " << r.used << ", \"excluded\": " << r.individuals - r.used;
  // The "individuals" object is still open at this point, so the count becomes one of its members.
  // The brace that closes it follows in the next statement.
  if (s.leftOutTooManyMissing) out << ", \"left_out_too_many_missing\": " << *s.leftOutTooManyMissing;
  out << "},\n"
      << "  \"genotype_classes\": " << r.genotypeClasses << ",\n"
      << "  \"loci\": " << r.loci << ",\n"
      << "  \"segments\": " << r.segments << ",\n"
      << "  \"ligation\": {\"strategy\": " << quoted(r.ligationStrategy) << ", \"passes\": " << r.ligationPasses
      << ", \"largest_step_bytes\": " << r.largestStepBytes << "},\n"
      << "  \"em\": {\"runs\": " << r.emRuns << ", \"iterations\": " << r.emIterations
      << ", \"runs_at_iteration_cap\": " << r.emCapped << ", \"pair_updates\": " << r.pairUpdates
      << ", \"seconds\": " << seconds(r.emSeconds) << "},\n"
      << "  \"haplotypes\": " << r.haplotypes << ",\n"
      << "  \"log_likelihood\": " << number(r.logLikelihood) << ",\n"
      << "  \"log_likelihood_after_ligation\": " << number(r.ligationLogLikelihood) << ",\n"
      << "  \"final_em\": " << finalEmText(r) << ",\n"
      << "  \"settings\": " << settingsText(s) << ",\n"
      << "  \"wall_seconds\": " << seconds(s.wallSeconds) << ",\n"
      << "  \"peak_memory_kb\": " << s.peakMemoryKb << ",\n"
      << "  \"warnings\": " << array(s.warnings) << ",\n"
      << "  \"locus_names\": " << array(s.locusNames) << ",\n"
      << "  \"haplotype_columns\": " << array(s.haplotypeColumns);
  // Typing and Hardy–Weinberg results refer to loci by index, so both receive the summary's locus
  // names to resolve them.
  if (s.typing) out << ",\n  \"typing\": " << typingText(*s.typing, s.locusNames);
  if (s.strata) out << ",\n  \"strata\": " << strataText(*s.strata);
  if (s.hwe) out << ",\n  \"hwe\": " << hweText(*s.hwe, s.locusNames);
  // Only a run with fixed frequencies says so: an estimate's summary keeps
  // its fields as they were.
  if (r.fixedFrequencies) {
    // The haplotype count and log-likelihood repeat the top-level values, so this object can be
    // read alone. The "renormalised" entry is a constant, not a setting.
    out << ",\n  \"fixed_frequencies\": {\"file\": " << quoted(r.frequencySource)
        << ", \"haplotypes\": " << r.haplotypes << ", \"frequency_sum\": " << number(r.frequencySum)
        << ", \"renormalised\": false, \"skipped_haplotypes\": " << r.skippedHaplotypes
        << ", \"skipped_frequency\": " << number(r.skippedFrequency) << ", \"unexplained\": " << r.unexplained
        << ", \"log_likelihood\": " << number(r.logLikelihood)
        << ", \"log_likelihood_of_explained\": " << number(r.explainedLogLikelihood) << "}";
  }
  // The name is escaped but the value is written as it stands. It must be a complete JSON value,
  // and its name should differ from the keys above. An empty or unquoted text value would make the
  // whole document invalid.
  for (const auto& [name, value] : s.analyses) out << ",\n  " << quoted(name) << ": " << value;
  out << "\n}\n";
}

}  // namespace hapfreq
