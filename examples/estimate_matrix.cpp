// Haplotype frequencies of genotypes held in memory, through the library's
// public header alone: the same estimate the hapfreq program makes of
// examples/estimate_matrix.geno, which holds these genotypes. In CMake:
//
//   find_package(hapfreq REQUIRED)
//   target_link_libraries(app PRIVATE hapfreq::hapfreq)
#include <cstdio>
#include <exception>
#include <vector>

#include "hapfreq/hapfreq.hpp"

int main() {
  // Eight individuals typed at three loci (2, 3 and 2 alleles): for each
  // individual, locus by locus, its two alleles; 0 would mark a missing one.
  const std::vector<int> alleles = {
      1, 1, 2, 3, 1, 2,  //
      1, 2, 1, 3, 2, 2,  //
      2, 2, 1, 1, 2, 2,  //
      1, 1, 3, 3, 1, 1,  //
      1, 2, 2, 3, 1, 2,  //
      1, 1, 2, 2, 1, 1,  //
      2, 1, 1, 2, 2, 1,  //
      1, 2, 3, 1, 1, 2,  //
  };
  hapfreq::GenotypeMatrix matrix;
  matrix.alleles = alleles;
  matrix.individuals = 8;
  matrix.loci = 3;
  matrix.alleleCounts = {2, 3, 2};

  try {
    const hapfreq::Genotypes genotypes = hapfreq::Genotypes::fromMatrix(matrix);
    hapfreq::Settings settings;  // the program's defaults
    settings.threads = 2;        // the same result for every count
    const hapfreq::Result result = hapfreq::estimate(genotypes, settings);
    // One line per haplotype: its alleles, then its frequency.
    for (const hapfreq::Haplotype& h : result.haplotypes()) {
      for (const int a : h.alleles) std::printf("%d ", a);
      std::printf("\t%.6f\n", h.frequency);
    }
  } catch (const hapfreq::Error& e) {
    std::fprintf(stderr, "estimate_matrix: %s\n", e.what());
    return e.exitStatus();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "estimate_matrix: %s\n", e.what());
    return 1;
  }
  return 0;
}
