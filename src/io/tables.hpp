// Tab-separated tables for downstream analysis, beside the report.
#pragma once

#include <string>
#include <vector>

#include "io/text_buffer.hpp"
#include "io/text_escape.hpp"
#include "model/allele_order.hpp"
#include "model/haplotype.hpp"
#include "stats/linkage.hpp"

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
  // The same as a field of a table, escaped as putTsvField does.
  void putAlleleField(TextBuffer& out, std::size_t locus, int allele) const {
    if (alleleLabels.empty()) {
      out.putInt(allele);
    } else {
      putTsvField(out, alleleLabels[locus][static_cast<std::size_t>(allele) - 1]);
    }
  }
};

// Bootstrap columns of the haplotype table, one value per row.
struct RowIntervals {
  std::vector<double> low;
  std::vector<double> high;
  std::vector<double> support;
};

// row, frequency, expected count (frequency x 2 x complete individuals),
// with `intervals` ci_low, ci_high and bootstrap_support, then the allele
// label of every locus.
void writeHaplotypeTable(const TextSink& out, const Block& block, const KeyDecoder& decoder, int completeIndividuals,
                         const TableLabels& labels, const RowIntervals* intervals = nullptr);

// Bootstrap columns of the linkage table, one value per pair of loci.
struct LinkageIntervals {
  std::vector<double> dPrimeLow, dPrimeHigh, r2Low, r2High;
};

// locus1, locus2, d_prime, r2 (with `intervals` their 95% intervals) for
// every pair of loci.
void writeLinkageTable(const TextSink& out, const std::vector<LocusPairLinkage>& pairs,
                       const std::vector<std::string>& locusNames, const LinkageIntervals* intervals = nullptr);

// One line per listed pair of every individual; an individual with missing
// data, or without a listed pair, gets one line saying so. Individuals are
// formatted on `threads` when given.
void writePairTable(const TextSink& out, const Block& block, const std::vector<ClassId>& classOfSample,
                    double minShare, const TableLabels& labels, const ThreadPool* threads = nullptr);

}  // namespace hapfreq
