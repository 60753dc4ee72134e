#include "report/report.hpp"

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
  const int segments = static_cast<int>(input.bounds.size()) - 1;
  for (const int allele : decodeKey(key, input.bounds, segments, input.nAllele)) {
    appendFormatted(out, "%d ", allele);
  }
}

// The pair entries of one genotype class, the same for each of its individuals.
std::string classEntries(const PhaseList& list, const ReportInput& input) {
  const HapTable& table = input.table;
  double total = 0.0;
  for (std::size_t k = 0; k < list.pairCount(); ++k) {
    total += table.lookupFrequency(list.first(k)) * table.lookupFrequency(list.second(k));
  }
  std::string out;
  // With no pair of two surviving haplotypes nothing can be listed.
  if (!(total > 0.0)) return out;
  int number = 1;
  for (std::size_t k = 0; k < list.pairCount(); ++k) {
    const double share =
        table.lookupFrequency(list.first(k)) * table.lookupFrequency(list.second(k)) / total;
    if (!(share > input.minShare)) continue;
    appendFormatted(out, "#%d\t%d,%d", number, table.findRow(list.first(k)), table.findRow(list.second(k)));
    appendFormatted(out, "\t%f\n", share);
    ++number;
    appendAlleles(out, list.first(k), input);
    out += "\n";
    appendAlleles(out, list.second(k), input);
    out += "\n";
  }
  return out;
}

}  // namespace

void writeReport(std::ostream& out, const ReportInput& input) {
  std::string text = "Haplotypes:\n";
  for (int r = 1; r <= input.table.rowCount(); ++r) {
    appendFormatted(text, "%d\t", r);
    appendAlleles(text, input.table.key(r), input);
    appendFormatted(text, "\t%f\n", input.table.frequency(r));
  }
  text += "---------------------------------\nIndividuals Haplotypes:\n";
  out << text;

  std::vector<std::string> entries(input.phaseLists.size());
  std::vector<bool> done(input.phaseLists.size(), false);
  for (std::size_t i = 0; i < input.classOfSample.size(); ++i) {
    text.clear();
    appendFormatted(text, "Individual ID:#%d\n", static_cast<int>(i + 1));
    const int cls = input.classOfSample[i];
    if (cls < 0) {
      text += "Missing data!\n";
    } else {
      if (!done[cls]) {
        entries[cls] = classEntries(input.phaseLists[cls], input);
        done[cls] = true;
      }
      text += entries[cls];
    }
    out << text;
  }
}

}  // namespace hapfreq
