/*
 * Turns the command line into a Command and writes the help and version texts. One static table
 * holds a row for each option with two closures: one stores a value in RunOptions, the other
 * renders the current value as text. parseCommandLine applies the closures as it scans, then lays
 * the --best preset under the knobs given, checks which options may stand together, and lists the
 * settings for the summary. That order matters, because the later steps read what the scan
 * recorded. helpText walks the same table with default-built options. Wrong usage leaves by a
 * thrown UsageError.
 */
#include "options.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>

#include "hapfreq/outputs.hpp"

namespace hapfreq::cli {

namespace {

// A row of the option table. The strings are bare pointers that the row does not own, so they must
// outlive the table; string literals do. An empty placeholder is what marks a flag, and both the
// parser and the help test for it.
struct OptionSpec {
  const char* group;
  const char* name;         // without the leading dashes
  const char* placeholder;  // empty for a flag
  const char* help;
  // The default as shown in the help, read from a default-built RunOptions.
  std::function<std::string(const RunOptions&)> shownDefault;
  // Called as soon as the scan meets the option, so when an option that assigns a field is
  // repeated, the last value stands. A flag gets an empty string. A bad value is reported by
  // throwing, which ends the parse.
  std::function<void(RunOptions&, const std::string& value)> apply;
};

// 0.00001 rather than 1e-05: defaults are shown as users type them.
std::string formatDouble(double v) {
  char buffer[64];
  // Twelve fixed decimals, then trimmed: 0.00001 prints as 0.000010000000 and ends as 0.00001. The
  // zeros of a whole number survive because the trimming stops at the point: 100 becomes "100."
  // and then "100". A positive value below half of 1e-12 shows as 0.
  std::snprintf(buffer, sizeof buffer, "%.12f", v);
  std::string s = buffer;
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Words of `text` in lines of at most `width` characters, each line after
// the first indented by `indent` blanks.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t width) {
  // The caller must already have written the first `indent` characters of the first line, since
  // counting starts at that column. Extraction with >> splits at any run of blanks, so several
  // blanks in the text come out as one.
  std::istringstream words(text);
  std::string out;
  std::string word;
  std::size_t column = indent;
  bool first = true;
  while (words >> word) {
    // The 1 is the blank before the word. With a width of 79 and the column at 70, a word of 8
    // letters ends at 79 and stays, while one of 9 starts a new line. A word is never cut, so one
    // longer than the room left after the indent runs past the width.
    if (!first && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out;
}

// The match is exact, case included. Auto has no spelling here, so it cannot be asked for by name:
// "auto" is refused like any unknown word.
InputFormat parseFormat(const std::string& value) {
  if (value == "geno") return InputFormat::Geno;
  if (value == "vcf") return InputFormat::Vcf;
  if (value == "ped") return InputFormat::Ped;
  if (value == "gl") return InputFormat::Gl;
  if (value == "hla-table") return InputFormat::HlaTable;
  throw UsageError("--format needs geno, vcf, ped, gl or hla-table, not '" + value + "'");
}

// A comma-separated list of locus names, each once; a leading "HLA-" is
// dropped, as the typings' names drop it.
std::vector<std::string> parseLoci(const std::string& value) {
  // Builds the error and hands it back instead of throwing it, so that each check below has a
  // visible throw. `why` lands between the example and the refused value, and is empty where the
  // general rule says enough.
  const auto refused = [&value](const std::string& why) {
    return UsageError("--loci needs locus names separated by commas, such as A,C,B" + why + ", not '" + value + "'");
  };
  std::vector<std::string> loci;
  std::size_t start = 0;
  // Leaves by the return after the last name or by a throw; each round takes the text up to the
  // next comma.
  while (true) {
    const std::size_t comma = value.find(',', start);
    std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Dropped before the checks, so that they see the bare name: "HLA-A,A" is refused as A given
    // twice, and "HLA-" alone is refused as empty. Searching backwards from position 0 can match
    // only at the very start of the name.
    if (name.rfind("HLA-", 0) == 0) name.erase(0, 4);
    // Blanks are refused rather than trimmed, so "A, C" fails on the blank in front of C.
    if (name.empty() || name.find_first_of(" \t") != std::string::npos) throw refused("");
    if (std::find(loci.begin(), loci.end(), name) != loci.end()) throw refused(" (each once; " + name + " is twice)");
    loci.push_back(name);
    if (comma == std::string::npos) return loci;
    // After a trailing comma `start` equals the length of the value. substr allows that and gives
    // an empty name, so "A,C," is refused in the next round instead of passing as two loci.
    start = comma + 1;
  }
}

// The names of a genotype file's loci: separated by commas, each once, none
// empty; a name holds no blank, tab or newline, so that it stays one field
// of every table.
std::vector<std::string> parseLocusNames(const std::string& value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    // Kept exactly as written: nothing is trimmed, and unlike in parseLoci a leading "HLA-" stays.
    // Whether there are as many names as loci cannot be told here, where only the option's text is
    // known.
    const std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto refused = [&value](const std::string& why) {
      return UsageError("--locus-names needs one name per locus, separated by commas, such as rs1,rs2,rs3 (" + why +
                        "), not '" + value + "'");
    };
    if (name.empty()) throw refused("a name is empty");
    if (name.find_first_of(" \t\r\n") != std::string::npos) throw refused("'" + name + "' holds a blank");
    if (std::find(names.begin(), names.end(), name) != names.end()) throw refused("each once; " + name + " is twice");
    names.push_back(name);
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

// A whole number of at least 1, as large as a count of genotypes may be.
std::uint64_t positiveCount(const char* option, const std::string& value) {
  // strtoull sets errno on overflow but does not clear it on success, so a value left by an
  // earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
  // strtoull by itself would skip leading blanks and take a sign, turning "-1" into the largest
  // 64-bit number. Requiring digits throughout refuses such input, and an empty value as well.
  const bool digitsOnly = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  // A number that does not fit, such as 18446744073709551616 (2^64), is caught through errno, and
  // "0" or "000" through v == 0.
  if (!digitsOnly || *end != '\0' || errno != 0 || v == 0) {
    throw UsageError(std::string("--") + option + " needs a whole number of at least 1, not '" + value + "'");
  }
  return v;
}

// The comma depends on whether any text has been written yet, not on the item's position, so empty
// items at the front would leave no trace. The list parsers here refuse empty items, which keeps
// the result readable as the same list: A and C give "A,C".
std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// A comma-separated list of column names of a sample table, each once.
std::vector<std::string> parseColumns(const char* option, const std::string& value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    const std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Unlike locus names, a column name may hold blanks, since a table's header may have them.
    // Empty and repeated names share one message: "age,,sex" and "age,age" are both refused.
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) {
      throw UsageError(std::string("--") + option + " needs column names separated by commas, each once, not '" +
                       value + "'");
    }
    names.push_back(name);
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

TraitType parseTraitType(const std::string& value) {
  if (value == "gaussian") return TraitType::Gaussian;
  if (value == "binomial") return TraitType::Binomial;
  throw UsageError("--trait-type needs gaussian or binomial, not '" + value + "'");
}

HaploEffect parseHaploEffect(const std::string& value) {
  if (value == "additive") return HaploEffect::Additive;
  if (value == "dominant") return HaploEffect::Dominant;
  if (value == "recessive") return HaploEffect::Recessive;
  throw UsageError("--haplo-effect needs additive, dominant or recessive, not '" + value + "'");
}

// A count that may be fractional (an expected count), at least 0.
double nonNegativeNumber(const char* option, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(value.c_str(), &end);
  // The list of allowed characters does what strtod does not: it refuses signs, leading blanks,
  // hexadecimal, "inf", "nan" and exponents, so 1e-3 has to be written 0.001. The test of `end`
  // catches what is left: "1.2.3" stops at the second point, and "." converts nothing.
  if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0.0 ||
      value.find_first_not_of("0123456789.") != std::string::npos) {
    throw UsageError(std::string("--") + option + " needs a number of at least 0, not '" + value + "'");
  }
  return v;
}

// For Auto, what the help and the summary say the format is chosen by.
std::string shownFormat(InputFormat format) {
  if (format == InputFormat::Auto) return "by extension, or by content for GL and HLA tables";
  return formatName(format);
}

// A knob of the estimation: the library reads and checks its value.
OptionSpec setting(const char* name, const char* placeholder, const char* help,
                   std::function<std::string(const Settings&)> shown) {
  // The option's name doubles as the key for Settings::set, so a new knob needs a name which that
  // method knows. The closure keeps the pointer, not a copy, so the name must be a literal. The
  // group "Estimation" also has an effect: it makes parseCommandLine record the option for --best.
  return {"Estimation", name, placeholder, help,
          [shown = std::move(shown)](const RunOptions& o) { return shown(o.settings); },
          [name](RunOptions& o, const std::string& v) { o.settings.set(name, v); }};
}

// For options where an empty string stands for not given. A value written as empty, as in
// --region=, cannot be told from that here.
std::string orNone(const std::string& s) { return s.empty() ? "none" : s; }

// An option naming one more file to write, kept in `field`.
OptionSpec pathOption(const char* name, const char* placeholder, const char* help, std::string RunOptions::*field) {
  // Both closures hold the same member pointer, so the field written is by construction the field
  // displayed. The path is stored as given: nothing is opened or checked at this point.
  return {"Output", name, placeholder, help, [field](const RunOptions& o) { return orNone(o.*field); },
          [field](RunOptions& o, const std::string& v) { o.*field = v; }};
}

const std::vector<OptionSpec>& optionTable() {
  // Built on the first call and unchanged afterwards, so references and pointers into it stay
  // valid for the rest of the run. Row order is visible to users: it sets the order of the groups
  // and options in the help, and of the settings listed for the summary. Names must be unique,
  // because findOption stops at the first match.
  static const std::vector<OptionSpec> table{
      {"Input", "format", "geno|vcf|ped|gl|hla-table",
       "input format; by default .vcf, .vcf.gz and .bcf are VCF, a .ped with its .map beside it is PLINK, "
       "GL lines and HLA tables are told by their content, anything else is the genotype format",
       [](const RunOptions& o) { return shownFormat(o.format); },
       [](RunOptions& o, const std::string& v) { o.format = parseFormat(v); }},
      {"Input", "region", "CHR:START-END", "VCF only: read the sites of this region of an indexed file",
       [](const RunOptions& o) { return orNone(o.region); },
       [](RunOptions& o, const std::string& v) {
         // The region is checked on a throwaway ReadOptions and copied only once validate has
         // returned, so that a refusal comes while the command line is parsed and not when the
         // file is read.
         ReadOptions read;
         read.region = v;
         read.validate();
         o.region = v;
       }},
      {"Input", "missing", "drop|use",
       "an individual with a missing allele (0) is left out, or kept with each missing allele standing for any "
       "allele of its locus; one with nothing typed is always left out. GL and HLA tables use untyped loci "
       "unless --missing drop is given, which leaves out every individual with an untyped locus",
       [](const RunOptions& o) { return std::string(o.settings.missing == MissingAlleles::Drop ? "drop" : "use"); },
       [](RunOptions& o, const std::string& v) { o.settings.set("missing", v); }},
      {"Input", "too-many-missing", "refuse|leave-out",
       "with --missing use: an individual whose missing alleles allow more phasings in one segment than the "
       "estimation holds (2^22, or what --max-memory holds) stops the run (refuse), or is left out of the "
       "estimation as a sample without it would be, reported as Missing data! and counted, with a warning",
       [](const RunOptions& o) {
         return std::string(o.settings.tooManyMissing == TooManyMissing::LeaveOut ? "leave-out" : "refuse");
       },
       [](RunOptions& o, const std::string& v) { o.settings.set("too-many-missing", v); }},
      {"Input", "loci", "A,C,B",
       "GL and HLA tables only: the loci, in this order (a leading HLA- may be written); a locus the typings name "
       "that is not listed is ignored, with a warning",
       [](const RunOptions& o) { return o.typing.loci.empty() ? std::string("as the typings name them") : joined(o.typing.loci); },
       [](RunOptions& o, const std::string& v) { o.typing.loci = parseLoci(v); }},
      {"Input", "locus-names", "NAME,...",
       "genotype format only: the loci's names, one per locus in order, used in every table and the picture",
       [](const RunOptions& o) { return o.locusNames.empty() ? std::string("L1, L2, ... for genotype text") : joined(o.locusNames); },
       [](RunOptions& o, const std::string& v) { o.locusNames = parseLocusNames(v); }},
      {"Input", "resolution", "K",
       "GL and HLA tables only: cut every allele name to its first K fields; a typing of fewer fields stands for "
       "each allele of the file it is the start of",
       [](const RunOptions& o) { return o.typing.resolution == 0 ? std::string("as typed") : std::to_string(o.typing.resolution); },
       [](RunOptions& o, const std::string& v) { o.typing.resolution = wholeNumberFromText("resolution", v); }},
      {"Input", "mac", "FILE",
       "GL and HLA tables only: read multiple-allele codes (A*01:AB) with this table of CODE<TAB>SUBTYPES lines; "
       "without it a code is refused",
       [](const RunOptions& o) { return orNone(o.typing.macFile); },
       [](RunOptions& o, const std::string& v) { o.typing.macFile = v; }},
      {"Input", "frequencies", "FILE.tsv",
       "no estimation: take the haplotype frequencies from this table (as --haplotypes writes it, or its "
       "frequency and locus columns) as they stand, not renormalised, and list every pair of its haplotypes that "
       "fits each individual; one no pair explains gets none and is counted in the summary; an allele the input "
       "lacks or a line of another number of loci is an error; options of the estimation are refused beside it",
       [](const RunOptions& o) { return orNone(o.frequenciesTsv); },
       [](RunOptions& o, const std::string& v) { o.frequenciesTsv = v; }},
      {"Input", "unknown-alleles", "error|skip",
       "with --frequencies: a haplotype of the table naming an allele the input lacks is an error, or is left out "
       "(it explains nobody; with the frequencies not renormalised no share or likelihood changes), with a warning",
       [](const RunOptions& o) { return std::string(o.unknownAlleles == UnknownAlleles::Skip ? "skip" : "error"); },
       [](RunOptions& o, const std::string& v) {
         // Both words are tested before the choice below, which would otherwise take any
         // misspelling for "error" without a word.
         if (v != "error" && v != "skip") throw UsageError("--unknown-alleles needs error or skip, not '" + v + "'");
         o.unknownAlleles = v == "skip" ? UnknownAlleles::Skip : UnknownAlleles::Error;
       }},
      {"Input", "max-genotypes", "N",
       "GL and HLA tables only: an individual whose typing allows more than N complete genotypes is left out, "
       "with a warning counting such individuals",
       [](const RunOptions& o) { return std::to_string(o.typing.maxGenotypes); },
       [](RunOptions& o, const std::string& v) { o.typing.maxGenotypes = positiveCount("max-genotypes", v); }},
      setting("max-iter", "N", "EM iterations at most, per EM",
              [](const Settings& s) { return std::to_string(s.maxIterations); }),
      setting("tol", "X", "an EM stops once the root of its summed squared change is at most X",
              [](const Settings& s) { return formatDouble(s.tolerance); }),
      setting("allele-order", "input|frequency",
              "number each locus's alleles for the estimation as in the input, or by decreasing count so that rare "
              "alleles are grouped together; outputs keep the input's numbers",
              [](const Settings& s) { return std::string(s.alleleOrder == AlleleOrdering::Input ? "input" : "frequency"); }),
      setting("final-em", "",
              "after the last ligation, run one EM over all loci to convergence, over every phasing of each individual "
              "or, for many heterozygous loci, the phasings with a surviving haplotype",
              [](const Settings& s) { return std::string(s.finalEm ? "on" : "off"); }),
      setting("final-tol", "X", "the final EM stops once an iteration changes the log-likelihood by at most X",
              [](const Settings& s) { return formatDouble(s.finalTolerance); }),
      setting("final-max-iter", "N", "iterations at most of the final EM, per start",
              [](const Settings& s) { return std::to_string(s.finalMaxIterations); }),
      setting("starts", "N",
              "starts of the final EM: the ligation result, then perturbations of it and random draws; the one with "
              "the highest likelihood is kept",
              [](const Settings& s) { return s.starts == 0 ? std::string("auto") : std::to_string(s.starts); }),
      setting("prune-loss", "L",
              "with the final EM: after it converges, drop every haplotype without which the log-likelihood would "
              "lose less than L, and converge again, never leaving an individual without a pair; every EM then "
              "prunes at min(--min-freq, 1/4N); 0 is off, --best sets 1.92",
              [](const Settings& s) { return formatDouble(s.pruneLoss); }),
      setting("seed", "S", "seed of every random choice of the run; the same seed gives the same report",
              [](const Settings& s) { return std::to_string(s.seed); }),
      {"Estimation", "best", "",
       "the setting for studies: --allele-order frequency --final-em --prune-loss 1.92 with up to 800 starts, "
       "fewer for large samples; options given explicitly win",
       [](const RunOptions&) { return std::string("off"); },
       [](RunOptions&, const std::string&) {}},
      setting("min-freq", "X", "haplotypes survive an EM only with a frequency above X",
              [](const Settings& s) { return formatDouble(s.minFrequency); }),
      {"Output", "min-share", "X", "an individual's pair is listed when its posterior share is above X",
       [](const RunOptions& o) { return formatDouble(o.minShare); },
       [](RunOptions& o, const std::string& v) { o.minShare = fractionFromText("min-share", v); }},
      {"Output", "top", "K",
       "list at most K pairs of each individual: of the pairs above --min-share (applied first) those with the K "
       "largest shares (equal shares in list order), listed in list order",
       [](const RunOptions& o) { return o.top == 0 ? std::string("all") : std::to_string(o.top); },
       [](RunOptions& o, const std::string& v) { o.top = wholeNumberFromText("top", v); }},
      pathOption("haplotypes", "FILE.tsv", "also write the haplotypes as a table for analysis", &RunOptions::haplotypesTsv),
      {"Output", "sort", "report|frequency",
       "the lines of --haplotypes in the report's order, or by decreasing frequency; the row column keeps the "
       "report's row number either way",
       [](const RunOptions& o) { return std::string(o.haplotypesByFrequency ? "frequency" : "report"); },
       [](RunOptions& o, const std::string& v) {
         // The comparison below knows only "frequency" and not "frequency", so without this test a
         // typing error would silently mean the report's order.
         if (v != "report" && v != "frequency") throw UsageError("--sort needs report or frequency, not '" + v + "'");
         o.haplotypesByFrequency = v == "frequency";
       }},
      pathOption("pairs", "FILE.tsv", "also write every individual's listed pairs as a table", &RunOptions::pairsTsv),
      pathOption("summary", "FILE.json", "also write a summary of the run", &RunOptions::summaryJson),
      pathOption("geno-out", "FILE", "also write the input converted to the genotype format (not GL or HLA tables)",
                 &RunOptions::genoOut),
      {"Output", "bootstrap", "B",
       "resample the individuals B times and estimate each replicate the same way: the haplotype table and --ld "
       "gain 95% percentile intervals, the table each haplotype's share of replicates (streams of --seed)",
       [](const RunOptions& o) { return o.bootstrap == 0 ? std::string("none") : std::to_string(o.bootstrap); },
       [](RunOptions& o, const std::string& v) { o.bootstrap = wholeNumberFromText("bootstrap", v); }},
      pathOption("ld", "FILE.tsv", "also write the linkage disequilibrium (D', r2) of every pair of loci",
                 &RunOptions::ldTsv),
      pathOption("plot", "FILE.svg", "also draw the top haplotypes' frequencies and the r2 between loci",
                 &RunOptions::plotSvg),
      {"Populations", "strata", "FILE",
       "compare populations: a tab-separated table with a header, the sample id first (the individual's number for "
       "the genotype format) and a population column; each population is estimated on its own and pooled, and the "
       "summary gains G, its permutation p-value and Hudson's haplotype F_ST, overall and per pair",
       [](const RunOptions& o) { return orNone(o.strataFile); },
       [](RunOptions& o, const std::string& v) { o.strataFile = v; }},
      {"Populations", "strata-column", "NAME", "the column of --strata naming the population",
       [](const RunOptions& o) { return o.strataColumn.empty() ? std::string("the second") : o.strataColumn; },
       [](RunOptions& o, const std::string& v) { o.strataColumn = v; }},
      {"Populations", "strata-out", "FILE.tsv",
       "also write every population's haplotypes and the pooled sample's as one long table (with --bootstrap, "
       "their intervals)",
       [](const RunOptions& o) { return orNone(o.strataOut); },
       [](RunOptions& o, const std::string& v) { o.strataOut = v; }},
      {"Output", "ld-pairwise", "",
       "--ld from each pair of loci's own estimate over those two loci alone (with the run's settings) rather "
       "than from the estimate over all loci",
       [](const RunOptions& o) { return std::string(o.ldPairwise ? "on" : "off"); },
       [](RunOptions& o, const std::string&) { o.ldPairwise = true; }},
      pathOption("hwe", "FILE.tsv",
                 "also write a Hardy-Weinberg test of every locus over its typed individuals: the exact test for two "
                 "alleles, a Monte-Carlo exact test for more",
                 &RunOptions::hweTsv),
      {"Output", "hwe-draws", "B", "random pairings of the alleles per locus in --hwe's Monte-Carlo test (streams of --seed)",
       [](const RunOptions& o) { return std::to_string(o.hweDraws); },
       [](RunOptions& o, const std::string& v) { o.hweDraws = static_cast<std::uint64_t>(wholeNumberFromText("hwe-draws", v)); }},
      {"Association", "trait", "FILE.tsv",
       "test the haplotypes for association with a trait of this tab-separated table (a header, then one line per "
       "sample: its id first, for the genotype format the individual's number from 1); ids matching no individual "
       "and individuals without a value are reported",
       [](const RunOptions& o) { return orNone(o.traitFile); },
       [](RunOptions& o, const std::string& v) { o.traitFile = v; }},
      {"Association", "trait-column", "NAME", "the trait's column of --trait",
       [](const RunOptions& o) { return orNone(o.traitColumns.trait); },
       [](RunOptions& o, const std::string& v) { o.traitColumns.trait = v; }},
      {"Association", "covariates", "A,B", "columns of --trait the null model adjusts for",
       [](const RunOptions& o) { return o.traitColumns.covariates.empty() ? std::string("none") : joined(o.traitColumns.covariates); },
       [](RunOptions& o, const std::string& v) { o.traitColumns.covariates = parseColumns("covariates", v); }},
      {"Association", "trait-type", "gaussian|binomial", "a normal trait (identity link) or a 0/1 trait (logit link)",
       [](const RunOptions& o) { return std::string(o.traitColumns.type == TraitType::Gaussian ? "gaussian" : "binomial"); },
       [](RunOptions& o, const std::string& v) { o.traitColumns.type = parseTraitType(v); }},
      {"Association", "haplo-effect", "additive|dominant|recessive",
       "a haplotype's effect grows with its copies, or needs one copy, or two",
       [](const RunOptions& o) { return std::string(haploEffectName(o.score.effect)); },
       [](RunOptions& o, const std::string& v) { o.score.effect = parseHaploEffect(v); }},
      {"Association", "min-count", "N",
       "haplotypes expected fewer than N times (twice the individuals estimated times their frequency) are pooled as one "
       "rare haplotype in the test",
       [](const RunOptions& o) { return formatDouble(o.score.minCount); },
       [](RunOptions& o, const std::string& v) { o.score.minCount = nonNegativeNumber("min-count", v); }},
      {"Tests", "permutations", "B",
       "permute the population labels of --strata (every population estimated again) or the trait of --trait with "
       "its covariates B times, for permutation p-values (1 + k) / (B + 1) (streams of --seed)",
       [](const RunOptions& o) { return o.permutations == 0 ? std::string("none") : std::to_string(o.permutations); },
       [](RunOptions& o, const std::string& v) {
         // The count lives in two places, because the score options carry their own copy. Both
         // have to be set here, or the two would disagree on the number of replicates.
         o.permutations = wholeNumberFromText("permutations", v);
         o.score.permutations = o.permutations;
       }},
      {"Association", "assoc", "FILE.tsv",
       "also write each tested haplotype's score, p and permutation p (the global results go to --summary)",
       [](const RunOptions& o) { return orNone(o.assocTsv); },
       [](RunOptions& o, const std::string& v) { o.assocTsv = v; }},
      {"Association", "glm", "FILE.tsv",
       "also fit the regression of the trait on the haplotypes (the most frequent the base) and the covariates, by EM "
       "over each individual's pairs, and write each term's coefficient, se, z, p (and odds ratio with its 95% "
       "interval for a binomial trait)",
       [](const RunOptions& o) { return orNone(o.glmTsv); },
       [](RunOptions& o, const std::string& v) { o.glmTsv = v; }},
      {"Association", "glm-min-frequency", "F", "haplotypes with a frequency below F share one rare term of --glm",
       [](const RunOptions& o) { return formatDouble(o.regression.minFrequency); },
       [](RunOptions& o, const std::string& v) {
         // nonNegativeNumber sets the lower bound and the next line the upper one, so 0 and 0.999
         // pass and 1 is refused. The field is assigned before the second test, which does no
         // harm: the throw discards the Command being built.
         o.regression.minFrequency = nonNegativeNumber("glm-min-frequency", v);
         if (o.regression.minFrequency >= 1.0) throw UsageError("--glm-min-frequency needs a number below 1, not '" + v + "'");
       }},
      {"Output", "no-sync", "",
       "rename the outputs into place without first flushing them to disk: faster on small inputs, but an error "
       "that shows only on the disk goes unreported and a crash soon after may leave an output empty",
       [](const RunOptions& o) { return std::string(o.noSync ? "on" : "off"); },
       [](RunOptions& o, const std::string&) { o.noSync = true; }},
      {"General", "threads", "N", "threads to use, 0 for every core; at most the number of cores is used, and the report is the same "
       "for every N",
       [](const RunOptions& o) { return std::to_string(o.settings.threads); },
       [](RunOptions& o, const std::string& v) { o.settings.set("threads", v); }},
      {"General", "max-memory", "SIZE",
       "memory budget of the whole run, as 500M, 4G or bytes; a stage that would not fit stops the run "
       "with status 4 before it is built",
       [](const RunOptions&) { return std::string("80% of the memory the process may use"); },
       [](RunOptions& o, const std::string& v) { o.settings.set("max-memory", v); }},
      {"General", "progress", "", "print one line per stage on stderr, with the time since the start and the stage's sizes",
       [](const RunOptions& o) { return std::string(o.progress ? "on" : "off"); },
       [](RunOptions& o, const std::string&) { o.progress = true; }},
      {"General", "help", "", "print this help and exit", [](const RunOptions&) { return std::string(); },
       [](RunOptions&, const std::string&) {}},
      {"General", "version", "", "print the version and exit", [](const RunOptions&) { return std::string(); },
       [](RunOptions&, const std::string&) {}},
  };
  return table;
}

// Looks for the full name, without dashes; abbreviations do not match, so "--perm" is unknown. The
// result points into the static table and needs no freeing; nullptr means there is no such option.
const OptionSpec* findOption(const std::string& name) {
  for (const OptionSpec& option : optionTable()) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

// `args` must not include the program's name, which would be taken for the input path. The scan
// stores values and remembers which options were written; the checks between options come after
// it, so they hold whatever the order on the command line.
Command parseCommandLine(const std::vector<std::string>& args) {
  Command command;
  std::vector<std::string> paths;
  // Names of the options written, whatever their values. The rules further down ask this set and
  // not the values, so an option given with its default value still counts as given.
  std::set<std::string> given;
  // The estimation's knobs as given, in order, for --best to go under.
  std::vector<std::pair<std::string, std::string>> knobs;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Options may stand before, between or after the paths; "-" alone is a
    // path (standard input or output), and "--" ends the options.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // -h is the one short option. Any other argument with a single dash, such as "-x", gets an
    // empty name and is refused below as unknown, so a path that starts with a dash has to come
    // after "--".
    std::string name = arg == "-h" ? "help" : arg.rfind("--", 0) == 0 ? arg.substr(2) : std::string();
    std::string value;
    bool inlineValue = false;
    // Split at the first equals sign only, so the value may hold more of them: --plot=a=b.svg
    // gives the name "plot" and the value "a=b.svg".
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    // An empty name comes from a single-dash argument or from something like "--=5", and goes
    // straight to the error.
    const OptionSpec* option = name.empty() ? nullptr : findOption(name);
    if (option == nullptr) throw UsageError("unknown option '" + arg + "'");
    if (name == "help") command.action = CommandAction::Help;
    // Help wins over version in either order: a later --help overwrites Version, and a later
    // --version is held back by this test.
    if (name == "version" && command.action != CommandAction::Help) command.action = CommandAction::Version;
    if (*option->placeholder == '\0') {
      // inlineValue is kept apart from the value so that "--progress=" is refused too, although
      // its value is empty.
      if (inlineValue) throw UsageError("--" + name + " takes no value");
    } else if (!inlineValue) {
      if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value (" + option->placeholder + ")");
      // The next argument is taken whatever it looks like, dashes included: "--pairs --best" names
      // a file "--best" and does not switch on the preset. Advancing i keeps it from being read
      // again as an option or a path.
      value = args[++i];
    }
    option->apply(command.options, value);
    given.insert(name);
    // The stored setting alone cannot tell a choice from the default, and GL and HLA tables treat
    // untyped loci differently only when --missing drop was really written.
    if (name == "missing") command.options.missingGiven = true;
    // These are the options whose closures write to options.settings, together with --best itself.
    // An option added outside the Estimation group that also writes there must be named here, or
    // --best would throw its value away.
    if (std::string_view(option->group) == "Estimation" || name == "missing" || name == "too-many-missing" ||
        name == "threads" ||
        name == "max-memory") {
      // Repeats are kept as well, so that replaying the list leaves the last value standing, just
      // as the scan did.
      knobs.emplace_back(name, value);
    }
  }
  // --best is a preset that the options given explicitly override, wherever
  // it stands among them.
  if (given.count("best") != 0) {
    // The preset replaces the whole Settings object, including what the scan stored, so the
    // recorded knobs are set again on top. With "--starts 10 --best" the scan stores 10, the
    // preset brings its own number, and the replay puts 10 back.
    Settings preset = Settings::best();
    for (const auto& [name, value] : knobs) {
      // --best is in the list through its group, but it is the preset itself and not a knob to
      // set.
      if (name != "best") preset.set(name, value);
    }
    command.options.settings = preset;
  }
  // With the frequencies fixed nothing is estimated: an option that only
  // steers the estimation (or repeats it, as the bootstrap does) would be
  // silently ignored, so it is refused. --seed stays: what runs on top of
  // fixed frequencies may draw at random.
  if (given.count("unknown-alleles") != 0 && given.count("frequencies") == 0) {
    throw UsageError("--unknown-alleles goes with --frequencies only");
  }
  if (given.count("frequencies") != 0) {
    // The Estimation group without seed, plus bootstrap. The list is kept by hand: a new knob that
    // steers the estimation has to be added here, or it would be accepted beside --frequencies and
    // have no effect.
    for (const char* name : {"best", "max-iter", "tol", "allele-order", "final-em", "final-tol", "final-max-iter",
                             "starts", "prune-loss", "min-freq", "bootstrap"}) {
      if (given.count(name) != 0) {
        throw UsageError(std::string("--") + name + " steers the estimation; it cannot go with --frequencies, "
                         "which takes the frequencies as they stand");
      }
    }
    // A comparison of populations and the pairs' own linkage estimate
    // afresh; one table's frequencies give neither.
    for (const char* name : {"strata", "ld-pairwise"}) {
      if (given.count(name) != 0) {
        throw UsageError(std::string("--") + name + " estimates the frequencies again; it cannot go with --frequencies");
      }
    }
  }
  for (const char* name : {"loci", "resolution", "mac", "max-genotypes"}) {
    // Only noted, not refused: these options suit GL and HLA tables, and such input may be
    // recognised by its content, which has not been read yet.
    if (given.count(name) != 0) command.options.typingOptionsGiven.emplace_back(name);
  }
  // The comparison of populations needs its table; without it the
  // summary's settings stay those of a run without one.
  for (const char* name : {"strata-column", "strata-out"}) {
    if (given.count(name) != 0 && given.count("strata") == 0) {
      throw UsageError(std::string("--") + name + " needs --strata");
    }
  }
  // The permutations serve the populations' test and the trait's.
  if (given.count("permutations") != 0 && given.count("strata") == 0 && given.count("trait") == 0) {
    throw UsageError("--permutations needs --strata or --trait");
  }
  for (const char* name : {"trait-column", "covariates", "trait-type", "haplo-effect", "min-count", "assoc"}) {
    // Collected first and judged together below, so that one test covers all the options that
    // depend on --trait.
    if (given.count(name) != 0) command.options.associationOptionsGiven.emplace_back(name);
  }
  if (given.count("glm") != 0) command.options.associationOptionsGiven.emplace_back("glm");
  if (given.count("glm-min-frequency") != 0) {
    // Tested before the need for --trait, so --glm-min-frequency alone is told about --glm first.
    if (given.count("glm") == 0) throw UsageError("--glm-min-frequency needs --glm");
    command.options.associationOptionsGiven.emplace_back("glm-min-frequency");
  }
  if (given.count("trait") == 0 && !command.options.associationOptionsGiven.empty()) {
    // Names the first option in the order of the lists above, not of the command line: "--assoc x
    // --covariates y" without --trait complains about --covariates.
    throw UsageError("--" + command.options.associationOptionsGiven.front() + " needs --trait");
  }
  // Tests the value and not whether the option was written, so an empty "--trait-column=" is
  // refused as well.
  if (given.count("trait") != 0 && command.options.traitColumns.trait.empty()) {
    throw UsageError("--trait needs --trait-column naming the trait's column");
  }
  // shownDefault gets the parsed options here instead of default-built ones, so the closures that
  // read them give this run's values. The loop must therefore stay after the --best step, which
  // replaces the settings.
  for (const OptionSpec& option : optionTable()) {
    const std::string name = option.name;
    // The closure of --best says "off" whatever was given; what the preset changes shows in the
    // lines of the single knobs.
    if (name == "help" || name == "version" || name == "best") continue;
    if (std::string_view(option.group) == "Populations" && given.count("strata") == 0) continue;
    // The association's settings are the summary's only in a run that tests.
    if (std::string_view(option.group) == "Association" && given.count("trait") == 0) continue;
    // This option has a group of its own, "Tests", so the two group checks above do not cover it.
    // It is listed when either of the tests it serves may run.
    if (name == "permutations" && given.count("strata") == 0 && given.count("trait") == 0) continue;
    // Only a run that chooses what becomes of such individuals lists the
    // choice: the summary of one that does not stays as it was.
    if (name == "too-many-missing" && given.count(name) == 0) continue;
    command.options.settingsShown.emplace_back(option.name, option.shownDefault(command.options));
  }
  // Help and version are excused only from naming the paths. Everything above has already run for
  // them, so "--help --strata-out x" still ends in the error about --strata.
  if (command.action != CommandAction::Run) return command;
  if (paths.size() < 2) throw UsageError("expected an input and an output path");
  // The paths count in the order they stand among the arguments, with options and their values
  // skipped: "in.vcf --seed 5 out.txt" reads in.vcf and writes out.txt.
  command.options.input = paths[0];
  command.options.output = paths[1];
  // Arguments after the two paths are ignored, as scripts may rely on.
  command.ignored.assign(paths.begin() + 2, paths.end());
  return command;
}

namespace {

// One option's lines of --help: its name and placeholder, then its help
// and default wrapped in a column.
std::string helpLine(const OptionSpec& option, const RunOptions& defaults) {
  std::ostringstream out;
  std::string left = std::string("  --") + option.name;
  if (*option.placeholder != '\0') left += std::string(" ") + option.placeholder;
  // The short form is spelled out here by hand and goes with the "-h" that parseCommandLine
  // accepts; the table has no field for it.
  if (std::string(option.name) == "help") left = "  -h, --help";
  constexpr std::size_t kColumn = 28;
  std::string help = option.help;
  const std::string shown = option.shownDefault(defaults);
  // Added before wrapping, so that the default breaks across lines like the rest of the text. Help
  // and version show an empty string and so get no brackets.
  if (!shown.empty()) help += " [default: " + shown + "]";
  // At least one blank must separate the columns: 27 characters still fit, 28 do not. "  --region
  // CHR:START-END" has 24 and gets 4 blanks, while the long choice list of --format stands on a
  // line of its own. The test also keeps the unsigned subtraction below from wrapping round.
  if (left.size() + 1 > kColumn) {
    out << left << "\n" << std::string(kColumn, ' ');
  } else {
    out << left << std::string(kColumn - left.size(), ' ');
  }
  // Either branch leaves the output at column 28, where wrapped starts counting, so 51 characters
  // of each line are left for the text.
  out << wrapped(help, kColumn, 79) << "\n";
  return out.str();
}

}  // namespace

std::string helpText() {
  // Built fresh, so the help shows the program's defaults even when other options stand beside
  // --help.
  const RunOptions defaults;
  std::ostringstream out;
  out << "usage: hapfreq [OPTIONS] INPUT OUTPUT\n\n"
         "Estimates haplotype frequencies from the unphased genotypes in INPUT and writes\n"
         "the report to OUTPUT: the haplotypes with their frequencies, and each\n"
         "individual's likely haplotype pairs.\n";
  // Each group once, in the order groups first appear, its options in
  // table order: options kept beside the ones they work with in the table
  // (--ld-pairwise by the populations, say) still show under their group.
  const std::vector<OptionSpec> table = optionTable();
  std::vector<std::string> groups;
  for (const OptionSpec& option : table) {
    // The elements are strings, so the group names are compared by content and not by pointer.
    // Populations comes before --ld-pairwise in the table, yet that option prints under Output,
    // which was already in the list.
    if (std::find(groups.begin(), groups.end(), option.group) == groups.end()) groups.emplace_back(option.group);
  }
  for (const std::string& group : groups) {
    out << "\n" << group << ":\n";
    for (const OptionSpec& option : table) {
      if (option.group == group) out << helpLine(option, defaults);
    }
  }
  // Plain text that no constant ties to the codes the program returns; a change of those has to be
  // repeated here by hand.
  out << "\nExit status: 0 success, 1 file error, 2 usage error, 3 malformed input,\n"
         "4 the estimation outgrows the memory budget.\n";
  return out.str();
}

// Starting from a std::string makes each + a string concatenation. The newline is part of the
// text, so the caller need not add one.
std::string versionText() { return std::string("hapfreq ") + version() + " (commit " + buildCommit() + ")\n"; }

}  // namespace hapfreq::cli
