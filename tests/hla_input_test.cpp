// The HLA typing readers, checked against the genotype text of the same
// individuals: the numbers in that text are written here by hand from the
// nomenclature order of the fixture's names, and read by the genotype
// reader, which knows nothing of HLA names.
#include "io/hla_input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hapfreq/errors.hpp"
#include "io/genotype_reader.hpp"
#include "io/hla_names.hpp"
#include "io/input.hpp"
#include "support/genotype_checks.hpp"

namespace hapfreq {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

GenotypeData oracle(const std::string& genoText, MissingAlleles missing) {
  return readGenotypes(std::string_view(genoText), "oracle.geno", missing);
}

// Names chosen so that the nomenclature order differs from byte order
// (A*01:16N after A*01:16:01 and A*02:100 before A*02:11 in bytes) and
// from the order of first appearance. By hand, in nomenclature order:
//   A: 1 A*01:16  2 A*01:16N  3 A*01:16:01  4 A*02:11  5 A*02:100  6 A*03:01
//   B: 1 B*07:02  2 B*08:01   3 B*15:01     4 B*44:02
// Each individual's pair is in the order the GL line and the table write it
// (s4's loci are written B first); s5 is untyped at A.
const std::vector<std::string> kAlleleLabelsA = {"A*01:16", "A*01:16N", "A*01:16:01",
                                                 "A*02:11", "A*02:100", "A*03:01"};
const std::vector<std::string> kAlleleLabelsB = {"B*07:02", "B*08:01", "B*15:01", "B*44:02"};
const std::string kGeno =
    "2\n6 4\n7\n"
    "5 1 4 1\n"
    "2 6 2 2\n"
    "1 5 1 4\n"
    "4 3 3 2\n"
    "0 0 3 1\n"
    "6 6 4 3\n"
    "5 1 1 4\n";
const std::vector<std::string> kIds = {"s1", "s2", "s3", "s4", "s5", "s6", "s7"};

// The same individuals as GL lines: chromosomes in either order, loci in
// either order, with and without HLA-, separated by '%', tab or comma.
const std::string kGl =
    "s1%A*02:100+A*01:16^B*44:02+B*07:02\n"
    "s2\tA*01:16N+A*03:01^B*08:01+B*08:01\n"
    "s3,A*01:16+A*02:100^B*07:02+B*44:02\r\n"
    "\n"
    "s4%B*15:01+B*08:01^A*02:11+A*01:16:01\n"
    "s5%B*15:01+B*07:02\n"
    "s6%HLA-A*03:01+HLA-A*03:01^B*44:02+B*15:01\n"
    "s7%A*02:100+A*01:16^B*07:02+B*44:02\n";

// The same individuals as a table under `header` (its four locus columns),
// some names bare, s5 untyped at A; `{S}` stands for the separator.
std::string table(const std::string& header, char separator) {
  std::string text = "id{S}" + header + "\n"
                     "s1{S}02:100{S}A*01:16{S}B*44:02{S}B*07:02\n"
                     "s2{S}A*01:16N{S}A*03:01{S}B*08:01{S}B*08:01\n"
                     "s3{S}A*01:16{S}A*02:100{S}B*07:02{S}B*44:02\r\n"
                     "\n"
                     "s4{S}02:11{S}A*01:16:01{S}15:01{S}08:01\n"
                     "s5{S}{S}?{S}B*15:01{S}B*07:02\n"
                     "s6{S} A*03:01 {S}HLA-A*03:01{S}B*44:02{S}B*15:01\n"
                     "s7{S}A*02:100{S}A*01:16{S}B*07:02{S}B*44:02\n";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "{S}") == 0) {
      out += separator;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void expectFixture(const LoadedInput& got, MissingAlleles missing) {
  expectSameGenotypes(got.data, oracle(kGeno, missing));
  EXPECT_EQ(got.sampleIds, kIds);
  EXPECT_EQ(got.locusNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(got.alleleLabels, (std::vector<std::vector<std::string>>{kAlleleLabelsA, kAlleleLabelsB}));
  EXPECT_TRUE(got.warnings.empty());
}

class HlaInputMissing : public ::testing::TestWithParam<MissingAlleles> {};

// The untyped locus of s5 is 0 0: kept under Use, left out under Drop,
// exactly as the genotype text reads it.
TEST_P(HlaInputMissing, GlLinesTsvAndCsvGiveTheGenotypesOfTheText) {
  const MissingAlleles missing = GetParam();
  {
    SCOPED_TRACE("GL lines");
    expectFixture(readGlTypings(kGl, "in.gl", missing, {}), missing);
  }
  {
    SCOPED_TRACE("TSV");
    expectFixture(readHlaTable(table("A_1{S}A_2{S}B_1{S}B_2", '\t'), "in.tsv", missing, {}), missing);
  }
  {
    SCOPED_TRACE("CSV, untyped written NA and ****");
    std::string csv = table("A,A,B,B", ',');
    const std::string s5 = "s5,,?,";
    csv.replace(csv.find(s5), s5.size(), "s5,NA,****,");
    expectFixture(readHlaTable(csv, "in.csv", missing, {}), missing);
  }
}

INSTANTIATE_TEST_SUITE_P(UseAndDrop, HlaInputMissing,
                         ::testing::Values(MissingAlleles::Use, MissingAlleles::Drop));

// Each individual's genotype as names, sorted, whatever its place in the
// file and the order of the loci.
std::map<std::string, std::vector<std::string>> genotypesById(const LoadedInput& in) {
  std::map<std::string, std::vector<std::string>> out;
  for (std::size_t i = 0; i < in.sampleIds.size(); ++i) {
    std::vector<std::string>& names = out[in.sampleIds[i]];
    const ClassId c = in.data.classOfSample[i];
    if (c.isNone()) continue;
    const GenotypeClass& g = in.data.classes[static_cast<std::size_t>(c.value())];
    for (std::size_t l = 0; l < g.size(); ++l) {
      for (const int a : {g[l].first, g[l].second}) {
        names.push_back(a == 0 ? in.locusNames[l] + " untyped" : in.alleleLabels[l][static_cast<std::size_t>(a) - 1]);
      }
    }
    std::sort(names.begin(), names.end());
  }
  return out;
}

std::map<std::string, std::vector<std::string>> labelsByLocus(const LoadedInput& in) {
  std::map<std::string, std::vector<std::string>> out;
  for (std::size_t l = 0; l < in.locusNames.size(); ++l) out[in.locusNames[l]] = in.alleleLabels[l];
  return out;
}

// Every order of the lines gives each number the same name, and each
// individual the same genotype (the loci follow their first appearance,
// so they may come in another order).
TEST(HlaInput, NumberingDoesNotDependOnTheOrderOfTheLines) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < kGl.size();) {
    const std::size_t end = kGl.find('\n', begin);
    if (end > begin) lines.push_back(kGl.substr(begin, end - begin));
    begin = end + 1;
  }
  const LoadedInput original = readGlTypings(kGl, "in.gl", MissingAlleles::Use, {});
  for (const unsigned step : {2u, 3u, 5u, 6u}) {
    // i -> i * step mod 7 permutes the seven lines.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += lines[(i * step) % lines.size()] + "\n";
    SCOPED_TRACE(text);
    const LoadedInput read = readGlTypings(text, "in.gl", MissingAlleles::Use, {});
    EXPECT_EQ(labelsByLocus(read), labelsByLocus(original));
    EXPECT_EQ(genotypesById(read), genotypesById(original));
  }
}

