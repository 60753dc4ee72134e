// The run's report: the final haplotypes with their frequencies, then every
// individual's haplotype pairs with a posterior share above the threshold.
#pragma once

#include <span>
#include <vector>

#include "estimation/posterior_shares.hpp"
#include "io/text_buffer.hpp"
#include "model/allele_order.hpp"
#include "model/haplotype.hpp"

namespace hapfreq {

struct ReportInput {
  const Block& block;                // final block: keys over every segment
  const std::vector<ClassId>& classOfSample;
  const KeyDecoder& decoder;
  double minShare = 0.1;             // pairs are listed when their share is strictly above
  int top = 0;                       // of those, at most this many (ListedPairs); 0: all
};

// Individuals are formatted on `threads` when given; the text is the same.
void writeReport(const TextSink& out, const ReportInput& input, const ThreadPool* threads = nullptr);

// Rows are numbered from 1 in every output.
inline std::uint64_t rowNumber(Row row) { return std::uint64_t{row.value()} + 1; }

// A pair of a class whose posterior share is above the threshold.
struct ListedPair {
  int number;  // from 1 among the listed pairs of the class
  RowPair rows;
  double share;
};

// Which of a class's pairs the outputs list: those whose share is strictly
// above `minShare`, and of them, when `top` is set and more are above it,
// the `top` ones of the largest shares, equal shares taken in list order.
// The two commute (the threshold only cuts the smallest shares off), so
// --top and --min-share give the same pairs in either order. Returns the
// positions in `pairs` of those listed, in list order.
std::vector<std::size_t> listedPositions(std::span<const double> shares, double minShare, int top);

// Hands `visit` the pairs of a class that the outputs list, in list order:
// those whose share (parallel to `pairs`, as PosteriorSharesByClass gives
// them) is strictly above `minShare`, at most `top` of them (0: all; see
// listedPositions). Returns how many were listed.
template <typename Visit>
int forEachListedPair(PairSpan pairs, std::span<const double> shares, double minShare, int top, Visit visit) {
  int listed = 0;
  if (top == 0) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (shares[i] > minShare) visit(ListedPair{++listed, pairs[i], shares[i]});
    }
    return listed;
  }
  for (const std::size_t i : listedPositions(shares, minShare, top)) visit(ListedPair{++listed, pairs[i], shares[i]});
  return listed;
}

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
