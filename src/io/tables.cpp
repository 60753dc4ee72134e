#include "io/tables.hpp"

#include "io/report.hpp"

namespace hapfreq {

void writeHaplotypeTable(const TextSink& out, const Block& block, const KeyDecoder& decoder, int completeIndividuals,
                         const TableLabels& labels) {
  TextBuffer text;
  text.put("row\tfrequency\texpected_count");
  for (const std::string& name : labels.locusNames) {
    text.put('\t');
    text.put(name);
  }
  text.put('\n');
  const HapTable& table = block.table;
  for (const Row r : table.rows()) {
    const double f = table.frequency(r);
    text.putInt(rowNumber(r));
    text.put('\t');
    text.putExact(f);
    text.put('\t');
    text.putExact(f * 2.0 * completeIndividuals);
    const std::vector<int> alleles = decoder.alleles(table.key(r));
    for (std::size_t l = 0; l < alleles.size(); ++l) {
      text.put('\t');
      labels.putAllele(text, l, alleles[l]);
    }
    text.put('\n');
    text.flushIfFull(out);
  }
  text.flush(out);
}

void writePairTable(const TextSink& out, const Block& block, const std::vector<ClassId>& classOfSample,
                    double minShare, const TableLabels& labels, const ThreadPool* threads) {
  out("individual\tstatus\tpair\tfirst_row\tsecond_row\tshare\n");
  const ListedPairsByClass listed(block, minShare, threads);
  writeItems(out, classOfSample.size(), threads, [&](std::size_t i, TextBuffer& text) {
    const auto putId = [&] {
      if (labels.sampleIds.empty()) {
        text.putInt(i + 1);
      } else {
        text.put(labels.sampleIds[i]);
      }
    };
    const ClassId cls = classOfSample[i];
    if (cls.isNone()) {
      putId();
      text.put("\tmissing\tNA\tNA\tNA\tNA\n");
      return;
    }
    const std::span<const ListedPair> pairs = listed.of(cls);
    if (pairs.empty()) {
      putId();
      text.put("\tnone\tNA\tNA\tNA\tNA\n");
    }
    for (const ListedPair& p : pairs) {
      putId();
      text.put("\tlisted\t");
      text.putInt(p.number);
      text.put('\t');
      text.putInt(rowNumber(p.rows.first));
      text.put('\t');
      text.putInt(rowNumber(p.rows.second));
      text.put('\t');
      text.putExact(p.share);
      text.put('\n');
    }
  });
}

}  // namespace hapfreq
