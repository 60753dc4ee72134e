#include "io/report.hpp"

#include "base/thread_pool.hpp"

namespace hapfreq {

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

std::vector<ListedPair> listedPairs(const HapTable& table, const PairList& pairs, double minShare) {
  // Only a partly typed genotype allows a homozygous pair beside
  // heterozygous ones (a complete one has one homozygous pair or none); in
  // its list each heterozygous pair stands for both of its orientations.
  bool homozygous = false;
  bool heterozygous = false;
  for (const RowPair& p : pairs) (p.first == p.second ? homozygous : heterozygous) = true;
  const bool byMultiplicity = homozygous && heterozygous;
  const auto weighted = [&](const RowPair& p) {
    const double product = table.frequency(p.first) * table.frequency(p.second);
    return byMultiplicity && p.first != p.second ? 2.0 * product : product;
  };
  double total = 0.0;
  for (const RowPair& p : pairs) total += weighted(p);
  std::vector<ListedPair> listed;
  // With no pair of two surviving haplotypes nothing can be listed.
  if (!(total > 0.0)) return listed;
  for (const RowPair& p : pairs) {
    const double share = weighted(p) / total;
    if (share > minShare) listed.push_back({static_cast<int>(listed.size()) + 1, p, share});
  }
  return listed;
}

ListedPairsByClass::ListedPairsByClass(const Block& block, double minShare, const ThreadPool* threads) {
  const std::size_t classes = block.lists.size();
  constexpr std::size_t kChunk = 4096;
  // Each chunk of classes lists its pairs apart; the chunks are then laid end to end.
  std::vector<std::vector<ListedPair>> chunkPairs((classes + kChunk - 1) / kChunk);
  std::vector<std::size_t> counts(classes);
  forEachChunk(threads, classes, kChunk, [&](std::size_t begin, std::size_t end) {
    std::vector<ListedPair>& out = chunkPairs[begin / kChunk];
    for (std::size_t c = begin; c < end; ++c) {
      const std::vector<ListedPair> listed = listedPairs(block.table, block.lists[c], minShare);
      out.insert(out.end(), listed.begin(), listed.end());
      counts[c] = listed.size();
    }
  });
  begin_.reserve(classes + 1);
  begin_.push_back(0);
  for (const std::size_t n : counts) begin_.push_back(begin_.back() + n);
  pairs_.reserve(begin_.back());
  for (const std::vector<ListedPair>& chunk : chunkPairs) pairs_.insert(pairs_.end(), chunk.begin(), chunk.end());
}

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
  head.flush(out);

  const ListedPairsByClass listed(input.block, input.minShare, threads);
  writeItems(out, input.classOfSample.size(), threads, [&](std::size_t i, TextBuffer& text) {
    text.put("Individual ID:#");
    text.putInt(static_cast<int>(i + 1));
    text.put('\n');
    const ClassId id = input.classOfSample[i];
    if (id.isNone()) {
      text.put("Missing data!\n");
      return;
    }
    for (const ListedPair& p : listed.of(id)) {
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
    }
  });
}

}  // namespace hapfreq
