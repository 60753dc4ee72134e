// The HLA typing readers, checked against the genotype text of the same
// individuals: the numbers in that text are written here by hand from the
// nomenclature order of the fixture's names, and read by the genotype
// reader, which knows nothing of HLA names.
#include "io/hla_input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "hapfreq/errors.hpp"
#include "io/genotype_reader.hpp"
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

// Typings only single alleles of two fields or more can stand for are
// refused, quoted, until they are read.
TEST(HlaInput, TypingsNotReadYetAreRefusedWithTheirLine) {
  const struct {
    std::string gl;
    std::string message;
  } glCases[] = {
      {"x%A*01:01+A*02:01\ny%A*01:01/A*01:02+A*02:01\n", "in.gl:2: allele lists (A*01:01/A*01:02) are not read yet"},
      {"y%A*01:01+A*02:01|A*01:01+A*03:01\n",
       "in.gl:1: alternative genotypes (A*01:01+A*02:01|A*01:01+A*03:01) are not read yet"},
      {"y%C*01:02+C*01:02^A*01:01~B*08:01+A*02:01~B*07:02\n",
       "in.gl:1: phased haplotypes (A*01:01~B*08:01+A*02:01~B*07:02) are not read yet"},
      {"y%A*01:AB+A*02:01\n", "in.gl:1: multiple-allele codes (A*01:AB) are not read yet"},
      {"y%A*01:01+A*02\n", "in.gl:1: low-resolution typings (A*02) are not read yet"},
      {"\ny%A*02:XX+A*01:01\n", "in.gl:2: low-resolution typings (A*02:XX) are not read yet"},
  };
  for (const auto& c : glCases) {
    SCOPED_TRACE(c.gl);
    EXPECT_EQ(messageOf([&] { readGlTypings(c.gl, "in.gl", MissingAlleles::Use, {}); }), c.message);
  }
  const struct {
    std::string cells;
    std::string message;
  } tableCases[] = {
      {"A*01:01\t01:01/01:02", "in.tsv:2: column 3 (A_2): allele lists (01:01/01:02) are not read yet"},
      {"01:AB\tA*01:01", "in.tsv:2: column 2 (A_1): multiple-allele codes (A*01:AB) are not read yet"},
      {"A*01:01\tA*02:XX", "in.tsv:2: column 3 (A_2): low-resolution typings (A*02:XX) are not read yet"},
      {"02\tA*01:01", "in.tsv:2: column 2 (A_1): low-resolution typings (A*02) are not read yet"},
  };
  for (const auto& c : tableCases) {
    SCOPED_TRACE(c.cells);
    const std::string tsv = "id\tA_1\tA_2\nx\t" + c.cells + "\n";
    EXPECT_EQ(messageOf([&] { readHlaTable(tsv, "in.tsv", MissingAlleles::Use, {}); }), c.message);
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

}  // namespace
}  // namespace hapfreq
