// Shortcuts over the program's own interfaces that only the tests (and the
// fuzz targets) take: a phase list of one genotype, a haplotype index
// decoded, a whole stream read, a segment estimated from whole genotypes.
// The program itself never needs them, so they live here, beside the tests.
#pragma once

#include <istream>
#include <span>
#include <string>
#include <vector>

#include "estimation/segment_em.hpp"
#include "io/genotype_reader.hpp"
#include "model/genotype.hpp"
#include "model/haplotype.hpp"
#include "model/phases.hpp"

namespace hapfreq {

// The phase list (keys of width 1) of `genotype` over the loci of `range`,
// as PhaseEnumerator lists it.
PhaseList enumeratePhases(const GenotypeClass& genotype, LocusRange range, std::span<const int> groupSize,
                          std::span<const int> groupCount);

// Inverse of encodeHaplotype: the alleles (from 1) of the loci of `radix`.
std::vector<int> decodeHaplotype(HapIndex index, std::span<const int> radix);

// readGenotypes on the whole of a stream; FileError when it cannot be read.
GenotypeData readGenotypes(std::istream& in, const std::string& fileName,
                           MissingAlleles missing = MissingAlleles::Drop);

// estimateSegment from the classes' whole genotypes.
Block estimateSegment(const ClassCounts& counts, const std::vector<GenotypeClass>& classes, LocusRange range,
                      const std::vector<int>& nAllele, const EmSettings& settings = {},
                      const EmContext& context = {});

}  // namespace hapfreq
