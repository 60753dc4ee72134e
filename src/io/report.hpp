// The run's report: the final haplotypes with their frequencies, then every
// individual's haplotype pairs with a posterior share above the threshold.
#pragma once

#include <span>
#include <vector>

#include "io/text_buffer.hpp"
#include "model/allele_order.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

struct ReportInput {
  const Block& block;                // final block: keys over every segment
  const std::vector<ClassId>& classOfSample;
  const KeyDecoder& decoder;
  double minShare = 0.1;             // pairs are listed when their share is strictly above
};

// Individuals are formatted on `threads` when given; the text is the same.
void writeReport(const TextSink& out, const ReportInput& input, const ThreadPool* threads = nullptr);

// Rows are numbered from 1 in every output.
inline std::uint64_t rowNumber(Row row) { return std::uint64_t{row.value()} + 1; }

// A pair of a class whose posterior share is above the threshold.
struct ListedPair {
  int number;  // from 1 within the class
  RowPair rows;
  double share;
};

// The pairs of `pairs` listed in the report, in list order: the share of a
// pair is its probability over the class total, its frequency product, twice
// for a heterozygous pair of a partly typed genotype.
std::vector<ListedPair> listedPairs(const HapTable& table, const PairList& pairs, double minShare);

// The listed pairs of every class of a block, found once (on the threads
// when given) for outputs that visit each class once per individual.
class ListedPairsByClass {
 public:
  ListedPairsByClass(const Block& block, double minShare, const ThreadPool* threads);
  std::span<const ListedPair> of(ClassId cls) const {
    return std::span<const ListedPair>(pairs_).subspan(begin_[cls.at()], begin_[cls.at() + 1] - begin_[cls.at()]);
  }

 private:
  std::vector<std::size_t> begin_;  // one more than the classes
  std::vector<ListedPair> pairs_;
};

// Text of each table row, made once and copied wherever the row is named.
class RowTexts {
 public:
  template <typename Format>
  RowTexts(const HapTable& table, Format format) {
    TextBuffer buffer;
    begin_.push_back(0);
    for (const Row r : table.rows()) {
      format(r, buffer);
      begin_.push_back(buffer.size());
    }
    text_ = buffer.take();
  }
  std::string_view of(Row r) const {
    return std::string_view(text_).substr(begin_[r.at()], begin_[r.at() + 1] - begin_[r.at()]);
  }

 private:
  std::vector<std::size_t> begin_;
  std::string text_;
};

}  // namespace hapfreq
