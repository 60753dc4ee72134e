// PLINK text input: a .ped file of samples (six leading columns, then two
// allele columns per variant, 0 for missing) and its .map of variants.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/errors.hpp"
#include "io/input.hpp"
#include "io/text_source.hpp"

namespace hapfreq {

namespace {

std::vector<std::string> tokensOf(const std::string& line) {
  std::vector<std::string> tokens;
  std::istringstream in(line);
  std::string t;
  while (in >> t) tokens.push_back(t);
  return tokens;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// The file's lines, read once (and inflated when compressed).
std::istringstream openText(const std::string& path) { return std::istringstream(std::string(readInputText(path).view())); }

std::vector<std::string> readMap(const std::string& path) {
  std::istringstream in = openText(path);
  std::vector<std::string> names;
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (blank(line)) continue;
    const std::vector<std::string> t = tokensOf(line);
    if (t.size() < 3) throw InputError(path, number, "a .map line needs chromosome, variant ID and position");
    names.push_back(t[1]);
  }
  if (in.bad()) throw FileError("cannot read '" + path + "'");
  if (names.empty()) throw InputError(path, number, "the .map file lists no variants");
  return names;
}

}  // namespace

ConvertedGenotypes convertPed(const std::string& pedPath, const std::string& mapPath) {
  ConvertedGenotypes out;
  out.locusNames = readMap(mapPath);
  const std::size_t variants = out.locusNames.size();

  std::istringstream in = openText(pedPath);
  std::vector<std::vector<std::string>> labels;  // per sample, 2 per variant
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (blank(line)) continue;
    std::vector<std::string> t = tokensOf(line);
    if (t.size() != 6 + 2 * variants) {
      throw InputError(pedPath, number,
                       "the line has " + std::to_string(t.size() < 6 ? 0 : t.size() - 6) +
                           " allele columns after its six leading columns; the .map lists " +
                           std::to_string(variants) + " variants, which need " + std::to_string(2 * variants));
    }
    out.sampleIds.push_back(t[1]);
    labels.emplace_back(t.begin() + 6, t.end());
  }
  if (in.bad()) throw FileError("cannot read '" + pedPath + "'");

  // Alleles of each variant are numbered in byte order of their labels, so
  // the numbering does not depend on the order of the samples.
  std::vector<int> nAllele(variants);
  std::vector<std::map<std::string, int>> number_of(variants);
  for (std::size_t v = 0; v < variants; ++v) {
    for (const auto& sample : labels) {
      for (int side = 0; side < 2; ++side) {
        const std::string& a = sample[2 * v + side];
        if (a != "0") number_of[v].emplace(a, 0);
      }
    }
    std::vector<std::string> ordered;
    int next = 0;
    for (auto& [label, n] : number_of[v]) {
      n = ++next;
      ordered.push_back(label);
    }
    // A variant without any called allele still needs one allele to count.
    nAllele[v] = std::max(next, 1);
    if (ordered.empty()) ordered.push_back("0");
    out.alleleLabels.push_back(std::move(ordered));
  }
  std::vector<std::vector<int>> alleles(labels.size(), std::vector<int>(2 * variants));
  for (std::size_t s = 0; s < labels.size(); ++s) {
    for (std::size_t i = 0; i < 2 * variants; ++i) {
      const std::string& a = labels[s][i];
      alleles[s][i] = a == "0" ? 0 : number_of[i / 2].at(a);
    }
  }
  out.genoText = genotypeText(nAllele, alleles);
  return out;
}

}  // namespace hapfreq
