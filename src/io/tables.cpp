#include "io/tables.hpp"

#include <cstdio>

#include "io/report.hpp"

namespace hapfreq {

std::string exactNumber(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

void writeHaplotypeTable(std::ostream& out, const Block& block, const KeyDecoder& decoder, int completeIndividuals,
                         const TableLabels& labels) {
  std::string text = "row\tfrequency\texpected_count";
  for (const std::string& name : labels.locusNames) text += "\t" + name;
  text += "\n";
  const HapTable& table = block.table;
  for (const Row r : table.rows()) {
    const double f = table.frequency(r);
    text += std::to_string(rowNumber(r)) + "\t" + exactNumber(f) + "\t" + exactNumber(f * 2.0 * completeIndividuals);
    const std::vector<int> alleles = decoder.alleles(table.key(r));
    for (std::size_t l = 0; l < alleles.size(); ++l) text += "\t" + labels.allele(l, alleles[l]);
    text += "\n";
  }
  out << text;
}

void writePairTable(std::ostream& out, const Block& block, const std::vector<ClassId>& classOfSample,
                    double minShare, const TableLabels& labels) {
  std::string text = "individual\tstatus\tpair\tfirst_row\tsecond_row\tshare\n";
  for (std::size_t i = 0; i < classOfSample.size(); ++i) {
    const std::string id = labels.sampleIds.empty() ? std::to_string(i + 1) : labels.sampleIds[i];
    const ClassId cls = classOfSample[i];
    if (cls.isNone()) {
      text += id + "\tmissing\tNA\tNA\tNA\tNA\n";
      continue;
    }
    const std::vector<ListedPair> listed = listedPairs(block.table, block.lists[cls.at()], minShare);
    if (listed.empty()) text += id + "\tnone\tNA\tNA\tNA\tNA\n";
    for (const ListedPair& p : listed) {
      text += id + "\tlisted\t" + std::to_string(p.number) + "\t" + std::to_string(rowNumber(p.rows.first)) + "\t" +
              std::to_string(rowNumber(p.rows.second)) + "\t" + exactNumber(p.share) + "\n";
    }
  }
  out << text;
}

}  // namespace hapfreq
