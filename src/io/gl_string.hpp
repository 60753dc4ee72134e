// HLA and KIR typings written as GL strings: the structure of one string,
// the lines of a typings file (one individual a line), and the number of
// genotypes a typing allows.
//
// A GL string combines allele names with five operators, from the one that
// binds least to the one that binds most:
//   ^  between the parts of a multi-locus typing (one part per locus, or per
//      block of phased loci),
//   |  between alternative genotypes of one part,
//   +  between the two chromosomes of a genotype,
//   ~  between the loci of one phased haplotype,
//   /  between the alleles a typing cannot tell apart.
// So "A*01:01/A*01:02+A*03:01|A*02:01+A*03:01^B*07:02+B*08:01" is, at A,
// the genotype {01:01 or 01:02, 03:01} or else {02:01, 03:01}, and at B the
// genotype {07:02, 08:01}.
//
// How strings are read:
// - Allele names are kept as written (no check of the nomenclature here).
//   The locus of a name is the text before its first '*', without an
//   "HLA-" in front: "A*02:01" and "HLA-A*02:01" are both at locus A. A
//   name without '*', or with nothing before or after it, is refused.
// - An allele list ('/') keeps its names in the order written; a name
//   written twice in one list is kept once, where it first appears (a
//   repeat allows nothing more, and counting it twice would count the same
//   genotype twice).
// - Every genotype has exactly two chromosomes. A homozygote is written
//   with both: "A*01:01+A*01:01". A genotype with one chromosome is
//   refused rather than read as homozygous: the grammar gives a lone allele
//   no such meaning (it is how a locus carried on one chromosome only is
//   written), and guessing would change the genotype counts silently.
// - '~' is read: a part whose chromosomes are phased haplotypes over
//   several loci ("A*01:01~B*08:01+A*02:01~B*07:02") is one block of those
//   loci, with its '|' alternatives like any other part. Every chromosome
//   of a block covers the same loci, each once; the loci are kept in the
//   order of their first appearance in the block, and each chromosome's
//   allele lists in that order whatever order it wrote them in.
// - Each locus is in one part only; parts are kept in the order written,
//   which is the order of each locus's first appearance.
// - Nothing else is accepted: no empty element, no white space or control
//   character inside the string, and not the '?' operator of later
//   versions of the grammar. Errors name the character where the fault is
//   (1-based) and quote the element at fault.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hapfreq {

// A GL string or typings file that cannot be read. `line()` is the 1-based
// line of a typings file the fault is on, 0 for a string read on its own.
class GlStringError : public std::runtime_error {
 public:
  explicit GlStringError(const std::string& message, std::size_t line = 0)
      : std::runtime_error(message), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// The alleles one chromosome may carry at one locus: the names a typing
// cannot tell apart, in the order written, each once.
using GlAlleleList = std::vector<std::string>;

// One chromosome of a genotype: an allele list per locus of its block, in
// the block's locus order (a single list for a one-locus block).
struct GlChromosome {
  std::vector<GlAlleleList> loci;
  bool operator==(const GlChromosome&) const = default;
};

struct GlGenotype {
  std::array<GlChromosome, 2> chromosomes;
  bool operator==(const GlGenotype&) const = default;
};

// One '^' part: its loci (one, or several phased by '~') and its
// alternative genotypes, in the order written.
struct GlBlock {
  std::vector<std::string> loci;
  std::vector<GlGenotype> genotypes;
  bool operator==(const GlBlock&) const = default;
};

struct GlTyping {
  std::vector<GlBlock> blocks;
  bool operator==(const GlTyping&) const = default;

  // The block that holds `locus`, or nullptr when the typing does not name it.
  const GlBlock* findLocus(std::string_view locus) const;
};

// Throws GlStringError.
GlTyping parseGlString(std::string_view gl);

// The locus of an allele name: "A" for "A*02:01" and for "HLA-A*02:01".
// Throws GlStringError for a name without a locus.
std::string_view glLocusOf(std::string_view allele);

// One individual of a typings file.
struct GlLine {
  std::size_t lineNumber = 0;  // 1-based
  std::string id;
  GlTyping typing;
};

// The individuals of a typings file, one a line, in file order. A line is
// an ID, a separator and a GL string. The separator is the line's first
// '%'; on a line without '%', its first tab; on a line with neither, its
// first comma. A GL string holds none of the three, so an ID may hold a
// comma where '%' or a tab separates, and a tab where '%' does. Spaces and
// tabs around the ID and the GL string are dropped. Lines end with LF or
// CR LF; lines that are empty or only spaces and tabs are skipped. There
// is no header line. An ID on several lines is kept on each (the caller
// decides, with duplicateGlIds). Throws GlStringError naming the line.
std::vector<GlLine> readGlLines(std::string_view text);

// IDs of `lines` that appear on more than one line, each once, in the order
// of their second appearance, with the line numbers they are on.
struct GlDuplicateId {
  std::string id;
  std::vector<std::size_t> lineNumbers;
};
std::vector<GlDuplicateId> duplicateGlIds(const std::vector<GlLine>& lines);

// The number of distinct unordered genotypes a block allows: the pairs
// {h1, h2} of haplotypes (an allele per locus of the block) such that some
// '|' alternative allows h1 on one chromosome and h2 on the other. A pair
// allowed by several alternatives, or by one both ways round, counts once.
// The pairs are enumerated, so the cost grows with their number.
std::size_t countGenotypes(const GlBlock& block);

}  // namespace hapfreq
