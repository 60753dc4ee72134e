/*
 * Builds the per-individual arrays of trait and covariates from a sample table, and words the
 * warnings about the match. traitDataOf resolves the columns, matches individuals to rows, then
 * fills value, covariates and usable together at the individual's index. Its counts and unmatched
 * ids are what traitMatchWarnings later turns into text.
 */
#include "stats/trait_data.hpp"

#include "hapfreq/errors.hpp"

namespace hapfreq {
namespace {

// Binomial traits are coded 0/1 as a regression reads them; text codes
// (case/control, TRUE/FALSE) are the user's to recode, so that which level
// is the event is never guessed.
double binaryValueIn(const SampleTable& table, std::size_t row, std::size_t column) {
  const double v = numberIn(table, row, column);
  // The exact comparison works because 0 and 1 are exact doubles; a NaN differs from both and is
  // rejected too.
  if (v != 0.0 && v != 1.0) {
    throw InputError(table.file, table.lines[row],
                     "column '" + table.columns[column] + "': '" + table.cells[row][column] +
                         "' is not 0 or 1, as a binomial trait is coded");
  }
  return v;
}

}  // namespace

TraitData traitDataOf(const SampleTable& table, const std::string& traitColumn,
                      const std::vector<std::string>& covariateColumns, TraitType type,
                      const std::vector<std::string>& sampleIds, std::size_t individuals) {
  TraitData data;
  data.type = type;
  data.name = traitColumn;
  data.covariateNames = covariateColumns;
  const std::size_t traitAt = table.requireColumn(traitColumn);
  std::vector<std::size_t> covariateAt;
  for (const std::string& name : covariateColumns) {
    if (name == traitColumn) throw UsageError("the trait '" + name + "' is named among its own covariates");
    covariateAt.push_back(table.requireColumn(name));
  }
  const SampleMatch match = matchSamples(table, sampleIds, individuals);
  data.unmatchedIds = match.unmatchedIds;
  data.individualsWithoutRow = match.individualsWithoutRow;
  const std::size_t k = covariateAt.size();
  data.usable.assign(individuals, 0);
  data.value.assign(individuals, 0.0);
  // One row of k covariates per individual: with k = 3, covariate 1 of individual 2 sits at 2 * 3
  // + 1 = 7. Without covariates the array is empty.
  data.covariates.assign(individuals * k, 0.0);
  for (std::size_t i = 0; i < individuals; ++i) {
    // Skipped before its cells are read, so an individual without a row is not counted among those
    // with a missing value.
    if (!match.rowOf[i]) continue;
    const std::size_t row = *match.rowOf[i];
    // All the cells are tested before one is parsed, so a single missing covariate drops the
    // individual without its other cells being read as numbers.
    bool missing = isMissingValue(table.cells[row][traitAt]);
    for (const std::size_t c : covariateAt) missing = missing || isMissingValue(table.cells[row][c]);
    if (missing) {
      ++data.individualsWithMissingValue;
      continue;
    }
    data.value[i] = type == TraitType::Binomial ? binaryValueIn(table, row, traitAt) : numberIn(table, row, traitAt);
    for (std::size_t j = 0; j < k; ++j) data.covariates[i * k + j] = numberIn(table, row, covariateAt[j]);
    // Set only once every number has parsed. Skipped individuals keep zeros in value and
    // covariates, which look like real data, so readers must check usable first.
    data.usable[i] = 1;
  }
  return data;
}

std::vector<std::string> traitMatchWarnings(const TraitData& data, const std::string& file) {
  std::vector<std::string> warnings;
  if (!data.unmatchedIds.empty()) {
    constexpr std::size_t kNamed = 5;
    std::string named;
    // At most five ids are quoted: seven unmatched ids give five names and then ", ...", while
    // exactly five end without it. The count in the message is the full number.
    for (std::size_t u = 0; u < data.unmatchedIds.size() && u < kNamed; ++u) {
      named += (u ? ", '" : "'") + data.unmatchedIds[u] + "'";
    }
    if (data.unmatchedIds.size() > kNamed) named += ", ...";
    warnings.push_back(file + ": " + std::to_string(data.unmatchedIds.size()) +
                       " sample id(s) name no individual of the input: " + named);
  }
  if (data.individualsWithoutRow > 0) {
    warnings.push_back(file + ": " + std::to_string(data.individualsWithoutRow) +
                       " individual(s) of the input have no row and are left out of the test");
  }
  if (data.individualsWithMissingValue > 0) {
    warnings.push_back(file + ": " + std::to_string(data.individualsWithMissingValue) +
                       " individual(s) have a missing trait or covariate and are left out of the test");
  }
  return warnings;
}

}  // namespace hapfreq
