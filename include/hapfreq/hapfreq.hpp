// hapfreq: haplotype frequencies from unphased multi-locus genotypes.
//
//   hapfreq::Genotypes g = hapfreq::Genotypes::read("cohort.vcf.gz");
//   hapfreq::Settings s = hapfreq::Settings::best();
//   s.threads = 4;
//   const hapfreq::Result r = hapfreq::estimate(g, s);
//   for (std::size_t h = 0; h < r.haplotypeCount(); ++h) use(r.alleles(h), r.frequency(h));
//
// Nothing here writes to the standard streams, installs a signal handler
// or ends the process: failures are exceptions (hapfreq/errors.hpp), and
// progress, warnings and cancellation go through the Callbacks a caller
// gives, always on the caller's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "hapfreq/errors.hpp"
#include "hapfreq/settings.hpp"
#include "hapfreq/values.hpp"

namespace hapfreq {

// The version of the library, as "0.1.0".
const char* version();
// The commit the library was built from, or "unknown".
const char* buildCommit();

// What a long call tells its caller, and how the caller stops it. Every
// function is called on the thread that made the call, never on another;
// each may be empty.
struct Callbacks {
  // One line per stage of the work ("segment 3 of 8 ...").
  std::function<void(const std::string&)> progress;
  // What a result should not pass over in silence, as the program prints
  // it after "warning: ".
  std::function<void(const std::string&)> warning;
  // Polled at least once per EM update while an estimation runs (and
  // between stages); once it returns true the call throws Cancelled and
  // keeps nothing.
  std::function<bool()> cancelled;
};

// Genotypes as a matrix in memory: for individual i, locus l and side s,
// alleles[(i * loci + l) * 2 + s], each from 1, 0 for a missing allele.
struct GenotypeMatrix {
  std::span<const int> alleles;
  int individuals = 0;
  int loci = 0;
  std::vector<std::string> locusNames;                 // empty: L1, L2, ...
  // [locus][allele - 1]; empty: the numbers are the labels. A locus with
  // labels has exactly as many alleles as labels.
  std::vector<std::vector<std::string>> alleleLabels;
  std::vector<std::string> sampleIds;                  // empty: numbered from 1
  // Alleles per locus; empty: the labels' count, or else the largest allele
  // of the locus.
  std::vector<int> alleleCounts;
};

// The genotypes of a sample, grouped into distinct genotype classes in the
// order of their first individual (every sum over the sample follows this
// order). Cheap to copy: copies share one immutable store.
class Genotypes {
 public:
  // Reads a genotype file, VCF/BCF or PLINK .ped (with its .map): the same
  // classes in the same order as the program forms them. Throws FileError,
  // InputError, UsageError (a region the file cannot serve) or
  // CapacityError; warnings go to callbacks.warning and stay in warnings().
  static Genotypes read(const std::string& path, const ReadOptions& options = {}, const Callbacks& callbacks = {});
  // From memory; an allele outside its locus's range throws InputError
  // naming the individual and locus (from 1).
  static Genotypes fromMatrix(const GenotypeMatrix& matrix);
  // Every file reading `path` may open: it, a PLINK .map, a VCF's index.
  static std::vector<std::string> filesRead(const std::string& path, const ReadOptions& options = {});

  int individuals() const;
  int loci() const;
  int alleleCount(int locus) const;              // alleles of locus l (from 0)
  const std::vector<std::string>& locusNames() const;
  // The label of allele a (from 1) of locus l, or the number as text.
  std::string alleleLabel(int locus, int allele) const;
  const std::vector<std::string>& sampleIds() const;  // empty: numbered from 1
  int classCount() const;                        // distinct genotypes kept
  InputFormat format() const;                    // Geno for a matrix
  const std::vector<std::string>& warnings() const;
  // The genotypes in the program's genotype format (empty unless
  // ReadOptions::keepGenoText).
  const std::string& genoText() const;
  // The individuals listed (from 0, each at most once), in the order given,
  // as reading a file of only them would give them: the same classes in the
  // order of their first individual. Sample ids are kept, and where the
  // input numbers its individuals they are named by their numbers in it.
  Genotypes subset(std::span<const std::size_t> individuals) const;

  struct Data;  // the library's own view

