// A table of values per sample (traits, covariates, populations): tab
// separated, a header line naming the columns, then one line per sample
// whose first field is the sample id as the genotype input names it (for
// the genotype format, the individual's number from 1).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hapfreq {

struct SampleTable {
  std::string file;                          // as messages name it
  std::string idColumn;                      // the header's first field
  std::vector<std::string> columns;          // the header's other fields
  std::vector<std::string> ids;              // per row, in file order
  std::vector<std::vector<std::string>> cells;  // [row][column], cut of blanks
  std::vector<long> lines;                   // per row, its line in the file

  // The index of the column named `name`, if there is one.
  std::optional<std::size_t> column(std::string_view name) const;
  // The column named `name`; throws UsageError naming the file and the
  // columns there are.
  std::size_t requireColumn(std::string_view name) const;
};

// Throws InputError (file and line) on a line with another number of
// fields than the header, an empty id, an id given twice or a header
// naming a column twice; a table without a header or without rows too.
SampleTable parseSampleTable(std::string_view text, const std::string& fileName);
// Throws FileError when the file cannot be read, else as parseSampleTable.
SampleTable readSampleTable(const std::string& path);

// Whether a cell stands for a missing value: empty, "NA" or ".".
bool isMissingValue(std::string_view cell);

// The rows of a table matched to the individuals of an input.
struct SampleMatch {
  std::vector<std::optional<std::size_t>> rowOf;  // per individual
  std::vector<std::string> unmatchedIds;          // rows naming no individual, in file order
  std::size_t individualsWithoutRow = 0;
};

// Matches by id; `sampleIds` empty means the individuals are numbered
// from 1 ("1", "2", ...), as the genotype format numbers them.
SampleMatch matchSamples(const SampleTable& table, const std::vector<std::string>& sampleIds, std::size_t individuals);

// A cell read as a number: throws InputError naming the file, the line and
// the column when the cell is not a finite number (missing values are the
// caller's to check first).
double numberIn(const SampleTable& table, std::size_t row, std::size_t column);

}  // namespace hapfreq
