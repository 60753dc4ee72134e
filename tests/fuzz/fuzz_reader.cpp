// libFuzzer target: the genotype reader on arbitrary bytes. It must either
// read the file or refuse it with an InputError; anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "base/errors.hpp"
#include "io/genotype_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const hapfreq::GenotypeData d = hapfreq::readGenotypes(in, "fuzz.geno");
    // What was read must hold together.
    if (static_cast<int>(d.classOfSample.size()) != d.nSample) __builtin_trap();
    int total = 0;
    for (const int c : d.classCount) total += c;
    if (total != d.totalCount) __builtin_trap();
  } catch (const hapfreq::InputError&) {
  }
  return 0;
}
