// hapfreq: haplotype frequencies from unphased multi-locus genotypes.
#include <cstring>
#include <iostream>

#include "driver/errors.hpp"
#include "driver/run.hpp"
#include "model/capacity.hpp"

namespace {

constexpr const char* kUsage =
    "usage: hapfreq INPUT OUTPUT\n"
    "  INPUT   genotype file: locus count, allele counts, individual count,\n"
    "          one line per individual with two alleles per locus (0 = missing)\n"
    "  OUTPUT  report file: estimated haplotypes and each individual's likely pairs\n"
    "  -h, --help  print this help\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace hapfreq;
  if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  if (argc < 3) {
    std::cerr << "hapfreq: error: expected an input and an output path\n" << kUsage;
    return kExitUsage;
  }
  try {
    RunOptions options;
    options.input = argv[1];
    options.output = argv[2];
    run(options);
    return kExitSuccess;
  } catch (const FileError& e) {
    std::cerr << "hapfreq: error: " << e.what() << "\n";
    return kExitFile;
  } catch (const InputError& e) {
    std::cerr << "hapfreq: error: " << e.what() << "\n";
    return kExitMalformed;
  } catch (const CapacityError& e) {
    std::cerr << "hapfreq: error: " << e.what() << "\n";
    return kExitCapacity;
  } catch (const std::bad_alloc&) {
    std::cerr << "hapfreq: error: out of memory\n";
    return kExitCapacity;
  }
}
