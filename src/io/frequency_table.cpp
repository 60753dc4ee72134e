/*
 * Turns the text of a haplotype table into rows of a frequency and allele labels, in file order,
 * with equal haplotypes left as separate rows. The header is resolved first into field positions,
 * so columns may stand in any order; each later line is then cut at its tabs and read through
 * those positions. Cutting comes before unescaping, so an escaped tab inside a label never splits
 * a field. The first fault met throws InputError with its line, and no partial result is returned.
 */
#include "io/frequency_table.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "hapfreq/errors.hpp"
#include "io/tables.hpp"
#include "io/text_lines.hpp"

namespace hapfreq {

namespace {

// Empty fields are kept: "a\t\tb" gives three, a trailing tab adds an empty last one, and an empty
// line gives one. The views point into the caller's text and copy nothing.
std::vector<std::string_view> tabFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Columns a written haplotype table holds besides its frequencies and loci:
// they describe the estimate (its counts and intervals) and are not read.
bool skippedColumn(const std::string& name) {
  // Both column sets are tried, since the header alone does not say which form of the table was
  // written.
  for (const bool intervals : {false, true}) {
    for (const std::string& column : haplotypeTableColumns(intervals, true)) {
      if (name == column && name != "frequency") return true;
    }
  }
  return false;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

double frequencyOf(std::string_view field, const std::string& source, long line) {
  const std::string text(trimBlanks(field));
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  const double v = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  // Emptiness is tested first because `end` is still null then. The test on `*end` refuses
  // trailing text such as "0.5x", and isfinite catches NaN, which passes both range comparisons.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0.0 || v > 1.0) {
    throw InputError(source, line, "frequency '" + text + "' is not a number from 0 to 1");
  }
  return v;
}

}  // namespace

// On false, `out` holds what was decoded before the broken escape, so callers must not use it.
bool unescapeTsvField(std::string_view field, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (i + 1 >= field.size()) return false;
    const char c = field[++i];
    if (c == '\\') {
      out += '\\';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      // `i` stands on the 'x' here, so both digits must lie within the field: "\x41" gives 4 * 16
      // + 1 = 65, the letter A.
      out += '\r';
    } else if (c == 'x' && i + 2 < field.size() && hexDigit(field[i + 1]) >= 0 && hexDigit(field[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(field[i + 1]) * 16 + hexDigit(field[i + 2]));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

std::vector<FrequencyTableLine> parseFrequencyTable(std::string_view text, const std::string& source,
                                                    const std::vector<std::string>& locusNames) {
  TextLines lines(withoutByteOrderMark(text));
  std::string_view line;
  if (!lines.next(line)) throw InputError(source, 1, "no header line (row, frequency, ..., one column a locus)");
  const long headerLine = 1;
  // Where each locus's labels and the frequency stand among the fields.
  std::vector<std::size_t> locusField(locusNames.size(), SIZE_MAX);
  // SIZE_MAX means not found yet, which serves to detect both repeated and missing columns.
  std::size_t frequencyField = SIZE_MAX;
  const std::vector<std::string_view> header = tabFields(line);
  std::string name;
  for (std::size_t f = 0; f < header.size(); ++f) {
    if (!unescapeTsvField(header[f], name)) {
      throw InputError(source, headerLine, "column " + std::to_string(f + 1) + " has a broken escape");
    }
    const auto repeated = [&] { return InputError(source, headerLine, "column '" + name + "' is given twice"); };
    if (name == "frequency") {
      if (frequencyField != SIZE_MAX) throw repeated();
      frequencyField = f;
      continue;
    }
    bool locus = false;
    // Loci are matched before the skipped columns, so a locus that shares a name with one of those
    // is still read.
    for (std::size_t l = 0; l < locusNames.size(); ++l) {
      if (name != locusNames[l]) continue;
      if (locusField[l] != SIZE_MAX) throw repeated();
      locusField[l] = f;
      locus = true;
    }
    if (!locus && !skippedColumn(name)) {
      throw InputError(source, headerLine,
                       "column '" + name + "' is neither a locus of the genotypes (" + joined(locusNames) +
                           ") nor a column of a haplotype table");
    }
  }
  if (frequencyField == SIZE_MAX) throw InputError(source, headerLine, "no column 'frequency'");
  for (std::size_t l = 0; l < locusNames.size(); ++l) {
    if (locusField[l] == SIZE_MAX) throw InputError(source, headerLine, "no column for locus '" + locusNames[l] + "' of the genotypes");
  }
  std::vector<FrequencyTableLine> out;
  while (lines.next(line)) {
    const long number = static_cast<long>(lines.number());
    if (line.empty()) throw InputError(source, number, "an empty line; every line after the header is a haplotype");
    const std::vector<std::string_view> fields = tabFields(line);
    // Equal counts keep the positions taken from the header within `fields` below.
    if (fields.size() != header.size()) {
      throw InputError(source, number,
                       std::to_string(fields.size()) + " fields where the header has " + std::to_string(header.size()) +
                           " (a haplotype of another number of loci?)");
    }
    FrequencyTableLine row;
    row.line = number;
    row.frequency = frequencyOf(fields[frequencyField], source, number);
    row.labels.resize(locusNames.size());
    for (std::size_t l = 0; l < locusNames.size(); ++l) {
      if (!unescapeTsvField(fields[locusField[l]], row.labels[l])) {
        throw InputError(source, number, "the allele of locus " + locusNames[l] + " has a broken escape");
      }
    }
    out.push_back(std::move(row));
  }
  if (out.empty()) throw InputError(source, headerLine, "no haplotype after the header");
  return out;
}

}  // namespace hapfreq
