// Reading the genotype file into distinct genotype classes.
//
// Format: the locus count; a line of allele counts (extra tokens ignored);
// the individual count; then one line per individual with, locus by locus,
// its two alleles (0 = missing). Identical lines (byte for byte, newline
// included, CR LF read as LF) share one class; a line with a 0 allele is
// missing data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/sizes.hpp"
#include "model/genotype.hpp"
#include "model/genotype_data.hpp"

namespace hapfreq {

class ThreadPool;

// Reads the whole text; lines are hashed and distinct lines parsed on the
// threads of `threads` when given, with the same result for any number of
// them. Throws InputError (naming `fileName` and the line) on malformed
// input: the first malformed line in file order. Throws CapacityError
// before the genotypes are parsed when the text and what reading it builds
// would pass what the budget leaves.
GenotypeData readGenotypes(std::string_view text, const std::string& fileName,
                           MissingAlleles missing = MissingAlleles::Drop, const ThreadPool* threads = nullptr,
                           const MemoryBudget& budget = {});

// What reading builds besides the text: per line, per distinct line and for
// each distinct line's genotype of `loci` loci.
std::uint64_t readingBytes(std::size_t lines, std::size_t distinct, int loci);

// The same on the whole of a stream; FileError when it cannot be read.
GenotypeData readGenotypes(std::istream& in, const std::string& fileName,
                           MissingAlleles missing = MissingAlleles::Drop);

}  // namespace hapfreq