// An individual typed on one side only at a locus has one missing allele.
TEST(HlaInput, TableCellUntypedOnOneSideIsOneMissingAllele) {
  const std::string tsv = "id\tA\tA\nx\tA*01:01\t?\ny\tA*01:01\tA*01:01\n";
  for (const MissingAlleles missing : {MissingAlleles::Use, MissingAlleles::Drop}) {
    const LoadedInput read = readHlaTable(tsv, "in.tsv", missing, {});
    expectSameGenotypes(read.data, oracle("1\n1\n2\n1 0\n1 1\n", missing));
  }
}

TEST(HlaInput, ColumnPairingsOfTheHeader) {
  for (const std::string header :
       {"A{S}A{S}B{S}B", "A_1{S}A_2{S}B_1{S}B_2", "A.1{S}A.2{S}B.1{S}B.2", "A.a1{S}A.a2{S}B.a1{S}B.a2",
        "HLA-A_1{S}HLA-A_2{S}B{S}B", "A.a1{S}A.a2{S}B_1{S}B_2"}) {
    SCOPED_TRACE(header);
    expectFixture(readHlaTable(table(header, '\t'), "in.tsv", MissingAlleles::Use, {}), MissingAlleles::Use);
  }
}

std::string messageOf(const auto& read) {
  try {
    read();
  } catch (const InputError& error) {
    return error.what();
  }
  return "(no InputError)";
}

TEST(HlaInput, HeaderAndRowErrorsNameTheLineAndColumn) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"id\tA_1\tA_2\tB_1\nx\t01:01\t01:01\t07:02\n", "in.tsv:1: column 4 (B_1) has no second column of its locus"},
      {"id,A_1,B_2\n", "in.tsv:1: column 2 (A_1) and column 3 (B_2) are not the two columns of one locus"},
      {"id\tA_1\tA.2\n", "in.tsv:1: column 2 (A_1) and column 3 (A.2) are not the two columns of one locus"},
      {"id\tA.a1\tA.a1\tB\tB\n", "in.tsv:1: column 2 (A.a1): 'A.a1' is not a locus name"},
      {"\nsample\tA\tA\n", "in.tsv:2: the header starts with 'sample'; it must start with id"},
      {"id\tA\tA\tA_1\tA_2\n", "in.tsv:1: locus A has two pairs of columns: column 2 (A) and column 4 (A_1)"},
      {"id\n", "in.tsv:1: the header names no locus columns after id"},
      {"", "in.tsv:1: the table has no header line"},
      {"id,A,A\n", "in.tsv:1: the table holds no individuals after its header"},
      {"id,A,A\nx,01:01,01:01\ny,A*01:01\n", "in.tsv:3: the row has 2 columns; the header has 3"},
      {"id,A,A\n,01:01,01:01\n", "in.tsv:2: the row has no id"},
      {"id,A,A\nx,01:01,01:01\nx,02:01,02:01\n", "in.tsv:3: the ID 'x' is also on line 2"},
      {"id,A,A\nx,B*07:02,A*01:01\n", "in.tsv:2: column 2 (A): 'B*07:02': "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(messageOf([&] { readHlaTable(c.text, "in.tsv", MissingAlleles::Use, {}); }), StartsWith(c.message));
  }
}

