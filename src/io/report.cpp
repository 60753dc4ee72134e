#include "io/report.hpp"

#include <cstdio>
#include <string>

namespace hapfreq {

namespace {

void appendFormatted(std::string& out, const char* format, auto... values) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, values...);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
    out.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  // "%f" of a huge value needs more room than the buffer.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), format, values...);
  out.append(big.data(), static_cast<std::size_t>(n));
}

void appendAlleles(std::string& out, KeyView key, const ReportInput& input) {
  for (const int allele : input.decoder.alleles(key)) {
    appendFormatted(out, "%d ", allele);
  }
}

// The pair entries of one genotype class, the same for each of its individuals.
std::string classEntries(const PairList& pairs, const ReportInput& input) {
  const HapTable& table = input.block.table;
  std::string out;
  for (const ListedPair& p : listedPairs(table, pairs, input.minShare)) {
    appendFormatted(out, "#%d\t%llu,%llu", p.number, static_cast<unsigned long long>(rowNumber(p.rows.first)),
                    static_cast<unsigned long long>(rowNumber(p.rows.second)));
    appendFormatted(out, "\t%f\n", p.share);
    appendAlleles(out, table.key(p.rows.first), input);
    out += "\n";
    appendAlleles(out, table.key(p.rows.second), input);
    out += "\n";
  }
  return out;
}

}  // namespace

std::vector<ListedPair> listedPairs(const HapTable& table, const PairList& pairs, double minShare) {
  double total = 0.0;
  for (const RowPair& p : pairs) total += table.frequency(p.first) * table.frequency(p.second);
  std::vector<ListedPair> listed;
  // With no pair of two surviving haplotypes nothing can be listed.
  if (!(total > 0.0)) return listed;
  for (const RowPair& p : pairs) {
    const double share = table.frequency(p.first) * table.frequency(p.second) / total;
    if (share > minShare) listed.push_back({static_cast<int>(listed.size()) + 1, p, share});
  }
  return listed;
}

void writeReport(std::ostream& out, const ReportInput& input) {
  std::string text = "Haplotypes:\n";
  const HapTable& table = input.block.table;
  for (const Row r : table.rows()) {
    appendFormatted(text, "%llu\t", static_cast<unsigned long long>(rowNumber(r)));
    appendAlleles(text, table.key(r), input);
    appendFormatted(text, "\t%f\n", table.frequency(r));
  }
  text += "---------------------------------\nIndividuals Haplotypes:\n";
  out << text;

  const std::vector<PairList>& lists = input.block.lists;
  std::vector<std::string> entries(lists.size());
  std::vector<bool> done(lists.size(), false);
  for (std::size_t i = 0; i < input.classOfSample.size(); ++i) {
    text.clear();
    appendFormatted(text, "Individual ID:#%d\n", static_cast<int>(i + 1));
    const ClassId id = input.classOfSample[i];
    if (id.isNone()) {
      text += "Missing data!\n";
    } else {
      const std::size_t cls = id.at();
      if (!done[cls]) {
        entries[cls] = classEntries(lists[cls], input);
        done[cls] = true;
      }
      text += entries[cls];
    }
    out << text;
  }
}

}  // namespace hapfreq
