// A trait and its covariates per individual of an input, from a sample
// table: what the association tests and regressions take.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hapfreq/association.hpp"
#include "io/sample_table.hpp"

namespace hapfreq {

struct TraitData {
  TraitType type = TraitType::Gaussian;
  std::string name;                         // the trait's column
  std::vector<std::string> covariateNames;
  // Per individual of the input: whether it has a row with the trait and
  // every covariate given; its trait value (0 or 1 for a binomial trait)
  // and covariates ([individual * covariates + k]; 0 where not usable).
  std::vector<char> usable;
  std::vector<double> value;
  std::vector<double> covariates;
  std::size_t individualsWithoutRow = 0;
  std::size_t individualsWithMissingValue = 0;
  std::vector<std::string> unmatchedIds;    // table rows naming no individual

  std::size_t individuals() const { return usable.size(); }
  std::size_t covariateCount() const { return covariateNames.size(); }
  double covariate(std::size_t individual, std::size_t k) const {
    return covariates[individual * covariateNames.size() + k];
  }
};

// Throws UsageError for a column the table lacks (or the trait named among
// its covariates), InputError (file, line, column) for a value that is not
// a number, or not 0 or 1 for a binomial trait. A missing value (see
// isMissingValue) leaves the individual out.
TraitData traitDataOf(const SampleTable& table, const std::string& traitColumn,
                      const std::vector<std::string>& covariateColumns, TraitType type,
                      const std::vector<std::string>& sampleIds, std::size_t individuals);

// What a run should say about the match: how many ids of the table name no
// individual (and the first few of them), how many individuals have no row
// or a missing value. Empty when everything matched.
std::vector<std::string> traitMatchWarnings(const TraitData& data, const std::string& file);

}  // namespace hapfreq
