// Built when htslib is not available: VCF and BCF input is refused with a
// message that says how to get it.
#include "hapfreq/errors.hpp"
#include "io/input.hpp"

namespace hapfreq {

LoadedInput readVcf(const std::string& path, const std::string&, MissingAlleles, bool, const MemoryBudget&) {
  throw UsageError("'" + path + "' is VCF or BCF, but this hapfreq was built without htslib; "
                   "install libhts-dev and rebuild, or convert the file to the genotype format");
}

}  // namespace hapfreq
