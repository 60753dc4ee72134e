// Which file a run reads, and as what.
#pragma once

#include <string>

#include "model/genotype.hpp"

namespace hapfreq {

enum class InputFormat { Auto, Geno, Vcf, Ped };

// "geno", "vcf", "ped", or "by extension" for Auto.
const char* inputFormatName(InputFormat format);

struct InputSource {
  std::string path;
  InputFormat format = InputFormat::Auto;
  std::string region;  // VCF: CHR:START-END of an indexed file
  MissingAlleles missing = MissingAlleles::Drop;
};

}  // namespace hapfreq
