/*
 * Turns tab-separated text into a table of string cells, then looks up columns, pairs rows with
 * individuals and converts single cells to numbers on request. The parser checks the structure
 * first, so every row it stores has one cell per column and a unique, non-empty id. The row
 * vectors for ids, cells and line numbers grow together, and one row index serves all three. Cells
 * stay text until a caller asks for a number, and the stored line number then lets a late
 * conversion error point into the file.
 */
#include "io/sample_table.hpp"

#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "hapfreq/errors.hpp"
#include "io/text_lines.hpp"
#include "io/text_source.hpp"

namespace hapfreq {
namespace {

std::string_view trimmed(std::string_view field) {
  while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
  return field;
}

// Splits at every tab, so empty fields keep their place: "a\t\tb" gives "a", "", "b", a trailing
// tab adds an empty last field, and a line without tabs gives one field.
std::vector<std::string> fieldsOf(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  while (true) {
    const std::size_t tab = line.find('\t', begin);
    const std::string_view field = line.substr(begin, tab == std::string_view::npos ? std::string_view::npos : tab - begin);
    fields.emplace_back(trimmed(field));
    if (tab == std::string_view::npos) break;
    begin = tab + 1;
  }
  return fields;
}

bool isBlank(std::string_view line) { return trimmed(line).empty(); }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

// Indexes count from the first column after the id. With the header "id, age, sex", age is 0 and
// sex is 1, while "id" itself is not found.
std::optional<std::size_t> SampleTable::column(std::string_view name) const {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] == name) return c;
  }
  return std::nullopt;
}

std::size_t SampleTable::requireColumn(std::string_view name) const {
  if (const auto c = column(name)) return *c;
  std::string there;
  for (const std::string& c : columns) there += (there.empty() ? "" : ", ") + c;
  throw UsageError(file + ": no column " + quoted(name) + " (the columns are " + there + ")");
}

SampleTable parseSampleTable(std::string_view text, const std::string& fileName) {
  SampleTable table;
  table.file = fileName;
  // A byte order mark left in place would become part of the first header field, the id column's
  // name.
  TextLines lines(withoutByteOrderMark(text));
  std::string_view line;
  bool haveHeader = false;
  std::unordered_map<std::string, long> lineOfId;
  while (lines.next(line)) {
    const long number = static_cast<long>(lines.number());
    // Trimming also strips tabs, so a line of nothing but tabs is skipped here rather than
    // rejected for its empty id.
    if (isBlank(line)) continue;
    std::vector<std::string> fields = fieldsOf(line);
    if (!haveHeader) {
      if (fields.size() < 2) throw InputError(fileName, number, "the header names no column after the sample id (fields are separated by tabs)");
      // The set includes the id field, so a value column cannot repeat the id column's name
      // either.
      std::unordered_set<std::string> names;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].empty()) throw InputError(fileName, number, "header field " + std::to_string(f + 1) + " is empty");
        if (!names.insert(fields[f]).second) throw InputError(fileName, number, "the header names column " + quoted(fields[f]) + " twice");
      }
      table.idColumn = fields.front();
      table.columns.assign(fields.begin() + 1, fields.end());
      haveHeader = true;
      continue;
    }
    if (fields.size() != table.columns.size() + 1) {
      throw InputError(fileName, number, std::to_string(fields.size()) + " fields where the header has " +
                                             std::to_string(table.columns.size() + 1));
    }
    if (fields.front().empty()) throw InputError(fileName, number, "the sample id is empty");
    // On a repeated id, emplace leaves the existing entry alone and `at` points to its first line.
    // The map takes a copy of the id, which has to happen before the field is moved into the table
    // below.
    const auto [at, fresh] = lineOfId.emplace(fields.front(), number);
    if (!fresh) {
      throw InputError(fileName, number, "sample " + quoted(fields.front()) + " is given twice (first on line " +
                                             std::to_string(at->second) + ")");
    }
    table.ids.push_back(std::move(fields.front()));
    table.cells.emplace_back(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
    table.lines.push_back(number);
  }
  if (!haveHeader) throw InputError(fileName, 1, "the table is empty (a header line naming its columns comes first)");
  if (table.ids.empty()) throw InputError(fileName, static_cast<long>(lines.number()), "the table has a header but no sample");
  return table;
}

SampleTable readSampleTable(const std::string& path) {
  // The view points into `text`, which lives until parsing ends. The table holds its own strings,
  // so nothing in it refers to this buffer after the return.
  const InputText text = readInputText(path);
  return parseSampleTable(text.view(), path);
}

bool isMissingValue(std::string_view cell) { return cell.empty() || cell == "NA" || cell == "."; }

SampleMatch matchSamples(const SampleTable& table, const std::vector<std::string>& sampleIds, std::size_t individuals) {
  SampleMatch match;
  match.rowOf.assign(individuals, std::nullopt);
  std::unordered_map<std::string_view, std::size_t> individualOf;
  individualOf.reserve(individuals);
  // The map's keys are views into these strings or into `sampleIds`, so the list in use must not
  // change while the map is searched.
  std::vector<std::string> numbered;
  if (sampleIds.empty()) {
    numbered.reserve(individuals);
    for (std::size_t i = 0; i < individuals; ++i) numbered.push_back(std::to_string(i + 1));
  }
  const std::vector<std::string>& ids = sampleIds.empty() ? numbered : sampleIds;
  // If two individuals carry the same id, the first keeps it and the later one ends up without a
  // row.
  for (std::size_t i = 0; i < individuals && i < ids.size(); ++i) individualOf.emplace(ids[i], i);
  for (std::size_t r = 0; r < table.ids.size(); ++r) {
    const auto found = individualOf.find(table.ids[r]);
    if (found == individualOf.end()) {
      match.unmatchedIds.push_back(table.ids[r]);
    } else {
      match.rowOf[found->second] = r;
    }
  }
  for (const auto& row : match.rowOf) match.individualsWithoutRow += row ? 0 : 1;
  return match;
}

double numberIn(const SampleTable& table, std::size_t row, std::size_t column) {
  // from_chars reads the same digits whatever the locale of the caller
  // (an R or Python session may have set one with a decimal comma).
  const std::string& cell = table.cells[row][column];
  std::string_view digits = cell;
  // from_chars does not accept a leading plus sign, so "+1.5" is read as "1.5".
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check rejects trailing text such as "1.5x", and the finite check rejects "inf" and
  // "nan", which from_chars does accept.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    throw InputError(table.file, table.lines[row],
                     "column " + quoted(table.columns[column]) + ": " + quoted(cell) + " is not a number");
  }
  return value;
}

}  // namespace hapfreq
