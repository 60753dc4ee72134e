// Estimates haplotype frequencies of a genotype file with the installed
// hapfreq library and default settings, and prints them:
//
//   hapfreq_consumer FILE            the haplotypes as the report lists them,
//                                    formatted here from the result
//   hapfreq_consumer --report FILE   the whole report, by the library's writer
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

#include "hapfreq/hapfreq.hpp"
#include "hapfreq/outputs.hpp"

namespace {

// "row<TAB>allele allele ... <TAB>frequency", as in the report's first block.
void printHaplotypes(const hapfreq::Result& result) {
  std::printf("Haplotypes:\n");
  for (std::size_t h = 0; h < result.haplotypeCount(); ++h) {
    std::printf("%zu\t", h + 1);
    for (const int allele : result.alleles(h)) std::printf("%d ", allele);
    std::printf("\t%.6f\n", result.frequency(h));
  }
}

void printReport(const hapfreq::Result& result) {
  hapfreq::writeReport(result, [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); });
}

}  // namespace

int main(int argc, char** argv) {
  const bool report = argc == 3 && std::strcmp(argv[1], "--report") == 0;
  if (argc != 2 && !report) {
    std::fprintf(stderr, "usage: hapfreq_consumer [--report] FILE\n");
    return 2;
  }
  try {
    const hapfreq::Genotypes genotypes = hapfreq::Genotypes::read(argv[argc - 1]);
    const hapfreq::Result result = hapfreq::estimate(genotypes, hapfreq::Settings{});
    report ? printReport(result) : printHaplotypes(result);
  } catch (const hapfreq::Error& e) {
    std::fprintf(stderr, "hapfreq_consumer: %s\n", e.what());
    return e.exitStatus();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hapfreq_consumer: %s\n", e.what());
    return 4;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