TEST(HlaInput, GlLineErrorsNameTheLineOnce) {
  EXPECT_EQ(messageOf([] { readGlTypings("x%A*01:01+A*01:01\n\nx%A*02:01+A*02:01\n", "in.gl", MissingAlleles::Use, {}); }),
            "in.gl:3: the ID 'x' is also on line 1");
  const std::string syntax = messageOf([] { readGlTypings("x%A*01:01+A*01:01\ny%A*01:01\n", "in.gl", MissingAlleles::Use, {}); });
  EXPECT_THAT(syntax, StartsWith("in.gl:2: ID 'y'"));
  EXPECT_THAT(syntax, Not(HasSubstr("line 2")));
  EXPECT_THAT(messageOf([] { readGlTypings("x%A*0x:01+A*01:01\n", "in.gl", MissingAlleles::Use, {}); }),
              StartsWith("in.gl:1: 'A*0x:01': "));
  EXPECT_EQ(messageOf([] { readGlTypings(" \n", "in.gl", MissingAlleles::Use, {}); }), "in.gl:1: the file holds no typings");
}

TypingOptions lociRead(std::vector<std::string> loci) {
  TypingOptions options;
  options.loci = std::move(loci);
  return options;
}

// Loci asked for are read in the order asked; a locus outside them is
// ignored, typings it could not read included, with one warning.
TEST(HlaInput, LociAskedForAndTheOnesIgnored) {
  const std::string gl =
      "x%A*01:01+A*02:01^C*01:02/C*01:03+C*04:01\n"
      "y%C*04:01+C*04:01\n"
      "z%A*02:01+A*02:01^C*04:01+C*04:01\n";
  for (const MissingAlleles missing : {MissingAlleles::Use, MissingAlleles::Drop}) {
    const LoadedInput read = readGlTypings(gl, "in.gl", missing, {}, lociRead({"A"}));
    expectSameGenotypes(read.data, oracle("1\n2\n3\n1 2\n0 0\n2 2\n", missing));
    EXPECT_EQ(read.locusNames, (std::vector<std::string>{"A"}));
    EXPECT_EQ(read.warnings, (std::vector<std::string>{"locus C is not among the loci read: ignored in 3 individuals"}));
  }
  // Loci in the order asked, whatever the lines' order; DRB1, typed by
  // nobody, has one placeholder allele so that it still counts.
  const LoadedInput both = readGlTypings(kGl, "in.gl", MissingAlleles::Use, {}, lociRead({"DRB1", "HLA-B", "A"}));
  EXPECT_EQ(both.locusNames, (std::vector<std::string>{"DRB1", "B", "A"}));
  EXPECT_EQ(both.alleleLabels, (std::vector<std::vector<std::string>>{{"0"}, kAlleleLabelsB, kAlleleLabelsA}));
  EXPECT_EQ(both.warnings, (std::vector<std::string>{"no individual is typed at locus DRB1"}));
  expectSameGenotypes(both.data, oracle("3\n1 4 6\n7\n"
                                        "0 0 4 1 5 1\n"
                                        "0 0 2 2 2 6\n"
                                        "0 0 1 4 1 5\n"
                                        "0 0 3 2 4 3\n"
                                        "0 0 3 1 0 0\n"
                                        "0 0 4 3 6 6\n"
                                        "0 0 1 4 5 1\n",
                                        MissingAlleles::Use));
  EXPECT_THROW(readGlTypings(kGl, "in.gl", MissingAlleles::Use, {}, lociRead({"A", "HLA-A"})), UsageError);
}

// The text is the caller's; what reading builds from it is counted. The
// genotype classes of one individual take a few hundred bytes, so a budget
// of 256 KiB is passed only by the megabyte ID the readers keep.
TEST(HlaInput, WhatReadingHoldsIsCountedAgainstTheBudget) {
  const std::string id(1 << 20, 'x');
  const MemoryBudget budget{256 << 10, 0};
  const std::string gl = id + "%A*01:01+A*02:01\n";
  const std::string csv = "id,A,A\n" + id + ",A*01:01,A*02:01\n";
  EXPECT_THROW(readGlTypings(gl, "in.gl", MissingAlleles::Use, budget), CapacityError);
  EXPECT_THROW(readHlaTable(csv, "in.csv", MissingAlleles::Use, budget), CapacityError);
  EXPECT_EQ(readGlTypings(gl, "in.gl", MissingAlleles::Use, {}).sampleIds.front(), id);
  EXPECT_EQ(readHlaTable(csv, "in.csv", MissingAlleles::Use, {}).sampleIds.front(), id);
  const std::string small = "x%A*01:01+A*02:01\n";
  EXPECT_EQ(readGlTypings(small, "in.gl", MissingAlleles::Use, budget).data.nSample, 1);
  EXPECT_EQ(readHlaTable("id,A,A\nx,A*01:01,A*02:01\n", "in.csv", MissingAlleles::Use, budget).data.nSample, 1);
}

// ---- What each form of typing allows

