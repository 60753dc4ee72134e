// The genotype reader as first written, kept as an oracle for the fast one.
#pragma once

#include <istream>
#include <string>

#include "io/genotype_reader.hpp"

namespace hapfreq::literal {

GenotypeData readGenotypesLiterally(std::istream& in, const std::string& fileName,
                                    MissingAlleles missing = MissingAlleles::Drop);

}  // namespace hapfreq::literal
