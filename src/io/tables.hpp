// Tab-separated tables for downstream analysis, beside the report.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "io/text_buffer.hpp"
#include "io/text_escape.hpp"
#include "model/allele_order.hpp"
#include "model/haplotype.hpp"
#include "stats/intervals.hpp"
#include "stats/linkage.hpp"

namespace hapfreq {

struct TableLabels {
  const std::vector<std::string>& locusNames;
  // [locus][allele - 1]; empty when allele numbers are their own labels.
  const std::vector<std::vector<std::string>>& alleleLabels;
  const std::vector<std::string>& sampleIds;  // empty: numbered from 1
  // The alleles are HLA names (GL and HLA-table input): haplotypes are also
  // written whole, in GL form (A*01:01~C*07:01~B*08:01).
  bool namedAlleles = false;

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
  // A haplotype of named alleles in GL form: its loci's names joined by ~.
  std::string glHaplotype(const std::vector<int>& alleles) const {
    std::string text;
    for (std::size_t l = 0; l < alleles.size(); ++l) {
      if (l > 0) text += '~';
      text += alleleLabels[l][static_cast<std::size_t>(alleles[l]) - 1];
    }
    return text;
  }
};

// The haplotype table's columns before its locus columns, in order: row,
// frequency, expected_count, with bootstrap intervals ci_low, ci_high,
// bootstrap_support, and for named alleles haplotype. The table's header
// and the run summary both take them from here, so a reader told them by
// the summary reads the table right.
std::vector<std::string> haplotypeTableColumns(bool intervals, bool namedAlleles = false);

// row, frequency, expected count (frequency x 2 x the individuals used),
// with `intervals` ci_low, ci_high and bootstrap_support, for named alleles
// the haplotype in GL form, then the allele label of every locus.
void writeHaplotypeTable(const TextSink& out, const Block& block, const KeyDecoder& decoder, int individualsUsed,
                         const TableLabels& labels, const RowIntervals* intervals = nullptr);

// One line of the linkage table: a pair of loci, its D' and r², and with
// the bootstrap their 95% intervals.
struct LinkageLine {
  LocusPairLinkage value;
  double dPrimeLow = 0.0, dPrimeHigh = 0.0, r2Low = 0.0, r2High = 0.0;
};

// Fills `lines` with the next lines in order and returns false once there
// are none left.
using LinkageLines = std::function<bool(std::vector<LinkageLine>& lines)>;

// locus1, locus2, d_prime, r2 (with `intervals` their 95% intervals) for
// every pair of loci, written as `next` hands them over, so that the table
// of many loci is never held whole.
void writeLinkageTable(const TextSink& out, const LinkageLines& next, const std::vector<std::string>& locusNames,
                       bool intervals);

// One line per listed pair of every individual (at most `top`, 0: all, as
// forEachListedPair takes them); an individual with missing
// data, or without a listed pair, gets one line saying so. For named
// alleles a last column, pair_gl, gives the pair in GL form (h1+h2). Individuals are
// formatted on `threads` when given.
void writePairTable(const TextSink& out, const Block& block, const KeyDecoder& decoder,
                    const std::vector<ClassId>& classOfSample, double minShare, const TableLabels& labels,
                    const ThreadPool* threads = nullptr, int top = 0);

}  // namespace hapfreq
