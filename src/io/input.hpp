// Loading the genotypes of a run from any supported format. VCF/BCF and
// PLINK files are converted to the genotype text format first and read from
// that text, so a converted run and a run on the written conversion give the
// same report.
#pragma once

#include <string>
#include <vector>

#include "io/genotype_reader.hpp"
#include "io/input_format.hpp"

namespace hapfreq {

// A file converted to the genotype text format, with the names it carries.
struct ConvertedGenotypes {
  std::string genoText;
  std::vector<std::string> sampleIds;
  std::vector<std::string> locusNames;
  std::vector<std::vector<std::string>> alleleLabels;  // [locus][allele - 1]
};

struct LoadedInput {
  InputFormat format = InputFormat::Geno;
  GenotypeData data;
  // The input in the genotype format: a conversion, or for a genotype file
  // its text as read when --geno-out asks for it (empty otherwise).
  std::string genoText;
  std::vector<std::string> sampleIds;      // empty: individuals are numbered
  std::vector<std::string> locusNames;     // L1.. for a genotype file
  // Empty for a genotype file, whose allele numbers are their own labels.
  std::vector<std::vector<std::string>> alleleLabels;
};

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

// Converters; each throws FileError or InputError.
ConvertedGenotypes convertVcf(const std::string& path, const std::string& region);
ConvertedGenotypes convertPed(const std::string& pedPath, const std::string& mapPath);

// Path of the .map file beside a .ped file: its extension replaced by .map.
std::string mapPathOf(const std::string& pedPath);

// Genotype text from per-sample allele numbers (0 = missing), two per locus.
std::string genotypeText(const std::vector<int>& nAllele, const std::vector<std::vector<int>>& alleles);
// The same from the calls of each site in turn, two per sample (site s,
// sample i at 2·(s·samples + i)), as a VCF holds them.
std::string genotypeTextOfSites(const std::vector<int>& nAllele, const std::vector<int>& calls, std::size_t samples);

}  // namespace hapfreq
