// The run's report: the final haplotypes with their frequencies, then every
// individual's haplotype pairs with a posterior share above the threshold.
#pragma once

#include <ostream>
#include <vector>

#include "model/allele_order.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

struct ReportInput {
  const Block& block;                // final block: keys over every segment
  const std::vector<ClassId>& classOfSample;
  const KeyDecoder& decoder;
  double minShare = 0.1;             // pairs are listed when their share is strictly above
};

void writeReport(std::ostream& out, const ReportInput& input);

// Rows are numbered from 1 in every output.
inline std::uint64_t rowNumber(Row row) { return std::uint64_t{row.value()} + 1; }

// A pair of a class whose posterior share is above the threshold.
struct ListedPair {
  int number;  // from 1 within the class
  RowPair rows;
  double share;
};

// The pairs of `pairs` listed in the report, in list order: the share of a
// pair is its frequency product over the class total.
std::vector<ListedPair> listedPairs(const HapTable& table, const PairList& pairs, double minShare);

}  // namespace hapfreq
