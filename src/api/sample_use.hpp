// Which individuals of the genotypes read a result uses, shared by the
// estimation and by results of fixed frequencies.
#pragma once

#include <optional>
#include <string>

#include "hapfreq/settings.hpp"
#include "model/genotype_data.hpp"

namespace hapfreq {

// The genotypes without their partly typed individuals, as reading them
// with missing alleles dropped forms them.
GenotypeData withoutPartlyTyped(const GenotypeData& source);

bool hasPartlyTyped(const GenotypeData& data);

// A warning when more than half of the sample is left out for missing
// alleles.
std::optional<std::string> exclusionWarning(const GenotypeData& data, MissingAlleles missing);

}  // namespace hapfreq
