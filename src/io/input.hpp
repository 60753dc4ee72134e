// Loading the genotypes of a run from any supported format. A genotype
// file is read as text. VCF/BCF and PLINK readers build the genotype
// classes directly, sample by sample, exactly as reading their conversion to
// the genotype format would form them (the same classes in the same order,
// the same numbering), so a run on the input and a run on its written
// conversion give the same report; the conversion's text is made only when
// --geno-out asks for it. Every reader counts what it holds against the
// memory budget as it reads.
#pragma once

#include <string>
#include <vector>

#include "io/genotype_reader.hpp"
#include "io/input_format.hpp"

namespace hapfreq {

// What reading HLA typings found, for the summary.
struct TypingSummary {
  struct Locus {
    int allelesSeen = 0;   // distinct alleles after --resolution and expansion
    int resolution = 0;    // fields kept (0: as typed)
    int typed = 0;         // individuals typing the locus
    int ambiguous = 0;     // of those, typings that allow more than one pair
    int untyped = 0;       // individuals not typing it
  };
  std::vector<Locus> loci;  // in locus order
  // Complete genotypes each ambiguous individual's typing allows over its
  // typed loci (an individual is ambiguous when some locus is).
  std::uint64_t medianGenotypes = 0;
  std::uint64_t maxGenotypes = 0;
  int ambiguousIndividuals = 0;
  int leftOutTooAmbiguous = 0;  // past --max-genotypes
  std::uint64_t maxGenotypesCap = 0;  // the cap in force
};

struct LoadedInput {
  InputFormat format = InputFormat::Geno;
  GenotypeData data;
  // The input in the genotype format: a conversion, or for a genotype file
  // its text as read when --geno-out asks for it (empty otherwise).
  std::string genoText;
  std::vector<std::string> sampleIds;      // empty: individuals are numbered
  std::vector<std::string> locusNames;     // L1.. for a genotype file
  // Each site's position on its contig (VCF only; empty otherwise).
  std::vector<long long> positions;
  // Empty for a genotype file, whose allele numbers are their own labels.
  std::vector<std::vector<std::string>> alleleLabels;
  // What a run on this input should not pass over in silence.
  std::vector<std::string> warnings;
  // HLA typings only (empty loci otherwise).
  TypingSummary typing;
};

// The format of a file read with --format auto: .vcf, .vcf.gz and .bcf
// are VCF/BCF, and .ped beside a .map is PLINK, by their names alone. Any
// other file is told by its first line that is not blank (inflated when
// it is gzip'd): a header starting with id whose next columns pair up as
// the two columns of each locus (A A, A_1 A_2, A.1 A.2, A.a1 A.a2) is an
// HLA table; a line holding '%', '*' or '^' (ID%GL, an allele name, loci
// of a GL string) is GL lines; anything else, the locus count of the
// genotype text among them, is genotype text, read as it always was.
// Standard input and other streams cannot be looked at twice: they are
// genotype text unless --format says otherwise.
InputFormat detectFormat(const std::string& path);

// The format the source is read as.
InputFormat formatOf(const InputSource& source);

// Every file reading the source may open: the input, a PLINK .map, a VCF's index.
std::vector<std::string> filesRead(const InputSource& source);

// Reads each input file once; a genotype file's text is kept in genoText
// when asked for. Lines are hashed and parsed on `threads` when given;
// reading stops with CapacityError where it would pass what `budget` leaves.
LoadedInput loadInput(const InputSource& source, bool keepGenoText, const ThreadPool* threads = nullptr,
                      const MemoryBudget& budget = {});

// Readers of VCF/BCF and PLINK files; each throws FileError, InputError,
// UsageError (a --region the file cannot serve) or CapacityError (the
// budget), and keeps the genotype text of the conversion only when asked.
LoadedInput readVcf(const std::string& path, const std::string& region, MissingAlleles missing, bool keepGenoText,
                    const MemoryBudget& budget);
LoadedInput readPed(const std::string& pedPath, const std::string& mapPath, MissingAlleles missing,
                    bool keepGenoText, const MemoryBudget& budget);

// A --region as written: CONTIG, CONTIG:RANGE, {CONTIG} or {CONTIG}:RANGE,
// where RANGE is POS, START-END or START- (positions from 1, commas
// allowed). A contig whose name holds colons (HLA-A*01:01:01:01) may be
// written bare or in braces; unbraced, a tail after the last colon that
// reads as a range may also be one, which the file's contigs decide.
struct RegionReading {
  std::string contig;
  long long begin = 1;
  long long end = 0;  // 0: to the contig's end
  bool ranged = false;
};

// The ways the text can be read, the whole text as a contig first; a
// UsageError when it is no region at all (or a range in it is wrong).
std::vector<RegionReading> regionReadings(const std::string& region);

// Path of the .map file beside a .ped file: its extension replaced by .map.
std::string mapPathOf(const std::string& pedPath);

}  // namespace hapfreq
