// Results of frequencies given rather than estimated: a table read back
// (an earlier run's --haplotypes, a registry's), every individual's pairs
// of its haplotypes with their posterior shares, and the sample's
// log-likelihood under it. Everything downstream of an estimate (the
// report, the tables, the summary, linkage, the picture) reads such a
// result as it reads an estimate: a final block of one key entry a locus.
#include <cmath>
#include <map>
#include <numeric>

#include "api/access.hpp"
#include "api/caller_thread.hpp"
#include "api/sample_use.hpp"
#include "base/sizes.hpp"
#include "base/thread_pool.hpp"
#include "estimation/likelihood.hpp"
#include "estimation/table_pairs.hpp"
#include "io/frequency_table.hpp"
#include "io/text_source.hpp"
#include "pipeline/memory_plan.hpp"
#include "pipeline/resources.hpp"

namespace hapfreq {

namespace {

// Rounding of a table written with few digits may carry its sum a little
// past 1; more than this is a table of another kind (counts, percentages).
constexpr double kSumSlack = 1e-6;

// Points to the line of the file where the table has one for this haplotype; otherwise it gives
// the haplotype's position counted from 1, so index 2 reads as haplotype 3.
InputError tableError(const HaplotypeTable& table, std::size_t h, const std::string& what) {
  if (h < table.lines.size()) return InputError(table.source, table.lines[h], what);
  return InputError(table.source, "haplotype " + std::to_string(h + 1), what);
}

std::string placeOf(const HaplotypeTable& table, std::size_t h) {
  return h < table.lines.size() ? "line " + std::to_string(table.lines[h]) : "haplotype " + std::to_string(h + 1);
}

// The table as a final block keys it: one key entry a locus, the allele
// minus one, the rows in the table's order.
HapTable keyedTable(const HaplotypeTable& table, const GenotypeData& data, const std::vector<std::string>& locusNames) {
  const std::size_t loci = static_cast<std::size_t>(data.nloci);
  HapTable out(data.nloci);
  out.reserve(table.haplotypes.size());
  std::vector<HapIndex> key(loci);
  // Starts from the share already skipped, so skipped and kept haplotypes together must stay
  // within 1. With 0.3 skipped, kept frequencies of 0.5 and 0.3 are refused at the second, where
  // the sum reaches 1.1.
  double sum = table.skippedFrequency;
  for (std::size_t h = 0; h < table.haplotypes.size(); ++h) {
    const Haplotype& haplotype = table.haplotypes[h];
    // Checked before the loop below, which reads one allele for each locus of the genotypes.
    if (haplotype.alleles.size() != loci) {
      throw tableError(table, h, "a haplotype of " + std::to_string(haplotype.alleles.size()) +
                                     " loci; the genotypes have " + std::to_string(loci));
    }
    for (std::size_t l = 0; l < loci; ++l) {
      const int allele = haplotype.alleles[l];
      // The range also guards the key: alleles 1 to n become entries 0 to n - 1, and a missing
      // allele, 0, is refused.
      if (allele < 1 || allele > data.nAllele[l]) {
        throw tableError(table, h, "allele " + std::to_string(allele) + " of locus " + locusNames[l] +
                                       " is not one of the genotypes' alleles 1-" + std::to_string(data.nAllele[l]));
      }
      key[l] = allele - 1;
    }
    const double f = haplotype.frequency;
    // NaN compares false with both bounds, so it needs the finiteness test. A frequency of exactly
    // 0 is accepted.
    if (!std::isfinite(f) || f < 0.0 || f > 1.0) {
      throw tableError(table, h, "frequency " + std::to_string(f) + " is not a number from 0 to 1");
    }
    // Each accepted haplotype adds exactly one row and any other throws, so a row number is also
    // the haplotype's index in the table and can be given to placeOf.
    if (const Row before = out.findRow(key); !before.isNone()) {
      throw tableError(table, h, "the haplotype of " + placeOf(table, before.at()) + " again");
    }
    sum += f;
    if (sum > 1.0 + kSumSlack) {
      throw tableError(table, h, "the frequencies up to here sum to " + std::to_string(sum) + ", above 1");
    }
    out.addRow(key, f);
  }
  return out;
}

// The log-likelihood of the classes some pair explains.
double explainedLogLikelihood(const Block& block, const GenotypeData& data) {
  double total = 0.0;
  for (int c = 0; c < data.nClass(); ++c) {
    const PairSpan pairs = block.lists[static_cast<std::size_t>(c)];
    // A class without pairs has probability 0, whose logarithm would turn the whole sum into minus
    // infinity.
    if (pairs.empty()) continue;
    double probability = 0.0;
    for (const RowPair& p : pairs) {
      const double product = block.table.frequency(p.first) * block.table.frequency(p.second);
      // Two different haplotypes can be inherited in two ways, hence the doubling. With
      // frequencies 0.5 and 0.2, the mixed pair gives 2 x 0.1 = 0.2, while the first haplotype
      // paired with itself gives 0.25.
      probability += p.first == p.second ? product : 2.0 * product;
    }
    total += data.classCount[static_cast<std::size_t>(c)] * std::log(probability);
  }
  return total;
}

// Fills a result without iterating: the sample is prepared, the given table becomes the final
// block, the pairs are listed under it, and warnings and statistics are derived from those lists.
// The control may be null, so each use of it is guarded or passes the pointer on.
std::shared_ptr<Result::Data> phased(const Genotypes& genotypes, const HaplotypeTable& table, const Settings& settings,
                                     const RunControl* control) {
  const Genotypes::Data& read = dataOf(genotypes);
  PreparedSample prepared = preparedSample(genotypes, settings);
  std::shared_ptr<Result::Data> result = std::move(prepared.result);
  const GenotypeData& asRead = read.input.data;
  const bool reduce = prepared.reduced;
  // When the sample was reduced, the genotypes as read stay in memory beside the reduced ones and
  // are counted too.
  result->memoryHeld = read.input.genoText.size() + (reduce ? bytesOfGenotypes(asRead) : 0);
  const GenotypeData& used = result->data();
  if (control != nullptr) control->checkpoint();
  if (control != nullptr && control->wantsProgress()) {
    control->progress("fixed frequencies: " + std::to_string(table.haplotypes.size()) + " haplotypes of " +
                      table.source);
  }
  Estimate& fixed = result->estimate;
  fixed.bounds.resize(static_cast<std::size_t>(used.nloci) + 1);
  // Bounds run 0, 1, 2, 3 for three loci, one step a locus, matching the keys that keyedTable
  // builds.
  std::iota(fixed.bounds.begin(), fixed.bounds.end(), 0);
  fixed.block.table = keyedTable(table, used, read.input.locusNames);
  const ThreadPool threads(resolveThreadCount(settings.threads), control);
  // The lists are made beside the genotypes, what the run holds besides
  // and the table.
  const MemoryBudget listing = MemoryPlan::forEstimation(result->maxMemory, result->memoryHeld, used)
                                   .budgetBeside(bytesOfBlock(fixed.block));
  // Pairs refer to rows of the table, so the table must be complete before this call and keep its
  // row order afterwards.
  fixed.block.lists = pairsUnderTable(fixed.block.table, used, &threads, control, listing);

  int unexplained = 0;
  // Counts individuals, not classes: a class of 5 with an empty list adds 5.
  for (int c = 0; c < used.nClass(); ++c) {
    if (fixed.block.lists[static_cast<std::size_t>(c)].empty()) unexplained += used.classCount[static_cast<std::size_t>(c)];
  }
  std::vector<std::string> warnings;
  if (auto excluded = exclusionWarning(used, settings.missing)) warnings.push_back(std::move(*excluded));
  if (table.skipped > 0) {
    warnings.push_back(std::to_string(table.skipped) + " haplotypes of " + table.source + " (frequency " +
                       std::to_string(table.skippedFrequency) +
                       ") name alleles the genotypes do not have; they explain nobody and are left out");
  }
  if (unexplained > 0) {
    warnings.push_back(std::to_string(unexplained) + " of " + std::to_string(used.totalCount) +
                       " individuals used have no pair of haplotypes of " + table.source +
                       "; the report lists no pair for them");
  }
  // Only the warnings raised here are reported through the control; those from reading the
  // genotypes join them in the result below, ahead of these.
  for (const std::string& w : warnings) {
    if (control != nullptr) control->warning(w);
  }
  result->warnings = read.input.warnings;
  result->warnings.insert(result->warnings.end(), warnings.begin(), warnings.end());

  RunStatistics& s = result->statistics;
  s.individuals = used.nSample;
  // Complete individuals are counted in the genotypes as read, while the used count comes from the
  // prepared sample, so the two can differ in their basis.
  s.complete = asRead.completeCount;
  s.used = used.totalCount;
  s.genotypeClasses = used.nClass();
  s.loci = used.nloci;
  s.ligationStrategy = "none";
  s.haplotypes = fixed.block.table.rowCount();
  // An empty sample gets 0 without a call. This value covers all classes used, unlike
  // explainedLogLikelihood, which passes over classes with no pairs.
  s.logLikelihood = used.totalCount == 0 ? 0.0 : logLikelihood(fixed.block, ClassCounts{used.classCount, used.totalCount});
  s.fixedFrequencies = true;
  s.frequencySource = table.source;
  // Begins with the skipped share so that the sum describes the whole table as read: 0.1 skipped
  // and 0.85 kept give 0.95.
  s.frequencySum = table.skippedFrequency;
  for (const Haplotype& h : table.haplotypes) s.frequencySum += h.frequency;
  s.skippedHaplotypes = table.skipped;
  s.skippedFrequency = table.skippedFrequency;
  s.unexplained = unexplained;
  s.explainedLogLikelihood = explainedLogLikelihood(fixed.block, used);
  return result;
}

}  // namespace

// Translates the file's allele labels into the genotypes' allele numbers. A row with an unknown
// label either stops the reading or, under Skip, is left out of the haplotypes and only adds to
// the skipped count and frequency.
HaplotypeTable readHaplotypeTable(const std::string& path, const Genotypes& genotypes, UnknownAlleles unknown) {
  const InputText text = readInputText(path);
  const std::vector<std::string>& loci = dataOf(genotypes).input.locusNames;
  const std::vector<FrequencyTableLine> lines = parseFrequencyTable(text.view(), path, loci);
  // Each locus's labels as the genotypes name their alleles, numbers
  // included where the numbers are the labels.
  std::vector<std::map<std::string, int, std::less<>>> numberOf(loci.size());
  for (std::size_t l = 0; l < loci.size(); ++l) {
    const int locus = static_cast<int>(l);
    // Counting down lets the lowest number win if two alleles of a locus share a label, since
    // later assignments overwrite earlier ones.
    for (int a = genotypes.alleleCount(locus); a >= 1; --a) numberOf[l][genotypes.alleleLabel(locus, a)] = a;
  }
  HaplotypeTable table;
  table.source = path;
  table.haplotypes.reserve(lines.size());
  table.lines.reserve(lines.size());
  for (const FrequencyTableLine& line : lines) {
    Haplotype h;
    h.frequency = line.frequency;
    h.alleles.resize(loci.size());
    bool known = true;
    for (std::size_t l = 0; l < loci.size() && known; ++l) {
      const auto found = numberOf[l].find(line.labels[l]);
      if (found == numberOf[l].end()) {
        if (unknown == UnknownAlleles::Skip) {
          known = false;
          break;
        }
        throw InputError(path, line.line, "allele '" + line.labels[l] + "' of locus " + loci[l] +
                                              " is not among the alleles of the genotypes there "
                                              "(--unknown-alleles skip leaves such haplotypes out)");
      }
      h.alleles[l] = found->second;
    }
    if (!known) {
      ++table.skipped;
      table.skippedFrequency += line.frequency;
      // Still counted, so that a table summing above 1 is refused alike.
      if (table.skippedFrequency > 1.0 + kSumSlack) {
        throw InputError(path, line.line, "the frequencies up to here sum to above 1");
      }
      continue;
    }
    // Haplotypes and lines grow together, because tableError and placeOf use a haplotype's index
    // to find its line.
    table.haplotypes.push_back(std::move(h));
    table.lines.push_back(line.line);
  }
  return table;
}

Result phase(const Genotypes& genotypes, const HaplotypeTable& table, const Settings& settings,
             const Callbacks& callbacks) {
  // Settings are checked before any work is handed to runServedFor, which supplies the control
  // that phased uses for progress, warnings and checkpoints.
  settings.validate();
  return Result(runServedFor<std::shared_ptr<const Result::Data>>(
      callbacks, [&](const RunControl* control) { return phased(genotypes, table, settings, control); }));
}

}  // namespace hapfreq