// The unordered pairs individual `i` allows at locus `l`, each written
// "X+Y" with its two names in byte order ("untyped" for a missing allele);
// {"left out"} for an individual the data does not use.
std::set<std::string> pairsAllowed(const LoadedInput& in, std::size_t i, std::size_t l) {
  const ClassId c = in.data.classOfSample[i];
  if (c.isNone()) return {"left out"};
  const AllelePair stored = in.data.classes[static_cast<std::size_t>(c.value())][l];
  std::vector<AllelePair> pairs{stored};
  if (AmbiguousTypings::isCode(stored)) {
    const std::span<const AllelePair> listed = in.data.typings->pairsOf(stored);
    pairs.assign(listed.begin(), listed.end());
  }
  const auto nameOf = [&](int a) { return a == 0 ? std::string("untyped") : in.alleleLabels[l][static_cast<std::size_t>(a) - 1]; };
  std::set<std::string> out;
  for (const AllelePair& p : pairs) {
    std::string x = nameOf(p.first);
    std::string y = nameOf(p.second);
    if (y < x) std::swap(x, y);
    out.insert(x + "+" + y);
  }
  return out;
}

// The same, expected, written by hand in either order.
std::set<std::string> unordered(const std::vector<std::string>& pairs) {
  std::set<std::string> out;
  for (const std::string& pair : pairs) {
    const std::size_t plus = pair.find('+');
    std::string x = pair.substr(0, plus);
    std::string y = pair.substr(plus + 1);
    if (y < x) std::swap(x, y);
    out.insert(x + "+" + y);
  }
  return out;
}

TypingOptions atResolution(int fields) {
  TypingOptions options;
  options.resolution = fields;
  options.macFile = "codes.txt";
  return options;
}

// AB is generic (second fields joined to the typing's first), AC specific.
const MacTable kCodes = readMacTable("AB\t01/02\nAC\t01:01/03:01\n");

// Individuals after the one checked, whose names are the file's other
// alleles that a typing of fewer fields may stand for.
const std::string kOthersGl =
    "u1%A*02:01:01:01+A*02:05:01\n"
    "u2%A*01:01:01+A*01:16N\n"
    "u3%A*03:01+A*24:02\n";