 private:
  explicit Genotypes(std::shared_ptr<const Data> data);
  std::shared_ptr<const Data> data_;
  friend const Data& dataOf(const Genotypes&);
  // A view the library forms of other genotypes (two of their loci).
  friend Genotypes genotypesOf(std::shared_ptr<const Data> data);
};

// How an estimation went, as its summary reports it.
struct RunStatistics {
  int individuals = 0;      // in the sample
  int complete = 0;         // without a missing allele
  int used = 0;             // in the estimation: complete, and partly typed ones with MissingAlleles::Use
  // Partly typed individuals left out for more phasings than the estimation
  // holds (TooManyMissing::LeaveOut); not among `used`.
  int leftOutTooManyMissing = 0;
  int genotypeClasses = 0;  // distinct genotypes used
  int loci = 0;
  int segments = 0;
  std::string ligationStrategy;  // "pairwise" or "group"
  int ligationPasses = 0;
  std::uint64_t largestStepBytes = 0;
  long emRuns = 0;
  // Every update of every EM, the final EM's included (three updates an
  // iteration, over all its starts).
  long emIterations = 0;
  long emCapped = 0;        // runs that stopped at the iteration cap
  long pairUpdates = 0;     // listed pairs times iterations
  double emSeconds = 0.0;   // added up over the runs
  int haplotypes = 0;
  double logLikelihood = 0.0;
  double ligationLogLikelihood = 0.0;  // before the final EM
  bool finalEm = false;
  int finalStarts = 0;
  // Of finalStarts, those run: fewer where an automatic count of starts
  // stopped once a round of them no longer raised the likelihood.
  int finalStartsRun = 0;
  int finalBestStart = 0;
  int finalIterations = 0;        // of the start kept
  std::uint64_t finalPairs = 0;
  std::uint64_t finalCandidates = 0;
  // With Settings::pruneLoss: the haplotypes the final EM's test dropped,
  // and the log-likelihood it had reached before (NaN without pruning).
  std::uint64_t finalPruned = 0;
  double finalLogLikelihoodBeforePruning = std::numeric_limits<double>::quiet_NaN();
  // A result of phase(): the frequencies were fixed to a table, not
  // estimated (every count of the estimation above stays 0).
  bool fixedFrequencies = false;
  std::string frequencySource;   // where the table came from (HaplotypeTable::source)
  double frequencySum = 0.0;     // of the table as given, never renormalised
  // Haplotypes of the table read that name an allele the genotypes lack,
  // left out (UnknownAlleles::Skip), and their frequency, counted in
  // frequencySum.
  int skippedHaplotypes = 0;
  double skippedFrequency = 0.0;
  int unexplained = 0;           // individuals used that no pair of the table explains
  // The log-likelihood of the individuals the table explains (logLikelihood
  // is -infinity as soon as one is unexplained).
  double explainedLogLikelihood = 0.0;
};

class Result;
struct HaplotypeTable;

// Bootstrap replicates of an estimation: the individuals resampled with
// replacement, each replicate estimated the same way, each drawn from its
// own stream of the seed.
class Bootstrap {
 public:
  int replicates() const;
  bool hasHaplotypeIntervals() const;
  // The basic 95% interval of haplotype h's frequency and the share of
  // replicates that kept it.
  Interval frequencyInterval(std::size_t h) const;
  double support(std::size_t h) const;
  bool hasLinkageIntervals() const;
  // The basic 95% intervals of D' and r² of every pair of loci, in the
  // order Result::linkage() gives the pairs.
  std::vector<std::pair<Interval, Interval>> linkageIntervals() const;

  struct Data;

 private:
  explicit Bootstrap(std::shared_ptr<const Data> data);
  std::shared_ptr<const Data> data_;
  friend class Result;
  friend const Data& dataOf(const Bootstrap&);
};

// What to keep of the bootstrap replicates.
struct BootstrapParts {
  bool haplotypes = true;  // intervals of the haplotypes' frequencies
  bool linkage = true;     // intervals of every pair's D' and r²
};

// An estimate: the haplotypes in the order of the program's report, every
// individual's surviving pairs, and how the run went. Cheap to copy.
class Result {
 public:
  std::size_t haplotypeCount() const;
  std::vector<int> alleles(std::size_t h) const;
  std::vector<std::string> alleleLabels(std::size_t h) const;
  double frequency(std::size_t h) const;
  std::vector<Haplotype> haplotypes() const;

