/*
 * Turns one column of a sample table into a population name per individual. matchSamples pairs
 * individuals with rows, and one pass over the individuals copies each cell while tallying matched
 * rows, individuals without a population and distinct names. Those tallies then give the warnings
 * and the final check on the number of populations.
 */
#include "stats/strata_data.hpp"

#include <set>

#include "hapfreq/errors.hpp"

namespace hapfreq {

StrataAssignment strataOf(const SampleTable& table, const std::string& column,
                          const std::vector<std::string>& sampleIds, std::size_t individuals) {
  StrataAssignment out;
  // Must come before the lookup below: an empty name selects column 0, which a table holding only
  // ids does not have.
  if (column.empty() && table.columns.empty()) {
    throw UsageError(table.file + " has no column besides the sample ids to read populations from");
  }
  const std::size_t at = column.empty() ? 0 : table.requireColumn(column);
  out.column = table.columns[at];
  const SampleMatch match = matchSamples(table, sampleIds, individuals);
  std::vector<bool> matched(table.ids.size(), false);
  out.populationOf.assign(individuals, std::string());
  std::size_t without = 0;
  std::set<std::string> populations;
  for (std::size_t i = 0; i < individuals; ++i) {
    if (!match.rowOf[i]) {
      ++without;
      continue;
    }
    const std::size_t row = *match.rowOf[i];
    // Set before the cell is read, so a row whose value is missing still counts as matched and
    // draws no unmatched-id warning.
    matched[row] = true;
    const std::string& cell = table.cells[row][at];
    if (isMissingValue(cell)) {
      ++without;
      continue;
    }
    if (cell == kPooledName) {
      throw InputError(table.file, table.lines[row],
                       "column '" + out.column + "': '" + cell +
                           "' names the pooled sample's rows of the long table; give the population another name");
    }
    out.populationOf[i] = cell;
    populations.insert(cell);
  }
  for (std::size_t row = 0; row < table.ids.size(); ++row) {
    if (matched[row]) continue;
    out.warnings.push_back(table.file + ":" + std::to_string(table.lines[row]) + ": sample id '" + table.ids[row] +
                           "' names no individual of the input");
  }
  if (without > 0) {
    out.warnings.push_back(table.file + ": " + std::to_string(without) + " individual(s) of the input have no population" +
                           " (column '" + out.column + "') and are left out of the comparison");
  }
  // Only distinct names count: six individuals in "north" and four with missing values make one
  // population, and this throws.
  if (populations.size() < 2) {
    throw InputError(table.file, "column '" + out.column + "'",
                     "the individuals of the input fall into " + std::to_string(populations.size()) +
                         " population(s); comparing populations needs at least two");
  }
  return out;
}

}  // namespace hapfreq
