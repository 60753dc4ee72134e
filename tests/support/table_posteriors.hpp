// Posterior pairs of every individual given a haplotype table, worked out
// literally: every pair of the table's haplotypes is tried against every
// individual's genotype (a missing allele matching any), with probability
// f1·f2, twice for two different haplotypes. What an estimate would hand
// the score test, for frequencies fixed from elsewhere.
#pragma once

#include <string>
#include <vector>

#include "stats/score_test.hpp"

namespace hapfreq {

struct TableHaplotype {
  std::vector<int> alleles;
  double frequency = 0.0;
};

// `genotypes` as [individual][locus * 2 + side], 0 for a missing allele.
PhasedSample phasedSampleFromTable(const std::vector<std::vector<int>>& genotypes,
                                   const std::vector<TableHaplotype>& table);

// Lines of alleles then a frequency, separated by tabs.
std::vector<TableHaplotype> readHaplotypeTable(const std::string& path);

}  // namespace hapfreq