  int individuals() const;
  // False for an individual the estimation left out.
  bool used(std::size_t individual) const;
  // Every surviving pair of individual i (from 0) in list order, each with
  // its posterior share: its probability over the individual's total, the
  // product of its haplotypes' frequencies (twice for a heterozygous pair
  // of a partly typed genotype); every share is 0 where no pair has a
  // positive probability. Empty for an individual left out, or one whose
  // pairs all lost a haplotype. A report lists those with a share above its
  // threshold.
  std::vector<HaplotypePair> pairs(std::size_t individual) const;

  double logLikelihood() const;
  const RunStatistics& statistics() const;
  const Settings& settings() const;
  const Genotypes& genotypes() const;
  // The reading's warnings, then the estimation's.
  const std::vector<std::string>& warnings() const;

  // D' and r² of every pair of loci in order (0-1, 0-2, ..., 1-2, ...).
  std::vector<LocusPairLinkage> linkage() const;
  // `replicates` bootstrap replicates, estimated with this result's
  // settings on its threads within its memory budget.
  Bootstrap bootstrap(int replicates, const BootstrapParts& parts = {}, const Callbacks& callbacks = {}) const;

  struct Data;

 private:
  explicit Result(std::shared_ptr<const Data> data);
  std::shared_ptr<const Data> data_;
  friend Result estimate(const Genotypes&, const Settings&, const Callbacks&);
  friend Result resultOf(std::shared_ptr<const Data> data);
  friend Result phase(const Genotypes&, const HaplotypeTable&, const Settings&, const Callbacks&);
  friend const Data& dataOf(const Result&);
};

// Estimates the haplotype frequencies of `genotypes`. Throws UsageError for
// settings out of range, InputError, CapacityError (before a stage that
// would not fit the memory budget is built) or Cancelled.
Result estimate(const Genotypes& genotypes, const Settings& settings = {}, const Callbacks& callbacks = {});

// Two populations of a comparison (from 0, first < second): the test on
// their individuals alone and their haplotype F_ST.
struct PopulationPair {
  std::size_t first = 0;
  std::size_t second = 0;
  double g = 0.0;
  int permutationsAtLeast = 0;  // permutations whose G reached the observed one
  double pValue = std::numeric_limits<double>::quiet_NaN();  // NaN without permutations
  double fst = std::numeric_limits<double>::quiet_NaN();
};

// Haplotype frequencies of several populations compared. Each population
// is estimated on its own and the pooled sample on all of their
// individuals, with one run's settings. The differentiation test is the
// likelihood ratio G = 2 (sum over k of lnL_k - lnL_pooled), its p-value
// (1 + k) / (B + 1) for the k of B permutations whose G reaches it: the
// population labels permuted among the individuals the pooled estimate
// uses, every population estimated again. F_ST is Hudson's, with
// haplotypes as alleles: 1 - Hw / Hb, Hw the chance that two haplotypes
// drawn without replacement from one population differ (averaged over the
// populations), Hb the chance for two from two populations (averaged over
// the pairs of them).
struct PopulationComparison {
  explicit PopulationComparison(Result pooledResult) : pooled(std::move(pooledResult)) {}

