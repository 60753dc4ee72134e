/*
 * Writes a run's results as text to a sink: first the numbered haplotype table, then a section per
 * individual. An individual finds its pairs and shares through its class, so members of one class
 * get identical listings. When a top count is set, listedPositions picks the pairs to list.
 */
#include "io/report.hpp"

#include <algorithm>

#include "base/thread_pool.hpp"

namespace hapfreq {

// With shares 0.3, 0.05, 0.3, 0.4, minShare 0.1 and top 2, positions 0, 2, 3 pass; sorting by
// share gives 3, 0, 2, the cut leaves 3, 0, and the result is 0, 3.
std::vector<std::size_t> listedPositions(std::span<const double> shares, double minShare, int top) {
  std::vector<std::size_t> above;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    if (shares[i] > minShare) above.push_back(i);
  }
  const std::size_t keep = static_cast<std::size_t>(top);
  // A negative top turns into a huge keep, so top itself is tested first.
  if (top <= 0 || above.size() <= keep) return above;
  // The largest shares first, equal ones in list order; the kept ones are
  // listed in list order again.
  std::stable_sort(above.begin(), above.end(), [&](std::size_t x, std::size_t y) { return shares[x] > shares[y]; });
  above.resize(keep);
  std::sort(above.begin(), above.end());
  return above;
}

namespace {

// "a b c " with the alleles of a row, as the report writes them.
RowTexts reportAlleles(const HapTable& table, const KeyDecoder& decoder) {
  return RowTexts(table, [&](Row r, TextBuffer& out) {
    for (const int allele : decoder.alleles(table.key(r))) {
      out.putInt(allele);
      out.put(' ');
    }
  });
}

}  // namespace

void writeReport(const TextSink& out, const ReportInput& input, const ThreadPool* threads) {
  const HapTable& table = input.block.table;
  const RowTexts alleles = reportAlleles(table, input.decoder);
  TextBuffer head;
  head.put("Haplotypes:\n");
  for (const Row r : table.rows()) {
    head.putInt(rowNumber(r));
    head.put('\t');
    head.put(alleles.of(r));
    head.put('\t');
    head.putFixed(table.frequency(r));
    head.put('\n');
    head.flushIfFull(out);
  }
  head.put("---------------------------------\nIndividuals Haplotypes:\n");
  // The table must reach the sink before writeItems sends the individuals there.
  head.flush(out);

  const PosteriorSharesByClass shares(input.block, threads);
  writeItems(out, input.classOfSample.size(), threads, [&](std::size_t i, TextBuffer& text) {
    text.put("Individual ID:#");
    text.putInt(static_cast<int>(i + 1));
    text.put('\n');
    const ClassId id = input.classOfSample[i];
    // A sample without a class has no list to index, so this must return before id.at().
    if (id.isNone()) {
      text.put("Missing data!\n");
      return;
    }
    forEachListedPair(input.block.lists[id.at()], shares.of(id), input.minShare, input.top, [&](const ListedPair& p) {
      text.put('#');
      text.putInt(p.number);
      text.put('\t');
      text.putInt(rowNumber(p.rows.first));
      text.put(',');
      text.putInt(rowNumber(p.rows.second));
      text.put('\t');
      text.putFixed(p.share);
      text.put('\n');
      text.put(alleles.of(p.rows.first));
      text.put('\n');
      text.put(alleles.of(p.rows.second));
      text.put('\n');
    });
  });
}

}  // namespace hapfreq
