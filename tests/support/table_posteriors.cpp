#include "table_posteriors.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hapfreq {
namespace {

bool sideMatches(int typed, int allele) { return typed == 0 || typed == allele; }

// Whether the haplotypes a and b, in either order, give the genotype.
bool explains(const std::vector<int>& genotype, const std::vector<int>& a, const std::vector<int>& b) {
  for (int order = 0; order < 2; ++order) {
    // The orientation is chosen per locus: the genotype is unphased.
    bool all = true;
    for (std::size_t l = 0; l < a.size() && all; ++l) {
      const int g1 = genotype[2 * l];
      const int g2 = genotype[2 * l + 1];
      all = (sideMatches(g1, a[l]) && sideMatches(g2, b[l])) || (sideMatches(g1, b[l]) && sideMatches(g2, a[l]));
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

PhasedSample phasedSampleFromTable(const std::vector<std::vector<int>>& genotypes,
                                   const std::vector<TableHaplotype>& table) {
  PhasedSample sample;
  for (const TableHaplotype& h : table) sample.frequency.push_back(h.frequency);
  sample.pairs.resize(genotypes.size());
  for (std::size_t i = 0; i < genotypes.size(); ++i) {
    bool typed = false;
    for (const int a : genotypes[i]) typed = typed || a != 0;
    if (!typed) continue;
    ++sample.sampleSize;
    double total = 0.0;
    for (std::size_t a = 0; a < table.size(); ++a) {
      for (std::size_t b = a; b < table.size(); ++b) {
        if (!explains(genotypes[i], table[a].alleles, table[b].alleles)) continue;
        const double p = table[a].frequency * table[b].frequency * (a == b ? 1.0 : 2.0);
        if (p <= 0.0) continue;
        sample.pairs[i].push_back({a, b, p});
        total += p;
      }
    }
    for (HaplotypePair& pair : sample.pairs[i]) pair.share /= total;
  }
  return sample;
}


std::vector<TableHaplotype> readHaplotypeTable(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<TableHaplotype> table;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::vector<double> values;
    double v = 0.0;
    while (fields >> v) values.push_back(v);
    TableHaplotype h;
    h.frequency = values.back();
    for (std::size_t l = 0; l + 1 < values.size(); ++l) h.alleles.push_back(static_cast<int>(values[l]));
    table.push_back(std::move(h));
  }
  return table;
}

}  // namespace hapfreq