  std::vector<std::string> names;   // in the order of their first individual
  std::vector<Result> populations;  // in the order of names
  Result pooled;
  double g = 0.0;
  int permutations = 0;
  int permutationsAtLeast = 0;
  double pValue = std::numeric_limits<double>::quiet_NaN();
  double fst = std::numeric_limits<double>::quiet_NaN();
  std::vector<PopulationPair> pairs;  // (0, 1), (0, 2), ..., (1, 2), ...
};

// The name of the F_ST estimator comparePopulations computes.
constexpr const char* kFstEstimator = "Hudson";

// Compares the populations of `genotypes`: `populationOf` names each
// individual's population (empty: none, left out of every estimate).
// `permutations` (0: no test's p-value) are drawn each from its own stream
// of settings.seed and estimated side by side on settings.threads, the
// same for every thread count. Throws UsageError for a list of another
// length than the individuals, fewer than two populations or a population
// the estimation keeps nobody of, and what estimate() throws.
PopulationComparison comparePopulations(const Genotypes& genotypes, const std::vector<std::string>& populationOf,
                                        const Settings& settings = {}, int permutations = 0,
                                        const Callbacks& callbacks = {});

// Each individual's population as a tab-separated table gives it: a header,
// then the sample id (for the genotype format the individual's number from
// 1) and the population in column `column` (empty: the second). A missing
// value (empty, NA, .) is no population.
struct PopulationTable {
  std::string column;                     // the column read
  std::vector<std::string> populationOf;  // per individual; empty: none
  // A row naming no individual (with its line), and the individuals left
  // without a population, counted.
  std::vector<std::string> warnings;
};

// Throws FileError for a file that cannot be read, InputError (file and
// line) for a malformed table, a population named "pooled" (the long
// table's name for the pooled sample) or fewer than two populations, and
// UsageError for a column the table lacks.
PopulationTable readPopulations(const std::string& path, const std::string& column, const Genotypes& genotypes);
// Haplotype frequencies given rather than estimated: a table an earlier
// run wrote (--haplotypes), a registry's, or one made in memory.
struct HaplotypeTable {
  // Each haplotype's alleles, one a locus, in the numbering of the
  // genotypes it is used with (from 1), and its frequency, in the order
  // the result lists them.
  std::vector<Haplotype> haplotypes;
  std::string source = "haplotype table";  // named in messages and the summary
  // The line of each haplotype in `source`, for messages (empty: the
  // haplotypes are numbered from 1).
  std::vector<long> lines;
  // Haplotypes the reader left out for naming an allele the genotypes do
  // not have (they can explain nobody), and their frequency.
  int skipped = 0;
  double skippedFrequency = 0.0;
};

// What reading a haplotype table does with a haplotype naming an allele
// the genotypes do not have: refuse the table, or leave the haplotype out
// (a registry's table names many alleles a sample lacks). Such a haplotype
// fits nobody, and frequencies are never renormalised, so leaving it out
// changes no pair, share or log-likelihood.
enum class UnknownAlleles { Error, Skip };

// Reads a haplotype table as --haplotypes writes it: a header line, then
// one haplotype a line, tab-separated. Its columns are found by name: a
// `frequency` column and one column named as each locus of `genotypes`,
// holding the allele labels as the table writes them (the numbers of a
// genotype file, the allele names of GL and HLA input); the other columns
// of a written table (row, expected_count, ci_low, ci_high,
// bootstrap_support, haplotype) are not read. Throws FileError, or
// InputError naming the file and line: a column that is neither, a locus
// without a column, a line with another number of fields than the header,
// a frequency that is not a number from 0 to 1, an allele the genotypes do
// not have at that locus (unless `unknown` is Skip).
HaplotypeTable readHaplotypeTable(const std::string& path, const Genotypes& genotypes,
                                  UnknownAlleles unknown = UnknownAlleles::Error);

// A result with the frequencies of `table` instead of an estimate: the
// haplotypes in the table's order, and for every individual used every
// pair of two table haplotypes with positive frequencies that fits its
// genotype (a partly typed one, under MissingAlleles::Use, every pair
// consistent with its typed alleles), with its posterior share p(a)p(b),
// twice for a != b, over the individual's total. Frequencies are taken as
// given, never renormalised: the shares are the same either way, while the
// log-likelihood is that of the sample under the table as it stands (a
// table summing below 1 leaves the rest to haplotypes nobody here carries).
// An individual no pair explains gets no pair, a warning, and counts in
// RunStatistics::unexplained. Of the settings it reads missing, threads
// and maxMemory; the others only steer an estimation. Throws InputError
// (naming the table's source and line) for a haplotype of another number of
// loci than the genotypes, an allele out of its locus's range, a frequency
// that is not a number from 0 to 1, a haplotype listed twice, or
// frequencies summing above 1 + 1e-6; UsageError or Cancelled as estimate()
// does. The result's bootstrap() throws UsageError: nothing was estimated.
Result phase(const Genotypes& genotypes, const HaplotypeTable& table, const Settings& settings = {},
             const Callbacks& callbacks = {});

}  // namespace hapfreq
