#include "io/input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>

#include <unistd.h>

#include "base/errors.hpp"
#include "io/output_files.hpp"
#include "io/text_buffer.hpp"
#include "io/text_source.hpp"

namespace hapfreq {

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A FileError unless the path names something readable other than a
// directory. Nothing is opened: a pipe or FIFO must be read only once, by
// its reader.
void checkReadable(const std::string& path) {
  if (isStandardStream(path)) return;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw FileError("cannot read '" + path + "': it is a directory");
  if (::access(path.c_str(), R_OK) != 0) throw FileError("cannot open '" + path + "': " + std::strerror(errno));
}




}  // namespace

std::string mapPathOf(const std::string& pedPath) {
  return std::filesystem::path(pedPath).replace_extension(".map").string();
}

InputFormat detectFormat(const std::string& path) {
  if (endsWith(path, ".vcf") || endsWith(path, ".vcf.gz") || endsWith(path, ".bcf")) return InputFormat::Vcf;
  std::error_code ec;
  if (endsWith(path, ".ped") && std::filesystem::exists(mapPathOf(path), ec)) return InputFormat::Ped;
  return InputFormat::Geno;
}

namespace {

TextBuffer genotypeHeader(const std::vector<int>& nAllele, std::size_t samples) {
  TextBuffer text;
  text.putInt(nAllele.size());
  text.put('\n');
  for (std::size_t l = 0; l < nAllele.size(); ++l) {
    if (l) text.put(' ');
    text.putInt(nAllele[l]);
  }
  text.put('\n');
  text.putInt(samples);
  text.put('\n');
  return text;
}

void putGenotypeLine(TextBuffer& text, std::span<const int> alleles) {
  for (std::size_t i = 0; i < alleles.size(); ++i) {
    if (i) text.put(' ');
    text.putInt(alleles[i]);
  }
  text.put('\n');
}

}  // namespace

std::string genotypeText(const std::vector<int>& nAllele, const std::vector<std::vector<int>>& alleles) {
  TextBuffer text = genotypeHeader(nAllele, alleles.size());
  for (const std::vector<int>& sample : alleles) putGenotypeLine(text, sample);
  return text.take();
}

std::string genotypeTextOfSites(const std::vector<int>& nAllele, const std::vector<int>& calls, std::size_t samples) {
  TextBuffer text = genotypeHeader(nAllele, samples);
  const std::size_t sites = nAllele.size();
  // Samples a block at a time: the block's calls are gathered site by site
  // (reading along the sites' rows), then written sample by sample.
  constexpr std::size_t kBlock = 256;
  std::vector<int> block;
  for (std::size_t first = 0; first < samples; first += kBlock) {
    const std::size_t n = std::min(kBlock, samples - first);
    block.assign(n * 2 * sites, 0);
    for (std::size_t site = 0; site < sites; ++site) {
      const int* row = calls.data() + site * 2 * samples + 2 * first;
      for (std::size_t s = 0; s < n; ++s) {
        block[s * 2 * sites + 2 * site] = row[2 * s];
        block[s * 2 * sites + 2 * site + 1] = row[2 * s + 1];
      }
    }
    for (std::size_t s = 0; s < n; ++s) putGenotypeLine(text, std::span<const int>(block).subspan(s * 2 * sites, 2 * sites));
  }
  return text.take();
}

const char* inputFormatName(InputFormat format) {
  switch (format) {
    case InputFormat::Geno:
      return "geno";
    case InputFormat::Vcf:
      return "vcf";
    case InputFormat::Ped:
      return "ped";
    case InputFormat::Auto:
      break;
  }
  return "by extension";
}

InputFormat formatOf(const InputSource& source) {
  return source.format == InputFormat::Auto ? detectFormat(source.path) : source.format;
}

std::vector<std::string> filesRead(const InputSource& source) {
  std::vector<std::string> files{source.path};
  const InputFormat format = formatOf(source);
  if (format == InputFormat::Ped) files.push_back(mapPathOf(source.path));
  if (format == InputFormat::Vcf && !source.region.empty()) {
    for (const char* index : {".tbi", ".csi"}) files.push_back(source.path + index);
  }
  return files;
}

LoadedInput loadInput(const InputSource& source, bool keepGenoText, const ThreadPool* threads,
                      const MemoryBudget& budget) {
  LoadedInput loaded;
  loaded.format = formatOf(source);
  if (!source.region.empty() && loaded.format != InputFormat::Vcf) {
    throw UsageError("--region works on VCF and BCF input only");
  }
  const std::string name = isStandardStream(source.path) ? "standard input" : source.path;
  if (loaded.format == InputFormat::Geno) {
    checkReadable(source.path);
    // Read once, so that a pipe is read once and --geno-out copies what was
    // read; the text counts against the budget as it arrives.
    const InputText bytes = readInputText(source.path, budget);
    loaded.data = readGenotypes(bytes.view(), name, source.missing, threads, budget);
    if (keepGenoText) loaded.genoText = std::string(bytes.view());
    for (int l = 0; l < loaded.data.nloci; ++l) loaded.locusNames.push_back("L" + std::to_string(l + 1));
    return loaded;
  }
  if (isStandardStream(source.path) && loaded.format == InputFormat::Ped) {
    throw UsageError("PLINK input cannot come from standard input: its .map file lies beside the .ped file");
  }
  if (isStandardStream(source.path) && !source.region.empty()) {
    throw UsageError("--region needs an indexed file, not standard input");
  }
  checkReadable(source.path);
  ConvertedGenotypes converted = loaded.format == InputFormat::Vcf
                                     ? convertVcf(source.path, source.region)
                                     : convertPed(source.path, mapPathOf(source.path));
  loaded.data = readGenotypes(converted.genoText, name + " (converted)", source.missing, threads, budget);
  loaded.genoText = std::move(converted.genoText);
  loaded.sampleIds = std::move(converted.sampleIds);
  loaded.locusNames = std::move(converted.locusNames);
  loaded.alleleLabels = std::move(converted.alleleLabels);
  return loaded;
}

}  // namespace hapfreq
