// Tab-separated tables for downstream analysis, beside the report.
#pragma once

#include <string>
#include <vector>

#include "io/text_buffer.hpp"
#include "model/allele_order.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

struct TableLabels {
  const std::vector<std::string>& locusNames;
  // [locus][allele - 1]; empty when allele numbers are their own labels.
  const std::vector<std::vector<std::string>>& alleleLabels;
  const std::vector<std::string>& sampleIds;  // empty: numbered from 1

  void putAllele(TextBuffer& out, std::size_t locus, int allele) const {
    if (alleleLabels.empty()) {
      out.putInt(allele);
    } else {
      out.put(alleleLabels[locus][static_cast<std::size_t>(allele) - 1]);
    }
  }
};

// row, frequency, expected count (frequency x 2 x complete individuals), then
// the allele label of every locus.
void writeHaplotypeTable(const TextSink& out, const Block& block, const KeyDecoder& decoder, int completeIndividuals,
                         const TableLabels& labels);

// One line per listed pair of every individual; an individual with missing
// data, or without a listed pair, gets one line saying so. Individuals are
// formatted on `threads` when given.
void writePairTable(const TextSink& out, const Block& block, const std::vector<ClassId>& classOfSample,
                    double minShare, const TableLabels& labels, const ThreadPool* threads = nullptr);

}  // namespace hapfreq
