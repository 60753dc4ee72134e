// Which individuals of the genotypes read a result uses, shared by the
// estimation and by results of fixed frequencies.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/access.hpp"
#include "base/sizes.hpp"
#include "hapfreq/settings.hpp"
#include "model/genotype_data.hpp"

namespace hapfreq {

// The genotypes without their partly typed individuals, as reading them
// with missing alleles dropped forms them.
GenotypeData withoutPartlyTyped(const GenotypeData& source);

// The genotypes without the classes listed (in increasing order), as
// reading a file without their individuals forms them: the other classes
// in their order, each individual of a listed class left out.
GenotypeData withoutClasses(const GenotypeData& source, const std::vector<std::size_t>& classes);

bool hasPartlyTyped(const GenotypeData& data);

// A result's beginning, shared by estimates and fixed frequencies: its
// settings and memory limit, and the genotypes it uses (without the partly
// typed individuals when missing alleles are dropped, held in the result),
// with the budget left for preparing them. Throws UsageError for missing
// alleles to be used from genotypes read without them, CapacityError where
// the reduced copy would not fit.
struct PreparedSample {
  std::shared_ptr<Result::Data> result;
  MemoryBudget budget;
  bool reduced = false;
};
PreparedSample preparedSample(const Genotypes& genotypes, const Settings& settings);

// A warning when more than half of the sample is left out for missing
// alleles; `tooManyMissing` of those left out are not counted, having a
// warning of their own.
std::optional<std::string> exclusionWarning(const GenotypeData& data, MissingAlleles missing, int tooManyMissing = 0);

}  // namespace hapfreq