// Each case's pairs follow from the grammar by hand: a chromosome's list
// times the other's, alternatives joined, codes replaced by their lists,
// names cut to the resolution, and a typing of fewer fields replaced by
// the names of the file (at that many fields) it begins.
TEST(HlaTypingForms, EachFormAllowsThePairsItStandsFor) {
  const struct {
    std::string gl;
    int resolution;
    std::vector<std::string> pairs;
  } cases[] = {
      {"A*01:01/A*01:02+A*02:01", 0, {"A*01:01+A*02:01", "A*01:02+A*02:01"}},
      {"A*01:01/A*01:02+A*01:01/A*01:02", 0, {"A*01:01+A*01:01", "A*01:01+A*01:02", "A*01:02+A*01:02"}},
      {"A*01:01+A*02:01|A*01:01+A*03:01", 0, {"A*01:01+A*02:01", "A*01:01+A*03:01"}},
      {"A*01:01/A*01:02+A*02:01|A*01:02+A*02:01/A*03:01", 0,
       {"A*01:01+A*02:01", "A*01:02+A*02:01", "A*01:02+A*03:01"}},
      {"A*01:AB+A*02:01", 0, {"A*01:01+A*02:01", "A*01:02+A*02:01"}},
      {"A*01:AC+A*02:01", 0, {"A*01:01+A*02:01", "A*03:01+A*02:01"}},
      {"A*01:AB/A*24:02+A*02:01", 0, {"A*01:01+A*02:01", "A*01:02+A*02:01", "A*24:02+A*02:01"}},
      {"A*02:01:01:01+A*01:16N", 2, {"A*02:01+A*01:16N"}},
      {"A*02:01:01:01/A*02:01:02+A*03:01", 2, {"A*02:01+A*03:01"}},
      {"A*02+A*03:01", 2, {"A*02:01+A*03:01", "A*02:05+A*03:01"}},
      {"A*02:XX+A*03:01", 2, {"A*02:01+A*03:01", "A*02:05+A*03:01"}},
      {"A*01+A*03:01", 2, {"A*01:01+A*03:01"}},  // not the null allele A*01:16N
      {"A*02+A*03:01", 0, {"A*02+A*03:01"}},  // taken as typed
      {"A*02:XX+A*03:01", 0, {"A*02:01:01:01+A*03:01", "A*02:05:01+A*03:01"}},
      {"A*02:01+A*01:01:01:02", 3, {"A*02:01:01+A*01:01:01"}},
      {"A*02:01:01:01+A*24:02", 1, {"A*02+A*24"}},
      {"A*02:XX+A*24:02", 1, {"A*02+A*24"}},
      {"A*01:AB+A*02", 2, {"A*01:01+A*02:01", "A*01:01+A*02:05", "A*01:02+A*02:01", "A*01:02+A*02:05"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gl + " at resolution " + std::to_string(c.resolution));
    const LoadedInput read =
        readGlTypings("x%" + c.gl + "\n" + kOthersGl, "in.gl", MissingAlleles::Use, {}, atResolution(c.resolution), &kCodes);
    EXPECT_EQ(pairsAllowed(read, 0, 0), unordered(c.pairs));
    EXPECT_EQ(read.data.typings != nullptr && AmbiguousTypings::isCode(read.data.classes[0][0]), c.pairs.size() > 1);
  }
}

TEST(HlaTypingForms, TableCellsListCodesAndLowResolution) {
  const struct {
    std::string first;
    std::string second;
    int resolution;
    std::vector<std::string> pairs;
  } cases[] = {
      {"01:01/01:02", "02:01", 0, {"A*01:01+A*02:01", "A*01:02+A*02:01"}},
      {"A*01:01/A*01:02", "A*01:02/A*24:02", 0,
       {"A*01:01+A*01:02", "A*01:01+A*24:02", "A*01:02+A*01:02", "A*01:02+A*24:02"}},
      {"01:AB", "A*02:01", 0, {"A*01:01+A*02:01", "A*01:02+A*02:01"}},
      {"02", "03:01:02", 2, {"A*02:01+A*03:01", "A*02:05+A*03:01"}},
      {"02:01:01:01", "?", 2, {"A*02:01+untyped"}},
      {"24", "", 2, {"A*24:02+untyped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " " + c.second);
    const std::string tsv = "id\tA\tA\nx\t" + c.first + "\t" + c.second +
                            "\nu1\t02:01:01:01\t02:05:01\nu2\t01:01:01\t01:16N\nu3\t03:01\t24:02\n";
    const LoadedInput read = readHlaTable(tsv, "in.tsv", MissingAlleles::Use, {}, atResolution(c.resolution), &kCodes);
    EXPECT_EQ(pairsAllowed(read, 0, 0), unordered(c.pairs));
  }
}

// One pair, however many ways it is written, stays the plain pair in the
// order first written, as the genotype text would hold it.
TEST(HlaTypingForms, OnePairIsKeptAsWritten) {
  for (const std::string gl : {"A*02:01+A*01:01|A*01:01+A*02:01", "A*02:01/A*02:01+A*01:01", "A*02:01:01+A*01:01:02"}) {
    SCOPED_TRACE(gl);
    const LoadedInput read = readGlTypings("x%" + gl + "\n", "in.gl", MissingAlleles::Use, {}, atResolution(2));
    EXPECT_EQ(read.data.typings, nullptr);
    EXPECT_EQ(read.alleleLabels[0], (std::vector<std::string>{"A*01:01", "A*02:01"}));
    EXPECT_EQ(read.data.classes, (std::vector<GenotypeClass>{{AllelePair{2, 1}}}));
  }
}

// The same typing at the same locus is one code, shared by its classes.
TEST(HlaTypingForms, ATypingIsStoredOnceAcrossIndividuals) {
  const LoadedInput read = readGlTypings(
      "x%A*01:01/A*01:02+A*02:01^B*07:02+B*08:01\n"
      "y%A*01:02/A*01:01+A*02:01^B*07:02+B*44:02\n"
      "z%A*02:01+A*01:01/A*01:02^B*07:02/B*08:01+B*08:01\n",
      "in.gl", MissingAlleles::Use, {});
  ASSERT_NE(read.data.typings, nullptr);
  EXPECT_EQ(read.data.typings->size(), 2u);
  EXPECT_EQ(read.data.nClass(), 3);
  EXPECT_EQ(read.data.classes[0][0], read.data.classes[1][0]);
  EXPECT_EQ(read.data.classes[0][0], read.data.classes[2][0]);
  EXPECT_EQ(read.data.completeCount, 3);
}

TEST(HlaTypingForms, CodesPhasedTypingsAndResolutionRefused) {
  const struct {
    std::string text;
    bool table;
    const MacTable* codes;
    std::string message;
  } cases[] = {
      {"x%A*01:01+A*02:01\ny%A*01:AB+A*02:01\n", false, nullptr,
       "in:2: individual 'y': the multiple-allele code 'AB' (A*01:AB) needs the table of codes: give it with --mac FILE"},
      {"y%A*01:ZZ+A*02:01\n", false, &kCodes,
       "in:1: individual 'y': unknown multiple-allele code 'ZZ' in 'A*01:ZZ' (the table of codes is codes.txt)"},
      {"id,A,A\nx,01:01,01:01\ny,02:01/01:ZZ,01:01\n", true, &kCodes,
       "in:3: individual 'y': unknown multiple-allele code 'ZZ' in 'A*01:ZZ' (the table of codes is codes.txt)"},
      {"id,A,A\ny,01:AB,01:01\n", true, nullptr,
       "in:2: individual 'y': the multiple-allele code 'AB' (A*01:AB) needs the table of codes: give it with --mac FILE"},
      {"x%A*01:01+A*01:01\ny%C*01:02+C*01:02^A*01:01~B*08:01+A*02:01~B*07:02\n", false, nullptr,
       "in:2: phased typings (~) are not supported; write each locus as a '^' part of its own, unphased "
       "(A*01:01+A*02:01^B*08:01+B*07:02): 'A*01:01~B*08:01+A*02:01~B*07:02'"},
      {"id\tA\tA\nx\t01:01//01:02\t01:01\n", true, nullptr, "in:2: column 2 (A): '': "},
      // A byte-order mark is the file's first bytes; on a line of its own
      // later it is no typing (it was read past the end of the line's list).
      {"x%A*01:01+A*01:01\n\xEF\xBB\xBF\n", false, nullptr, "in:2: a byte-order mark alone on a line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TypingOptions options = atResolution(0);
    const std::string message = messageOf([&] {
      if (c.table) {
        readHlaTable(c.text, "in", MissingAlleles::Use, {}, options, c.codes);
      } else {
        readGlTypings(c.text, "in", MissingAlleles::Use, {}, options, c.codes);
      }
    });
    EXPECT_THAT(message, StartsWith(c.message));
  }
  for (const int fields : {-1, 5}) {
    EXPECT_THROW(readGlTypings("x%A*01:01+A*01:01\n", "in", MissingAlleles::Use, {}, atResolution(fields)), UsageError);
  }
}

// What cannot stand for any pair leaves the locus untyped, said once per
// cause, counting the individuals and naming the first.
TEST(HlaTypingForms, TypingsThatAllowNoPairLeaveTheLocusUntyped) {
  const LoadedInput gl = readGlTypings(
      "x%A*03+A*01:01^B*07:02+B*08:01\n"
      "y%A*01:01+A*01:02\n"
      "z%A*01:01+A*03/A*01:02^B*07:02+B*07:02\n",
      "in.gl", MissingAlleles::Use, {}, atResolution(2));
  EXPECT_EQ(gl.warnings, (std::vector<std::string>{"'A*03' begins no allele the file types at 2 fields or more: locus A "
                                                   "is taken as untyped for the 2 individuals typed so (the first 'x')"}));
  EXPECT_EQ(pairsAllowed(gl, 0, 0), (std::set<std::string>{"untyped+untyped"}));
  EXPECT_EQ(pairsAllowed(gl, 0, 1), unordered({"B*07:02+B*08:01"}));
  EXPECT_EQ(pairsAllowed(gl, 2, 0), (std::set<std::string>{"untyped+untyped"}));
  EXPECT_EQ(gl.typing.loci[0].typed, 1);
  EXPECT_EQ(gl.typing.loci[0].untyped, 2);

  const LoadedInput table = readHlaTable("id,A,A\nx,01:01/01:02,?\ny,01:01,02:01\n", "in.csv", MissingAlleles::Use, {});
  EXPECT_EQ(table.warnings, (std::vector<std::string>{"locus A is typed on one side only, with several alleles there, "
                                                      "in 1 individual (the first 'x'): taken as untyped there"}));
  EXPECT_EQ(pairsAllowed(table, 0, 0), (std::set<std::string>{"left out"}));  // nothing typed at all
}

// Genotypes an individual allows: the product over its loci of the pairs
// each allows (by hand: x 2*2 = 4, y 2, z 1, w 3*2 = 6).
TEST(HlaTypingForms, IndividualsPastTheGenotypeCapAreLeftOutWithOneWarning) {
  const std::string gl =
      "x%A*01:01/A*01:02+A*02:01^B*07:02/B*08:01+B*44:02\n"
      "y%A*01:01/A*01:02+A*02:01^B*07:02+B*44:02\n"
      "z%A*01:01+A*02:01^B*07:02+B*44:02\n"
      "w%A*01:01/A*01:02/A*03:01+A*02:01^B*07:02/B*08:01+B*44:02\n";
  const struct {
    std::uint64_t cap;
    std::vector<bool> used;  // x y z w
    std::string warning;
  } cases[] = {
      {6, {true, true, true, true}, ""},
      {5, {true, true, true, false},
       "1 individual left out: each typing allows more than 5 complete genotypes (--max-genotypes); the first, 'w', allows 6"},
      {1, {false, false, true, false},
       "3 individuals left out: each typing allows more than 1 complete genotypes (--max-genotypes); the first, 'x', allows 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    TypingOptions options;
    options.maxGenotypes = c.cap;
    for (const MissingAlleles missing : {MissingAlleles::Use, MissingAlleles::Drop}) {
      const LoadedInput read = readGlTypings(gl, "in.gl", missing, {}, options);
      std::vector<bool> used;
      for (const ClassId id : read.data.classOfSample) used.push_back(!id.isNone());
      EXPECT_EQ(used, c.used);
      EXPECT_EQ(read.data.nSample, 4);
      EXPECT_EQ(read.data.totalCount, static_cast<int>(std::count(c.used.begin(), c.used.end(), true)));
      EXPECT_EQ(read.warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
      EXPECT_EQ(read.typing.leftOutTooAmbiguous, static_cast<int>(std::count(c.used.begin(), c.used.end(), false)));
      EXPECT_EQ(read.typing.maxGenotypesCap, c.cap);
    }
  }
}

// By hand: A names 01:01 01:02 02:01 (at one field 01 02), B 07:02 08:01
// 15:01 44:02 (07 08 15 44). Genotypes of the ambiguous: x 2*2, z 3, v 3;
// at one field x 1*2, z 3, v 1 (not ambiguous).
TEST(HlaTypingForms, SummaryCountsPerLocusAndGenotypes) {
  const std::string gl =
      "x%A*01:01/A*01:02+A*02:01^B*07:02/B*08:01+B*44:02\n"
      "y%A*01:01+A*02:01\n"
      "z%B*07:02+B*44:02|B*08:01+B*44:02|B*07:02+B*15:01\n"
      "v%A*01:01/A*01:02+A*01:01/A*01:02^B*44:02+B*44:02\n"
      "w%A*01:01+A*02:01^B*07:02+B*08:01\n";
  using Locus = TypingSummary::Locus;
  const auto same = [](const Locus& a, const Locus& b) {
    return a.allelesSeen == b.allelesSeen && a.resolution == b.resolution && a.typed == b.typed &&
           a.ambiguous == b.ambiguous && a.untyped == b.untyped;
  };
  const struct {
    int resolution;
    Locus a, b;
    int ambiguousIndividuals;
    std::uint64_t median, max;
  } cases[] = {
      {0, {3, 0, 4, 2, 1}, {4, 0, 4, 2, 1}, 3, 3, 4},
      {1, {2, 1, 4, 0, 1}, {4, 1, 4, 2, 1}, 2, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resolution);
    const TypingSummary summary = readGlTypings(gl, "in.gl", MissingAlleles::Use, {}, atResolution(c.resolution)).typing;
    ASSERT_EQ(summary.loci.size(), 2u);
    EXPECT_TRUE(same(summary.loci[0], c.a));
    EXPECT_TRUE(same(summary.loci[1], c.b));
    EXPECT_EQ(summary.ambiguousIndividuals, c.ambiguousIndividuals);
    EXPECT_EQ(summary.medianGenotypes, c.median);
    EXPECT_EQ(summary.maxGenotypes, c.max);
    EXPECT_EQ(summary.leftOutTooAmbiguous, 0);
  }
}

// A table reads the loci asked for, in their order, as GL lines do.
TEST(HlaTypingForms, TableReadsTheLociAskedFor) {
  const std::string csv = "id,A,A,B,B\nx,01:01,02:01,07:02,08:01\ny,,,07:02,07:02\nz,01:01,01:01,,\n";
  const LoadedInput read = readHlaTable(csv, "in.csv", MissingAlleles::Use, {}, lociRead({"B", "C"}));
  EXPECT_EQ(read.locusNames, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(read.warnings, (std::vector<std::string>{"locus A is not among the loci read: ignored in 2 individuals",
                                                     "no individual is typed at locus C"}));
  expectSameGenotypes(read.data, oracle("2\n2 1\n3\n1 2 0 0\n1 1 0 0\n0 0 0 0\n", MissingAlleles::Use));
}

// The genotype text of typings that allow one pair each is the text the
// fixture's numbers were written in by hand; a typing of several pairs has
// no such text.
TEST(HlaTypingForms, GenotypeTextOfTheTypingsOnlyWhenEachAllowsOnePair) {
  for (const MissingAlleles missing : {MissingAlleles::Use, MissingAlleles::Drop}) {
    EXPECT_EQ(readGlTypings(kGl, "in.gl", missing, {}, {}, nullptr, true).genoText, kGeno);
    EXPECT_EQ(readHlaTable(table("A{S}A{S}B{S}B", ','), "in.csv", missing, {}, {}, nullptr, true).genoText, kGeno);
  }
  EXPECT_EQ(readGlTypings(kGl, "in.gl", MissingAlleles::Use, {}).genoText, "");
  try {
    readGlTypings("x%A*01:01+A*01:01\ny%A*01:01/A*01:02+A*01:01\n", "in.gl", MissingAlleles::Use, {}, {}, nullptr, true);
    ADD_FAILURE() << "no UsageError";
  } catch (const UsageError& error) {
    EXPECT_THAT(error.what(), HasSubstr("found in 1 individual of the input (the first 'y')"));
  }
}

// The pairs of an ambiguous typing are held for the run: 300 alleles a
// chromosome allow 45,150 pairs (over 700 KB of pairs), past a budget of
// 256 KiB that the line's text and names fit in.
TEST(HlaTypingForms, ThePairsOfATypingCountAgainstTheBudget) {
  std::string list;
  for (int a = 1; a <= 300; ++a) list += (a > 1 ? "/A*01:" : "A*01:") + std::to_string(1000 + a).substr(1);
  const std::string gl = "x%" + list + "+" + list + "\n";
  EXPECT_THROW(readGlTypings(gl, "in.gl", MissingAlleles::Use, MemoryBudget{256 << 10, 0}), CapacityError);
  const LoadedInput read = readGlTypings(gl, "in.gl", MissingAlleles::Use, {});
  ASSERT_NE(read.data.typings, nullptr);
  EXPECT_EQ(read.data.typings->pairsOf(read.data.classes[0][0]).size(), 300u * 301u / 2u);
  EXPECT_EQ(read.typing.maxGenotypes, 300u * 301u / 2u);
}

// ---- Loading typings files

// A directory of the test's own, removed with what it holds.
class ScratchDir {
 public:
  ScratchDir()
      : path_(std::filesystem::temp_directory_path() /
              ("hapfreq_hla_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  std::string write(const std::string& name, const std::string& text, bool gzipped = false) const {
    const std::string path = (path_ / name).string();
    if (gzipped) {
      const gzFile file = gzopen(path.c_str(), "wb");
      gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
      gzclose(file);
    } else {
      std::ofstream(path, std::ios::binary) << text;
    }
    return path;
  }

 private:
  std::filesystem::path path_;
};

InputSource sourceOf(const std::string& path) {
  InputSource source;
  source.path = path;
  return source;
}

TEST(HlaLoading, FormatToldFromTheFirstLine) {
  const ScratchDir dir;
  const struct {
    std::string name;
    std::string text;
    bool gzipped;
    InputFormat format;
  } cases[] = {
      {"a.txt", "P1%A*01:01+A*02:01\n", false, InputFormat::Gl},
      {"b.gl", "\n  \r\nP1\tA*01:01+A*02:01\n", false, InputFormat::Gl},
      {"c.txt.gz", "P1%A*01:01+A*02:01\n", true, InputFormat::Gl},
      {"d.csv", "id,A_1,A_2,B_1,B_2\nx,01:01,02:01,07:02,08:01\n", false, InputFormat::HlaTable},
      {"e.tsv", "ID\tA\tA\n", false, InputFormat::HlaTable},
      {"f.tsv.gz", "id\tHLA-A.a1\tHLA-A.a2\n", true, InputFormat::HlaTable},
      {"g.geno", "2\n2 2\n1\n1 2 1 1\n", false, InputFormat::Geno},
      {"h.gl", "2\n2 2\n1\n1 2 1 1\n", false, InputFormat::Geno},
      {"i.geno.gz", "2\n2 2\n1\n1 2 1 1\n", true, InputFormat::Geno},
      {"j.txt", "id,A,B\n", false, InputFormat::Geno},
      {"k.txt", "", false, InputFormat::Geno},
      {"l.txt", "12\r\n2 2\r\n", false, InputFormat::Geno},
      {"m.vcf", "P1%A*01:01+A*02:01\n", false, InputFormat::Vcf},
      // A byte-order mark before the first line is not part of it.
      {"n.tsv", "\xEF\xBB\xBFid\tA\tA\nx\t01:01\t02:01\n", false, InputFormat::HlaTable},
      {"o.txt", "\xEF\xBB\xBFP1%A*01:01+A*02:01\n", false, InputFormat::Gl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.text, c.gzipped);
    EXPECT_EQ(detectFormat(path), c.format);
    // ...nor of what the readers read.
    if (c.text.starts_with("\xEF\xBB\xBF")) {
      EXPECT_NO_THROW(loadInput(sourceOf(path), false));
    }
  }
  EXPECT_EQ(detectFormat("-"), InputFormat::Geno);
}

// The genotype files of the tests and examples still read as genotype text.
TEST(HlaLoading, GenotypeFilesOfTheTreeAreGenotypeText) {
  int seen = 0;
  for (const char* dir : {HAPFREQ_TEST_SOURCE_DIR "/golden", HAPFREQ_TEST_SOURCE_DIR "/../examples"}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".geno") continue;
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(detectFormat(entry.path().string()), InputFormat::Geno);
      ++seen;
    }
  }
  EXPECT_GE(seen, 10);
}

TEST(HlaLoading, TheCodesFileIsReadAndNamedInErrors) {
  const ScratchDir dir;
  const std::string gl = dir.write("in.gl", "x%A*01:AB+A*02:01\n");
  InputSource source = sourceOf(gl);
  source.typing.macFile = dir.write("codes.txt", "# codes\nAB\t01/02\n");
  EXPECT_EQ(filesRead(source), (std::vector<std::string>{gl, source.typing.macFile}));
  const LoadedInput read = loadInput(source, false);
  EXPECT_EQ(read.format, InputFormat::Gl);
  EXPECT_EQ(pairsAllowed(read, 0, 0), unordered({"A*01:01+A*02:01", "A*01:02+A*02:01"}));

  source.typing.macFile = dir.write("bad.txt", "AB\t01/02\n\nAB\t03/04\n");
  EXPECT_THAT(messageOf([&] { loadInput(source, false); }),
              StartsWith(source.typing.macFile + ":3: code 'AB' already given on line 1"));
  source.typing.macFile = dir.write("none.txt", "") + ".missing";
  try {
    loadInput(source, false);
    ADD_FAILURE() << "a missing codes file was read";
  } catch (const FileError& error) {
    EXPECT_THAT(error.what(), HasSubstr(source.typing.macFile));
  }
  source.typing.macFile.clear();
  EXPECT_EQ(filesRead(source), (std::vector<std::string>{gl}));
}

// The registry's patients (tests/data, from a public matching-validation
// exercise): 229 of the 1,000 typings allow more than one pair at some
// locus, a figure counted from the file apart from this reader.
TEST(HlaLoading, RegistryPatientsRead) {
  const LoadedInput read = loadInput(sourceOf(HAPFREQ_TEST_SOURCE_DIR "/data/registry_patients.gl.txt.gz"), false);
  EXPECT_EQ(read.format, InputFormat::Gl);
  EXPECT_EQ(read.data.nSample, 1000);
  EXPECT_EQ(read.locusNames, (std::vector<std::string>{"A", "C", "B", "DRB1", "DQB1"}));
  EXPECT_EQ(read.typing.ambiguousIndividuals, 229);
  const int ambiguousPerLocus[] = {99, 125, 115, 75, 36};
  const int allelesPerLocus[] = {51, 44, 80, 43, 16};
  for (std::size_t l = 0; l < 5; ++l) {
    EXPECT_EQ(read.typing.loci[l].ambiguous, ambiguousPerLocus[l]);
    EXPECT_EQ(read.typing.loci[l].allelesSeen, allelesPerLocus[l]);
    EXPECT_EQ(read.typing.loci[l].typed, 1000);
  }
  EXPECT_EQ(read.typing.medianGenotypes, 21u);
  EXPECT_EQ(read.typing.maxGenotypes, 1829520u);
  EXPECT_TRUE(read.warnings.empty());
}

}  // namespace
}  // namespace hapfreq
