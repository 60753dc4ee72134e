// Reading back what a test's program or call wrote: a file whole, and a
// tab-separated table as rows of cells; and a genotype file's alleles.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace hapfreq::test_files {

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::vector<std::string>> tsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
      const std::size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

// A genotype-format file's individuals as [individual][locus * 2 + side],
// 0 for a missing allele.
inline std::vector<std::vector<int>> genoRows(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  int loci = 0;
  int individuals = 0;
  in >> loci;
  for (int l = 0; l < loci; ++l) {
    int count = 0;
    in >> count;
  }
  in >> individuals;
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(individuals), std::vector<int>(2 * loci));
  for (auto& row : rows) {
    for (int& a : row) in >> a;
  }
  if (!in) throw std::runtime_error("short genotype file " + path);
  return rows;
}

}  // namespace hapfreq::test_files
