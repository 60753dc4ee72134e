// Which file a run reads, and as what.
#pragma once

#include <string>

#include "hapfreq/settings.hpp"
#include "model/genotype.hpp"

namespace hapfreq {

// "geno", "vcf", "ped", or "by extension" for Auto.
const char* inputFormatName(InputFormat format);

// "-" names standard input.
inline bool isStandardInput(const std::string& path) { return path == "-"; }

struct InputSource {
  std::string path;
  InputFormat format = InputFormat::Auto;
  std::string region;  // VCF: CHR:START-END of an indexed file
  MissingAlleles missing = MissingAlleles::Drop;
  TypingOptions typing;  // HLA typings only
};

}  // namespace hapfreq
