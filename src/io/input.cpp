#include "io/input.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "base/errors.hpp"
#include "io/output_files.hpp"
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

std::string genotypeText(const std::vector<int>& nAllele, const std::vector<std::vector<int>>& alleles) {
  std::string text = std::to_string(nAllele.size()) + "\n";
  for (std::size_t l = 0; l < nAllele.size(); ++l) text += (l ? " " : "") + std::to_string(nAllele[l]);
  text += "\n" + std::to_string(alleles.size()) + "\n";
  for (const std::vector<int>& sample : alleles) {
    for (std::size_t i = 0; i < sample.size(); ++i) {
      if (i) text += ' ';
      text += std::to_string(sample[i]);
    }
    text += '\n';
  }
  return text;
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
    // Read once, so that a pipe is read once and --geno-out copies what was read.
    const InputText bytes = readInputText(source.path);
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
