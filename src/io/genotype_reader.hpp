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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sizes.hpp"
#include "model/genotype.hpp"
#include "model/genotype_data.hpp"

namespace hapfreq {

class ThreadPool;

// How reading shares its work among threads: the text is cut into pieces
// of `textBytes` whose lines are found and hashed side by side, and the
// distinct lines are parsed `distinctLines` at a time. Neither changes the
// result; tests make them small to spread a small text over many pieces.
struct ReadingPieces {
  std::size_t textBytes = std::size_t{256} << 10;
  std::size_t distinctLines = 1024;
};

// Reads the whole text; lines are found and hashed and distinct lines
// parsed on the threads of `threads` when given, with the same result for
// any number of them. Throws InputError (naming `fileName` and the line) on
// malformed input: the first malformed line in file order, whichever piece
// or thread came upon it. Throws CapacityError
// before the genotypes are parsed when the text and what reading it builds
// would pass what the budget leaves. An allele written with text after its
// digits (02:01) is read as its number, as "%d" reads it; when `warnings`
// is given, one warning says how many there were, where the first stands,
// and which formats read HLA allele names. `notGenotypeText` follows the
// message when the text does not start with a locus count: what the caller
// can tell of what the file is instead.
GenotypeData readGenotypes(std::string_view text, const std::string& fileName,
                           MissingAlleles missing = MissingAlleles::Drop, const ThreadPool* threads = nullptr,
                           const MemoryBudget& budget = {}, std::vector<std::string>* warnings = nullptr,
                           const std::string& notGenotypeText = {}, ReadingPieces pieces = {});

// What reading builds besides the text: per line, per distinct line and for
// each distinct line's genotype of `loci` loci.
std::uint64_t readingBytes(std::size_t lines, std::size_t distinct, int loci);

// What a reader of another format holds while it reads, counted against the
// budget as it grows: an addition that would pass what the budget leaves is
// refused with CapacityError, in the budget's words, naming `step`.
class ReadingMemory {
 public:
  ReadingMemory(const MemoryBudget& budget, std::string step) : budget_(budget), step_(std::move(step)) {}

  void hold(std::uint64_t bytes);
  void release(std::uint64_t bytes) { held_ -= bytes < held_ ? bytes : held_; }
  std::uint64_t held() const { return held_; }

  // What a string of `length` bytes costs: its object, and its heap block
  // when it is too long to be held inside.
  static std::uint64_t stringBytes(std::size_t length);

 private:
  MemoryBudget budget_;
  std::string step_;
  std::uint64_t held_ = 0;
};

// The message reading the genotype text gives for an allele outside its
// locus's range (side 0 is the first allele of the pair).
std::string alleleOutOfRange(int locus, int side, int allele, int alleles);

// Genotype classes built from each individual's alleles in turn, exactly as
// reading the genotype text of those individuals forms them: one class per
// distinct sequence of allele pairs (each pair in its written order), in
// order of first occurrence, counted; an individual with a missing allele
// left out (with MissingAlleles::Use only one with no allele typed).
// Readers of other formats build their genotypes this way without passing
// through text; everything held is counted in `memory`.
class GenotypeClassBuilder {
 public:
  // `keepEveryRow` also keeps the alleles of the individuals left out, so
  // that text() can write every individual; `expected` individuals are
  // made room for at once.
  GenotypeClassBuilder(int loci, MissingAlleles missing, bool keepEveryRow, std::size_t expected,
                       ReadingMemory& memory);

  // The next individual: two alleles per locus, 0 for a missing one.
  void add(std::span<const AllelePair> alleles);
  std::size_t individuals() const { return rowOf_.size(); }

  // Allele a of locus l becomes numbers[l][a] in every row held (0 stays 0):
  // rows built from provisional codes get their final numbers.
  void renumber(const std::vector<std::vector<int>>& numbers);

  // The genotype text of every individual added (needs keepEveryRow): the
  // header of `nAllele`, then one line per individual.
  std::string text(const std::vector<int>& nAllele) const;

  // The genotypes; the builder is left empty.
  GenotypeData finish(std::vector<int> nAllele);

 private:
  static constexpr std::uint32_t kNoRow = UINT32_MAX;

  bool leftOut(std::span<const AllelePair> alleles) const;
  std::uint32_t rowNumber(std::span<const AllelePair> alleles, std::size_t hash);
  void growTable();
  std::uint64_t rowBytes() const;

  int loci_;
  MissingAlleles missing_;
  bool keepEveryRow_;
  ReadingMemory& memory_;
  std::vector<GenotypeClass> rows_;  // distinct rows, in order of first occurrence
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint8_t> kept_;       // per row: it forms a class
  std::vector<std::uint32_t> rowOf_;     // per individual; kNoRow: left out and not kept
  std::vector<std::uint32_t> slots_;     // open addressing over hashes_
};

}  // namespace hapfreq
