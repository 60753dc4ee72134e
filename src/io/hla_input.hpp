// HLA typings read into genotype classes: GL lines (one individual a line,
// an ID and a GL string) and HLA tables (a header, then an ID and two
// cells per locus a row).
//
// Alleles of each locus are numbered from 1 in the nomenclature's order
// (hlaNameLess) over the names the file holds, so the numbers do not
// depend on the order of the individuals; alleleLabels give each number's
// name as a user writes it (A*02:01). An individual's two alleles at a
// locus keep the order written (the GL string's chromosomes, the table's
// two columns), as the genotype text keeps its pairs: the same typings
// written either way form the same classes in the same order, hence the
// same estimate to the bit. A locus an individual does not type has both alleles
// missing (0 0), kept under MissingAlleles::Use and left out under Drop as
// in the genotype text.
//
// Only single alleles of at least two fields are read so far: an allele
// list, alternative genotypes, phased haplotypes, a multiple-allele code
// or a low-resolution typing is refused with an InputError naming the
// file, the line and the typing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/input.hpp"

namespace hapfreq {

// The lines of a GL typings file (readGlLines). Loci are those the typings
// name, in order of first appearance, or `loci` when given (without
// "HLA-"): a locus outside that list is ignored, with one warning per such
// locus counting the individuals that typed it. An ID on two lines is
// refused. Throws InputError naming `name` and the line, UsageError for a
// locus listed twice, CapacityError past the budget.
LoadedInput readGlTypings(std::string_view text, const std::string& name, MissingAlleles missing,
                          const MemoryBudget& budget, const std::vector<std::string>& loci = {});

// A table of typings, tab-separated when its header line holds a tab and
// comma-separated otherwise. The header is `id`, then two columns per
// locus, named alike (A, A) or with the suffixes _1/_2, .1/.2 or .a1/.a2
// (A_1, A_2); a cell is a name (A*02:01) or a bare one the column gives
// the locus of (02:01); an empty cell, ?, ****, NA and 0 are untyped.
// Blank lines are skipped. Throws InputError naming `name` and the line.
LoadedInput readHlaTable(std::string_view text, const std::string& name, MissingAlleles missing,
                         const MemoryBudget& budget);

}  // namespace hapfreq
