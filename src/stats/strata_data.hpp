// The population of each individual, as a sample table's column gives it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/sample_table.hpp"

namespace hapfreq {

struct StrataAssignment {
  std::string column;                      // the column read
  std::vector<std::string> populationOf;   // per individual; empty: none
  std::vector<std::string> warnings;       // unmatched ids, individuals without a population
};

// The name the pooled sample's rows carry in the long table, which no
// population may therefore take.
inline constexpr const char* kPooledName = "pooled";

// Reads column `column` (empty: the first after the ids) as each matched
// individual's population; a missing value (empty, NA, .) is none. Every
// row naming no individual is a warning with its line, and individuals
// left without a population one warning counting them. Throws UsageError
// for a column the table lacks, InputError (file and line) for a
// population named "pooled", and InputError when fewer than two
// populations remain.
StrataAssignment strataOf(const SampleTable& table, const std::string& column,
                          const std::vector<std::string>& sampleIds, std::size_t individuals);

}  // namespace hapfreq
