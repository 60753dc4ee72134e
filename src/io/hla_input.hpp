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
// What a typing may be (hla_names.hpp has the names):
// - allele lists on a chromosome (A*01:01/A*01:02): the locus allows every
//   pair of an allele of one chromosome's list and one of the other's;
// - alternative genotypes (GL '|'): the union of what each allows;
// - a multiple-allele code (A*01:AB), expanded through the table of codes
//   into the list it stands for; without a table it is refused, naming the
//   individual and the code;
// - with a resolution K (TypingOptions::resolution), each name cut to K
//   fields (its suffix kept); a typing of fewer fields (A*02 at K = 2),
//   or with XX as second field, stands for every allele of the file it
//   begins: the names the file types at K fields or more, cut to K. Without
//   a resolution names are taken as typed, and only a typing of one field
//   or with XX stands for the file's alleles it begins. A typing that
//   begins none of them allows nothing: the locus of each individual typed
//   so is taken as untyped, with one warning per such typing naming it,
//   counting the individuals and naming the first;
// - phased typings ('~') are refused, naming the line.
// Alleles are numbered over the names left once codes are expanded and
// names cut. A locus allowing one pair holds it as written (the same
// classes as the genotype text of those numbers); one allowing several
// holds the code of their set (AmbiguousTypings), and the data then holds
// the typings. A locus a table types on one side only holds one missing
// allele when that side stands for one allele; when it stands for several
// the locus is taken as untyped, with a warning.
//
// An individual whose typing allows more complete genotypes than
// maxGenotypes (the product over its loci typed on both sides of the pairs
// each allows) is left out, as an untyped one is, with one warning
// counting them and naming the first. LoadedInput::typing tells what was
// read; its counts are over every individual of the file, those left out
// included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/hla_names.hpp"
#include "io/input.hpp"

namespace hapfreq {

// The lines of a GL typings file (readGlLines). Loci are those the typings
// name, in order of first appearance, or `loci` when given (without
// "HLA-"): a locus outside that list is ignored, with one warning per such
// locus counting the individuals that typed it. An ID on two lines is
// refused. `macs` is the table of multiple-allele codes (null: none;
// options.macFile names it in messages). `keepGenoText` also makes the
// genotype text of every individual (LoadedInput::genoText), which cannot
// hold a typing allowing several pairs: a UsageError then. Throws
// InputError naming `name` and the line, UsageError for a locus listed
// twice or a resolution out of 0 to 4, CapacityError past the budget.
LoadedInput readGlTypings(std::string_view text, const std::string& name, MissingAlleles missing,
                          const MemoryBudget& budget, const TypingOptions& options = {},
                          const MacTable* macs = nullptr, bool keepGenoText = false);

// A table of typings, tab-separated when its header line holds a tab and
// comma-separated otherwise. The header is `id`, then two columns per
// locus, named alike (A, A) or with the suffixes _1/_2, .1/.2 or .a1/.a2
// (A_1, A_2); a cell is a name (A*02:01) or a bare one the column gives
// the locus of (02:01), or a list of them (02:01/02:05); an empty cell, ?,
// ****, NA and 0 are untyped. Blank lines are skipped. options.loci chooses
// and orders the loci as for GL lines. Throws as readGlTypings does.
LoadedInput readHlaTable(std::string_view text, const std::string& name, MissingAlleles missing,
                         const MemoryBudget& budget, const TypingOptions& options = {},
                         const MacTable* macs = nullptr, bool keepGenoText = false);

// How the input's format is told from its first line that is not blank
// (detectFormat): a GL line is an ID, a separator and a GL string, so it
// holds '%' or a name's '*' or '^'; a table's header starts with id and
// pairs its next columns up as loci. A line of the genotype text (the locus
// count) is neither.
bool looksLikeGlLine(std::string_view line);
bool looksLikeHlaTableHeader(std::string_view line);

}  // namespace hapfreq
