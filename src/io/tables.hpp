// Tab-separated tables for downstream analysis, beside the report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "model/allele_order.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

struct TableLabels {
  const std::vector<std::string>& locusNames;
  // [locus][allele - 1]; empty when allele numbers are their own labels.
  const std::vector<std::vector<std::string>>& alleleLabels;
  const std::vector<std::string>& sampleIds;  // empty: numbered from 1

  std::string allele(std::size_t locus, int allele) const {
    return alleleLabels.empty() ? std::to_string(allele) : alleleLabels[locus][static_cast<std::size_t>(allele) - 1];
  }
};

// row, frequency, expected count (frequency x 2 x complete individuals), then
// the allele label of every locus.
void writeHaplotypeTable(std::ostream& out, const Block& block, const KeyDecoder& decoder, int completeIndividuals,
                         const TableLabels& labels);

// One line per listed pair of every individual; an individual with missing
// data, or without a listed pair, gets one line saying so.
void writePairTable(std::ostream& out, const Block& block, const std::vector<ClassId>& classOfSample,
                    double minShare, const TableLabels& labels);

// A frequency with enough digits to read back the same double.
std::string exactNumber(double value);

}  // namespace hapfreq
