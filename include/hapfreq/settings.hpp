// The knobs of an estimation, with their defaults, and how genotypes are
// read. Plain values, copied freely; Settings::validate() and
// Settings::set() check them with the messages the hapfreq program gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hapfreq {

// What becomes of an individual with a missing allele: left out, or kept
// with its typed alleles, each missing one standing for any allele of its
// locus. An individual with nothing typed is always left out.
enum class MissingAlleles { Drop, Use };

// What becomes of a partly typed individual (MissingAlleles::Use) whose
// missing alleles allow more phasings in one segment than an estimation can
// hold (at most 2^22, and what maxMemory holds): the estimation is refused
// with CapacityError naming it, or it is left out, as a sample without it
// would be estimated, with one warning naming the first such individual.
enum class TooManyMissing { Refuse, LeaveOut };

// How alleles are numbered for the estimation: as in the input, or by
// decreasing count in the data (rare alleles then share groups whatever
// the input's coding). Results always use the input's numbers.
enum class AlleleOrdering { Input, Frequency };

// The file formats hapfreq reads; Auto decides by the file's name (and,
// for HLA typings, by what the file begins with). Gl: one individual a
// line, an ID and a GL string; HlaTable: a header, then an ID and two
// cells per locus a row, cells holding HLA allele names.
enum class InputFormat { Auto, Geno, Vcf, Ped, Gl, HlaTable };

// How HLA typings (InputFormat::Gl, HlaTable) are read.
struct TypingOptions {
  // The loci, in this order (without "HLA-"); empty: those the typings
  // name, in order of first appearance. A locus not listed is ignored.
  std::vector<std::string> loci;
  // Fields kept of each name (from 1); 0: names are taken as typed.
  int resolution = 0;
  // A table of NMDP multiple-allele codes (CODE<TAB>SUBTYPES lines);
  // empty: a code is refused.
  std::string macFile;
  // An individual whose typing allows more complete genotypes over its
  // typed loci than this is left out, with a warning.
  std::uint64_t maxGenotypes = 10'000'000;
};

struct Settings {
  // Every EM of the estimation.
  int maxIterations = 20;          // the last update is made at this iteration
  double tolerance = 0.0001;       // stop once sqrt(summed squared change) <= tolerance
  double minFrequency = 0.00001;   // haplotypes survive an EM only with a frequency above this
  MissingAlleles missing = MissingAlleles::Drop;
  TooManyMissing tooManyMissing = TooManyMissing::Refuse;
  AlleleOrdering alleleOrder = AlleleOrdering::Input;
  // One EM over all loci after the last ligation, to convergence.
  bool finalEm = false;
  double finalTolerance = 1e-5;    // stop once an iteration changes the log-likelihood by at most this
  int finalMaxIterations = 2000;   // iterations at most per start
  int starts = 1;                  // starts of the final EM, all run; 0: at most a count chosen by the data's size (3 to 800)
  // Above 0 (with the final EM): after the final EM converges, every
  // haplotype without which the log-likelihood would lose less than this
  // is dropped (the loss bounded with the other frequencies held), and the
  // EM converges again on the rest, until none is; a genotype keeps its
  // heaviest pair where it would have none left. Every EM of the run then
  // prunes at min(minFrequency, 1 / 4N), half a chromosome among the 2N.
  double pruneLoss = 0.0;
  std::uint64_t seed = 1;          // every random choice (final EM starts, bootstrap streams)
  int threads = 1;                 // 0: every core; results are the same for every count
  // Bytes the estimation may hold: the genotypes, its tables and phase
  // pairs, and a fixed 16 MiB for the rest. It counts what hapfreq itself
  // holds, not the memory of a program it runs in (a Python or R session's
  // own objects are not counted). 0: 80% of the memory this process may
  // use (the machine's, or less where a cgroup or address-space limit
  // says so). A stage that would not fit throws CapacityError before it is
  // built.
  std::uint64_t maxMemory = 0;

  // The setting for studies: alleles numbered by their counts and a final
  // EM with as many starts as the data's size allows. Values set after it
  // win, as options given explicitly win over --best.
  static Settings best();
  // --best's pruneLoss: half the 95% point of the chi-square distribution
  // of one degree of freedom, so that a haplotype stays where a likelihood
  // ratio test at 5% keeps it.
  static constexpr double kBestPruneLoss = 1.920729410347062;

  // Throws UsageError, naming the option as the program spells it
  // ("--max-iter needs a whole number of at least 1, not '0'"), when a value
  // is out of its range.
  void validate() const;

  // Sets the knob the program's option `option` sets (without its dashes:
  // "max-iter", "tol", "min-freq", "missing", "too-many-missing",
  // "allele-order", "final-em", "final-tol", "final-max-iter", "starts",
  // "prune-loss", "seed", "threads", "max-memory") from its text, as the command line gives it; throws
  // UsageError for an unknown name or a value that is not one.
  void set(std::string_view option, std::string_view value);

  bool operator==(const Settings&) const = default;
};

// How a file of genotypes is read.
struct ReadOptions {
  InputFormat format = InputFormat::Auto;
  std::string region;  // VCF: CHR:START-END of an indexed file; empty: every site
  // How the reader treats an individual with a missing allele: Drop leaves
  // it out at its first missing allele (later fields of its line are not
  // read), as the program's --missing drop does; Use keeps it, so that an
  // estimation may use it or leave it out as its Settings say.
  MissingAlleles missing = MissingAlleles::Use;
  bool keepGenoText = false;  // keep the input as genotype text (Genotypes::genoText)
  int threads = 1;            // 0: every core
  std::uint64_t maxMemory = 0;  // as Settings::maxMemory, for what reading holds
  TypingOptions typing;         // HLA typings only
  // Genotype format only: the loci's names, one per locus, for every table
  // and the picture (empty: L1, L2, ...). Other formats name their own loci.
  std::vector<std::string> locusNames;

  // Throws UsageError for a region that is none (or a range in it that is
  // wrong), as the program's --region does.
  void validate() const;
};

// "geno", "vcf", "ped", "gl", "hla-table", or "by extension" for Auto.
const char* formatName(InputFormat format);

// The format `path` is read as under `options`: their format, or for Auto
// what the file's name (and for GL and HLA tables its beginning) says.
InputFormat inputFormatOf(const std::string& path, const ReadOptions& options);

// Option values read from text as the program reads them, for callers that
// take values as text: a number from 0 and below 1 (above 0 when zero is
// not allowed), and a whole number from 1 to 10^9; each throws UsageError
// naming --option.
double fractionFromText(std::string_view option, std::string_view text, bool allowZero = true);
int wholeNumberFromText(std::string_view option, std::string_view text);

}  // namespace hapfreq
