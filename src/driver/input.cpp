#include "driver/input.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/errors.hpp"

namespace hapfreq {

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The file opened for reading, or a FileError that says why not.
std::ifstream openReadable(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw FileError("cannot read '" + path + "': it is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError("cannot open '" + path + "': " + std::strerror(errno));
  return in;
}

}  // namespace

std::string mapPathOf(const std::string& pedPath) {
  return pedPath.substr(0, pedPath.size() - std::string(".ped").size()) + ".map";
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

LoadedInput loadInput(const RunOptions& options) {
  LoadedInput loaded;
  loaded.format = options.format == InputFormat::Auto ? detectFormat(options.input) : options.format;
  if (!options.region.empty() && loaded.format != InputFormat::Vcf) {
    throw UsageError("--region works on VCF and BCF input only");
  }
  if (loaded.format == InputFormat::Geno) {
    std::ifstream in = openReadable(options.input);
    loaded.data = readGenotypes(in, options.input);
    for (int l = 0; l < loaded.data.nloci; ++l) {
      loaded.locusNames.push_back("L" + std::to_string(l + 1));
      std::vector<std::string> labels;
      for (int a = 1; a <= loaded.data.nAllele[l]; ++a) labels.push_back(std::to_string(a));
      loaded.alleleLabels.push_back(std::move(labels));
    }
    return loaded;
  }
  openReadable(options.input);
  ConvertedGenotypes converted = loaded.format == InputFormat::Vcf
                                     ? convertVcf(options.input, options.region)
                                     : convertPed(options.input, mapPathOf(options.input));
  std::istringstream text(converted.genoText);
  loaded.data = readGenotypes(text, options.input + " (converted)");
  loaded.genoText = std::move(converted.genoText);
  loaded.sampleIds = std::move(converted.sampleIds);
  loaded.locusNames = std::move(converted.locusNames);
  loaded.alleleLabels = std::move(converted.alleleLabels);
  return loaded;
}

}  // namespace hapfreq
