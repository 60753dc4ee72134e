/*
 * Writes the haplotype, linkage and individual pair tables as tab-separated text. The first two
 * fill a buffer row by row, pass it on when it is full and flush the rest at the end. The pair
 * table lets a shared helper format the individuals, possibly on several threads, and still come
 * out in order. Headers and rows are produced separately and match by position alone, so a change
 * to one needs the same change to the other.
 */
#include "io/tables.hpp"

#include "io/report.hpp"

namespace hapfreq {

// With both options on there are seven names, and "haplotype" stays last, directly before the
// locus columns. The row code of the haplotype table follows this order by hand.
std::vector<std::string> haplotypeTableColumns(bool intervals, bool namedAlleles) {
  std::vector<std::string> columns{"row", "frequency", "expected_count"};
  if (intervals) columns.insert(columns.end(), {"ci_low", "ci_high", "bootstrap_support"});
  if (namedAlleles) columns.emplace_back("haplotype");
  return columns;
}

void writeHaplotypeTable(const TextSink& out, const Block& block, const KeyDecoder& decoder, int individualsUsed,
                         const TableLabels& labels, const RowIntervals* intervals) {
  TextBuffer text;
  const std::vector<std::string> columns = haplotypeTableColumns(intervals != nullptr, labels.namedAlleles);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) text.put('\t');
    text.put(columns[c]);
  }
  for (const std::string& name : labels.locusNames) {
    text.put('\t');
    putTsvField(text, name);
  }
  text.put('\n');
  const HapTable& table = block.table;
  for (const Row r : table.rows()) {
    const double f = table.frequency(r);
    text.putInt(rowNumber(r));
    text.put('\t');
    text.putExact(f);
    text.put('\t');
    // Each individual carries two haplotypes, so a frequency of 0.25 among 40 individuals gives an
    // expected count of 20.
    text.putExact(f * 2.0 * individualsUsed);
    if (intervals != nullptr) {
      // The order low, high, support must follow the header. The three vectors are indexed by the
      // table's row, so they need an entry for each row written.
      for (const std::vector<double>* column : {&intervals->low, &intervals->high, &intervals->support}) {
        text.put('\t');
        text.putExact((*column)[r.at()]);
      }
    }
    const std::vector<int> alleles = decoder.alleles(table.key(r));
    if (labels.namedAlleles) {
      text.put('\t');
      putTsvField(text, labels.glHaplotype(alleles));
    }
    for (std::size_t l = 0; l < alleles.size(); ++l) {
      text.put('\t');
      labels.putAlleleField(text, l, alleles[l]);
    }
    text.put('\n');
    text.flushIfFull(out);
  }
  text.flush(out);
}

void writeLinkageTable(const TextSink& out, const LinkageLines& next, const std::vector<std::string>& locusNames,
                       bool intervals) {
  TextBuffer text;
  text.put("locus1\tlocus2\td_prime\tr2");
  if (intervals) text.put("\td_prime_low\td_prime_high\tr2_low\tr2_high");
  text.put('\n');
  std::vector<LinkageLine> lines;
  // One vector is reused for each batch. Lines left in it when `next` returns false are not
  // written.
  while (next(lines)) {
    for (const LinkageLine& line : lines) {
      putTsvField(text, locusNames[static_cast<std::size_t>(line.value.first)]);
      text.put('\t');
      putTsvField(text, locusNames[static_cast<std::size_t>(line.value.second)]);
      for (const double v : {line.value.dPrime, line.value.r2}) {
        text.put('\t');
        text.putExact(v);
      }
      if (intervals) {
        for (const double v : {line.dPrimeLow, line.dPrimeHigh, line.r2Low, line.r2High}) {
          text.put('\t');
          text.putExact(v);
        }
      }
      text.put('\n');
      text.flushIfFull(out);
    }
  }
  text.flush(out);
}

void writePairTable(const TextSink& out, const Block& block, const KeyDecoder& decoder,
                    const std::vector<ClassId>& classOfSample, double minShare, const TableLabels& labels,
                    const ThreadPool* threads, int top) {
  // The header goes straight to the sink, so it must come before writeItems hands over the first
  // rows.
  out(labels.namedAlleles ? "individual\tstatus\tpair\tfirst_row\tsecond_row\tshare\tpair_gl\n"
                          : "individual\tstatus\tpair\tfirst_row\tsecond_row\tshare\n");
  const PosteriorSharesByClass shares(block, threads);
  // Without a listed pair the GL column is NA like the others.
  const char* const unlisted = labels.namedAlleles ? "\tNA\n" : "\n";
  // Call this only when alleles are named: it looks up allele labels, which may be empty
  // otherwise.
  const auto glOf = [&](Row r) { return labels.glHaplotype(decoder.alleles(block.table.key(r))); };
  // The callback may run for several individuals at once, so it writes only to the buffer it is
  // given and just reads what it captures.
  writeItems(out, classOfSample.size(), threads, [&](std::size_t i, TextBuffer& text) {
    const auto putId = [&] {
      if (labels.sampleIds.empty()) {
        text.putInt(i + 1);
      } else {
        putTsvField(text, labels.sampleIds[i]);
      }
    };
    const ClassId cls = classOfSample[i];
    if (cls.isNone()) {
      putId();
      text.put("\tmissing\tNA\tNA\tNA\tNA");
      text.put(unlisted);
      return;
    }
    // The returned count tells whether a row was written. At zero, the individual gets a "none"
    // row below, so nobody is absent from the table.
    const int listed = forEachListedPair(block.lists[cls.at()], shares.of(cls), minShare, top, [&](const ListedPair& p) {
      putId();
      text.put("\tlisted\t");
      text.putInt(p.number);
      text.put('\t');
      text.putInt(rowNumber(p.rows.first));
      text.put('\t');
      text.putInt(rowNumber(p.rows.second));
      text.put('\t');
      text.putExact(p.share);
      if (labels.namedAlleles) {
        text.put('\t');
        putTsvField(text, glOf(p.rows.first) + "+" + glOf(p.rows.second));
      }
      text.put('\n');
    });
    if (listed == 0) {
      putId();
      text.put("\tnone\tNA\tNA\tNA\tNA");
      text.put(unlisted);
    }
  });
}

}  // namespace hapfreq
