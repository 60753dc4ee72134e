// libFuzzer target: a whole estimation and report on small genotype files.
// Inputs beyond a few loci, individuals and alleles are skipped so that one
// run stays fast; within them every path of the estimator is reachable.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "hapfreq/errors.hpp"
#include "io/genotype_reader.hpp"
#include "pipeline/estimate.hpp"
#include "base/capacity.hpp"
#include "io/report.hpp"
#include "shortcuts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  hapfreq::GenotypeData d;
  try {
    d = hapfreq::readGenotypes(in, "fuzz.geno");
  } catch (const hapfreq::InputError&) {
    return 0;
  }
  if (d.nloci > 14 || d.nSample > 80) return 0;
  for (const int a : d.nAllele) {
    if (a > 40) return 0;
  }
  hapfreq::EstimationOptions options;
  options.source = "fuzz.geno";
  options.maxMemory = 64u << 20;
  try {
    const hapfreq::Estimate result = hapfreq::estimate(d, options);
    std::string report;
    const hapfreq::AlleleOrder asInput;
    const hapfreq::KeyDecoder decoder{result.bounds, d.nAllele, asInput};
    hapfreq::writeReport([&report](std::string_view text) { report.append(text); },
                         hapfreq::ReportInput{result.block, d.classOfSample, decoder});
    if (report.rfind("Haplotypes:\n", 0) != 0) __builtin_trap();
  } catch (const hapfreq::CapacityError&) {
  } catch (const hapfreq::InputError&) {
  }
  return 0;
}
