#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "io/gl_string.hpp"

namespace hapfreq {
namespace {

// A typing in a notation of the test's own, to compare structures in one
// line: blocks separated by "; ", each "LOCI: alternatives" with the
// alternatives separated by " | ", a genotype "chromosome + chromosome",
// a chromosome its allele lists "[a b]" joined by "~".
std::string described(const GlTyping& typing) {
  std::string text;
  for (const GlBlock& block : typing.blocks) {
    if (!text.empty()) text += "; ";
    for (std::size_t i = 0; i < block.loci.size(); ++i) text += (i ? "~" : "") + block.loci[i];
    text += ":";
    for (std::size_t g = 0; g < block.genotypes.size(); ++g) {
      text += g ? " | " : " ";
      for (std::size_t c = 0; c < 2; ++c) {
        if (c) text += " + ";
        const GlChromosome& chromosome = block.genotypes[g].chromosomes[c];
        for (std::size_t l = 0; l < chromosome.loci.size(); ++l) {
          text += l ? "~[" : "[";
          for (std::size_t a = 0; a < chromosome.loci[l].size(); ++a) text += (a ? " " : "") + chromosome.loci[l][a];
          text += "]";
        }
      }
    }
  }
  return text;
}

struct ValidCase {
  const char* gl;
  const char* structure;
};

TEST(GlString, ReadsTheStructureOfValidStrings) {
  const ValidCase cases[] = {
      {"A*01:01+A*02:01", "A: [A*01:01] + [A*02:01]"},
      // A homozygote is written with both chromosomes.
      {"A*01:01+A*01:01", "A: [A*01:01] + [A*01:01]"},
      // Allele lists keep the order written; a repeated name is kept once, where it first appears.
      {"A*02:01/A*01:01/A*02:01+A*03:01", "A: [A*02:01 A*01:01] + [A*03:01]"},
      {"A*01:01+A*02:01|A*01:02/A*01:03+A*02:01", "A: [A*01:01] + [A*02:01] | [A*01:02 A*01:03] + [A*02:01]"},
      // Loci in the order written, not sorted.
      {"B*07:02+B*08:01^A*01:01+A*02:01^DRB1*15:01+DRB1*03:01",
       "B: [B*07:02] + [B*08:01]; A: [A*01:01] + [A*02:01]; DRB1: [DRB1*15:01] + [DRB1*03:01]"},
      // "HLA-" belongs to the name, not to the locus; names are kept as written.
      {"HLA-A*01:01+A*02:01^HLA-B*07:02/B*07:04+HLA-B*08:01",
       "A: [HLA-A*01:01] + [A*02:01]; B: [HLA-B*07:02 B*07:04] + [HLA-B*08:01]"},
      {"KIR2DL1*001/KIR2DL1*002+KIR2DL1*003", "KIR2DL1: [KIR2DL1*001 KIR2DL1*002] + [KIR2DL1*003]"},
      // Phased haplotypes: one block over their loci.
      {"A*01:01~B*08:01+A*02:01~B*07:02", "A~B: [A*01:01]~[B*08:01] + [A*02:01]~[B*07:02]"},
      // A chromosome written in another locus order is kept in the block's.
      {"A*01:01~B*08:01+B*07:02~A*02:01", "A~B: [A*01:01]~[B*08:01] + [A*02:01]~[B*07:02]"},
      {"C*07:01+C*07:02^A*01:01/A*01:02~B*08:01+A*02:01~B*07:02|B*07:02~A*01:01+A*02:01~B*08:01",
       "C: [C*07:01] + [C*07:02]; A~B: [A*01:01 A*01:02]~[B*08:01] + [A*02:01]~[B*07:02] | "
       "[A*01:01]~[B*07:02] + [A*02:01]~[B*08:01]"},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.gl);
    EXPECT_EQ(described(parseGlString(c.gl)), c.structure);
  }
}

struct InvalidCase {
  const char* gl;
  const char* message;  // a fragment of the error's message
};

TEST(GlString, RefusesInvalidStringsSayingWhereAndWhat) {
  const InvalidCase cases[] = {
      {"", "empty GL string"},
      {"A*01:01+", "empty chromosome after the '+' at character 8"},
      {"+A*01:01", "empty chromosome before the '+' at character 1"},
      {"A*01:01+A*02:01^^B*07:02+B*08:01", "empty locus part after the '^' at character 16"},
      {"A*01:01+A*02:01^", "empty locus part after the '^' at character 16"},
      {"A*01:01//A*01:02+A*03:01", "empty allele name after the '/' at character 8"},
      {"A*01:01+A*02:01|", "empty genotype after the '|' at character 16"},
      {"A*01:01~+A*02:01~B*07:02", "empty allele list after the '~' at character 8"},
      {"A*01:01+A*02:01^A*03:01+A*11:01", "locus A is in two '^' parts (at character 1 and at character 17)"},
      {"HLA-A*01:01+A*02:01^A*03:01+HLA-A*11:01", "locus A is in two '^' parts"},
      {"A*01:01~B*08:01+A*02:01~B*07:02^B*44:02+B*44:03", "locus B is in two '^' parts"},
      {"A*01:01+B*07:02", "the chromosomes of genotype 'A*01:01+B*07:02' at character 1 are at different loci (A and B)"},
      {"C*01:02+C*03:04^A*01:01/B*07:02+A*02:01", "allele list 'A*01:01/B*07:02' at character 17 mixes loci A and B"},
      {"A*01:01", "genotype 'A*01:01' at character 1 has one chromosome"},
      {"B*07:02+B*08:01^A*01:01/A*01:02", "genotype 'A*01:01/A*01:02' at character 17 has one chromosome"},
      {"A*01:01+A*02:01+A*03:01", "has 3 chromosomes separated by '+', not two"},
      {"A*01:01+A*02:01|B*07:02+B*08:01",
       "genotype 'B*07:02+B*08:01' at character 17 is at B, but 'A*01:01+A*02:01' before it in the same '^' part is at A"},
      {"A*01:01~B*08:01+A*02:01~B*07:02|A*01:01+A*02:01", "is at A, but"},
      {"A*01:01~A*02:01+A*03:01~A*11:01", "haplotype 'A*01:01~A*02:01' at character 1 names locus A twice"},
      {"A*01:01~B*08:01+A*02:01", "are at different loci (A~B and A)"},
      {"A*01:01~B*08:01+A*02:01~C*07:01", "are at different loci (A~B and A~C)"},
      {"A0101+A0201", "allele name 'A0101' has no '*' between locus and allele at character 1"},
      {"A*01:01+*02:01", "allele name '*02:01' has no locus before its '*' at character 9"},
      {"HLA-*01:01+A*02:01", "has no locus before its '*'"},
      {"A*01:01+A*", "allele name 'A*' has nothing after its '*' at character 9"},
      {"A*01:01 +A*02:01", "white space or a control character at character 8"},
      {"A*01:01+A*02:01\r", "white space or a control character at character 16"},
      {"A*01:01+A*02:01?A*03:01+A*11:01", "the '?' operator at character 16"},
      {"A*01:01,A*02:01", "a ',' at character 8 inside the GL string"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.gl);
    try {
      parseGlString(c.gl);
      ADD_FAILURE() << "accepted";
    } catch (const GlStringError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      EXPECT_EQ(error.line(), 0u);
    }
  }
}

TEST(GlString, QuotesALongElementCut) {
  std::string list = "A*01:01";
  for (int i = 2; i < 30; ++i) list += "/A*01:" + std::to_string(10 + i);
  try {
    parseGlString(list + "/B*07:02+A*02:01");
    FAIL() << "accepted";
  } catch (const GlStringError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("allele list '" + list.substr(0, 60) + "...' at character 1 mixes loci A and B"),
              std::string::npos)
        << message;
  }
}

TEST(GlString, LocusOfAnAlleleName) {
  EXPECT_EQ(glLocusOf("A*02:01"), "A");
  EXPECT_EQ(glLocusOf("HLA-A*02:01"), "A");
  EXPECT_EQ(glLocusOf("HLA-DRB1*15:01:01:01"), "DRB1");
  EXPECT_EQ(glLocusOf("KIR3DL2*0010101"), "KIR3DL2");
  EXPECT_THROW(glLocusOf("A02:01"), GlStringError);
  EXPECT_THROW(glLocusOf("HLA-*02:01"), GlStringError);
}

TEST(GlString, FindsTheBlockOfALocus) {
  const GlTyping typing = parseGlString("C*07:01+C*07:02^A*01:01~B*08:01+A*02:01~B*07:02");
  ASSERT_EQ(typing.blocks.size(), 2u);
  EXPECT_EQ(typing.findLocus("C"), &typing.blocks[0]);
  EXPECT_EQ(typing.findLocus("B"), &typing.blocks[1]);
  EXPECT_EQ(typing.findLocus("DRB1"), nullptr);
}

struct LineCase {
  std::size_t lineNumber;
  const char* id;
  const char* structure;
};

void expectLines(const std::vector<GlLine>& lines, const std::vector<LineCase>& expected) {
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(lines[i].lineNumber, expected[i].lineNumber);
    EXPECT_EQ(lines[i].id, expected[i].id);
    EXPECT_EQ(described(lines[i].typing), expected[i].structure);
  }
}

TEST(GlLines, SplitsAtPercentTabOrCommaAndSkipsBlankLines) {
  const std::string text =
      "\xEF\xBB\xBF"  // a byte order mark before the first line is not part of its ID
      "P1%A*01:01+A*02:01\n"
      "P2\tA*01:01+A*03:01\r\n"
      "P3,A*02:01+A*02:01\n"
      "\n"
      " \t\r\n"
      "  P4 , B*07:02+B*08:01 \r\n"
      // The first '%' separates even after a tab or comma; a tab before a comma.
      "P,5\tx%A*01:01+A*11:01\n"
      "P,6\tA*03:01+A*11:01\n"
      "P7%A*24:02+A*24:02";  // the last line needs no line break
  expectLines(readGlLines(text), {{1, "P1", "A: [A*01:01] + [A*02:01]"},
                                  {2, "P2", "A: [A*01:01] + [A*03:01]"},
                                  {3, "P3", "A: [A*02:01] + [A*02:01]"},
                                  {6, "P4", "B: [B*07:02] + [B*08:01]"},
                                  {7, "P,5\tx", "A: [A*01:01] + [A*11:01]"},
                                  {8, "P,6", "A: [A*03:01] + [A*11:01]"},
                                  {9, "P7", "A: [A*24:02] + [A*24:02]"}});
  EXPECT_TRUE(readGlLines("").empty());
  EXPECT_TRUE(readGlLines("\r\n\n  \n").empty());
}

TEST(GlLines, ErrorsNameTheLineAndWhatIsWrong) {
  const InvalidCase cases[] = {
      {"P1%A*01:01+A*02:01\nP2 A*01:01+A*02:01\n", "line 2: no '%', tab or comma between the ID and the GL string"},
      {"P1%A*01:01+A*02:01\r\n\r\n%A*01:01+A*02:01\r\n", "line 3: no ID before the separator"},
      {"P1%A*01:01+A*02:01\nP2% \n", "line 2: no GL string after the ID 'P2'"},
      {"P1%A*01:01+A*02:01\n\nP2%A*01:01\n",
       "line 3: ID 'P2': genotype 'A*01:01' at character 1 has one chromosome"},
      // A lone carriage return is no line end: it is refused where it is.
      {"P1%A*01:01+A*02:01\rP2%A*01:01+A*02:01\n", "line 1: ID 'P1': white space or a control character at character 16"},
  };
  const std::size_t lineOf[] = {2, 3, 2, 3, 1};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].gl);
    try {
      readGlLines(cases[i].gl);
      ADD_FAILURE() << "accepted";
    } catch (const GlStringError& error) {
      EXPECT_NE(std::string(error.what()).find(cases[i].message), std::string::npos) << error.what();
      EXPECT_EQ(error.line(), lineOf[i]);
    }
  }
}

TEST(GlLines, DuplicateIdsAreKeptAndListed) {
  const std::vector<GlLine> lines = readGlLines(
      "P1%A*01:01+A*02:01\nP2%A*01:01+A*02:01\nP1%A*03:01+A*02:01\nP3%A*01:01+A*02:01\n"
      "P2%A*01:01+A*02:01\nP1%A*01:01+A*02:01\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(described(lines[2].typing), "A: [A*03:01] + [A*02:01]");
  const std::vector<GlDuplicateId> duplicates = duplicateGlIds(lines);
  ASSERT_EQ(duplicates.size(), 2u);
  EXPECT_EQ(duplicates[0].id, "P1");
  EXPECT_EQ(duplicates[0].lineNumbers, (std::vector<std::size_t>{1, 3, 6}));
  EXPECT_EQ(duplicates[1].id, "P2");
  EXPECT_EQ(duplicates[1].lineNumbers, (std::vector<std::size_t>{2, 5}));
  EXPECT_TRUE(duplicateGlIds(readGlLines("P1%A*01:01+A*02:01\nP2%A*01:01+A*02:01\n")).empty());
}

// Lines 1, 2, 4 and 1000 of a registry's file of patient typings (the
// 1,000 patients of a WMDA matching-validation exercise, `ID%GL`, loci A,
// C, B, DRB1, DQB1 in that order).
constexpr const char* kRegistryLines[] = {
    "P000001%A*01:01/A*01:02/A*01:03/A*01:16N+A*03:01/A*03:02/A*03:05/A*03:07^C*07:01/C*07:02/C*07:04/C*07:07/"
    "C*07:09/C*07:10/C*07:12+C*07:01/C*07:02/C*07:04/C*07:07/C*07:09/C*07:10/C*07:12^B*07:02/B*07:04/B*07:05/"
    "B*07:10/B*07:15/B*07:21+B*07:02/B*07:04/B*07:05/B*07:10/B*07:15/B*07:21^DRB1*13:02+DRB1*15:01^DQB1*06:01/"
    "DQB1*06:02/DQB1*06:03/DQB1*06:04/DQB1*06:09+DQB1*06:01/DQB1*06:02/DQB1*06:03/DQB1*06:04/DQB1*06:09",
    "P000002%A*01:01/A*01:02/A*01:03/A*01:16N+A*24:02/A*24:03/A*24:07/A*24:26/A*24:58^C*06:02+C*08:02^B*14:01+"
    "B*57:01^DRB1*07:01+DRB1*13:03^DQB1*03:01+DQB1*03:03",
    "P000004%A*03:01/A*03:02/A*03:05/A*03:07+A*30:01/A*30:02/A*30:04^C*05:01/C*05:05/C*05:07N+C*07:01/C*07:02/"
    "C*07:04/C*07:07/C*07:09/C*07:10/C*07:12^B*07:02/B*07:04/B*07:05/B*07:10/B*07:15/B*07:21+B*18:01/B*18:03/"
    "B*18:04/B*18:08^DRB1*12:01+DRB1*14:01/DRB1*14:04/DRB1*14:06/DRB1*14:07^DQB1*03:01+DQB1*05:03",
    "P001000%A*01:01+A*24:02^C*03:03+C*07:01^B*08:01+B*15:01^DRB1*03:01+DRB1*04:04^DQB1*02:01+DQB1*03:02",
};

TEST(GlLines, ReadsRegistryLines) {
  for (const char* lineEnd : {"\n", "\r\n"}) {
    SCOPED_TRACE(lineEnd[0] == '\r' ? "CR LF" : "LF");
    std::string text;
    for (const char* line : kRegistryLines) text += std::string(line) + lineEnd;
    const std::vector<GlLine> lines = readGlLines(text);
    ASSERT_EQ(lines.size(), 4u);
    // Genotypes per locus counted by hand from the lists: disjoint lists of
    // m and n alleles allow m·n pairs, two equal lists of n allow n(n+1)/2.
    const struct {
      const char* id;
      std::size_t counts[5];
    } expected[] = {
        {"P000001", {16, 28, 21, 1, 15}},
        {"P000002", {20, 1, 1, 1, 1}},
        {"P000004", {12, 21, 24, 4, 1}},
        {"P001000", {1, 1, 1, 1, 1}},
    };
    const std::vector<std::string> loci{"A", "C", "B", "DRB1", "DQB1"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(expected[i].id);
      EXPECT_EQ(lines[i].lineNumber, i + 1);
      EXPECT_EQ(lines[i].id, expected[i].id);
      ASSERT_EQ(lines[i].typing.blocks.size(), loci.size());
      for (std::size_t b = 0; b < loci.size(); ++b) {
        const GlBlock& block = lines[i].typing.blocks[b];
        EXPECT_EQ(block.loci, std::vector<std::string>{loci[b]});
        ASSERT_EQ(block.genotypes.size(), 1u);
        EXPECT_EQ(countGenotypes(block), expected[i].counts[b]) << loci[b];
      }
    }
    EXPECT_EQ(lines[0].typing.blocks[0].genotypes[0].chromosomes[0].loci[0],
              (GlAlleleList{"A*01:01", "A*01:02", "A*01:03", "A*01:16N"}));
    EXPECT_EQ(lines[2].typing.blocks[1].genotypes[0].chromosomes[0].loci[0],
              (GlAlleleList{"C*05:01", "C*05:05", "C*05:07N"}));
  }
}

struct CountCase {
  const char* gl;
  std::size_t genotypes;
};

TEST(GlGenotypeCount, CountsEachUnorderedPairOnce) {
  const CountCase cases[] = {
      {"A*01:01+A*02:01", 1},
      {"A*01:01+A*01:01", 1},
      {"A*01:01/A*01:02+A*03:01", 2},
      // {01,01}, {01,02}, {02,02}: {01,02} arises both ways round.
      {"A*01:01/A*01:02+A*01:01/A*01:02", 3},
      {"A*01:01/A*02:01+A*02:01/A*03:01", 4},
      {"A*01:01/A*01:01+A*02:01", 1},
      {"A*01:01+A*02:01|A*02:01+A*01:01", 1},
      {"A*01:01+A*02:01|A*01:01+A*03:01", 2},
      {"A*01:01~B*08:01+A*02:01~B*07:02", 1},
      {"A*01:01/A*01:02~B*08:01+A*02:01~B*07:02", 2},
      {"A*01:01/A*02:01~B*08:01+A*01:01/A*02:01~B*08:01", 3},
      {"A*01:01~B*08:01+A*02:01~B*07:02|B*07:02~A*02:01+A*01:01~B*08:01", 1},
      // The same alleles in the other phase are another genotype.
      {"A*01:01~B*08:01+A*02:01~B*07:02|A*01:01~B*07:02+A*02:01~B*08:01", 2},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.gl);
    const GlTyping typing = parseGlString(c.gl);
    ASSERT_EQ(typing.blocks.size(), 1u);
    EXPECT_EQ(countGenotypes(typing.blocks[0]), c.genotypes);
  }
}

// A random one-block typing, drawn as allele numbers (allele k of locus l is
// named "L<l>*<k>"), written as a GL string, and its genotypes counted by
// testing every unordered pair of haplotypes of the alleles drawn.
struct RandomTyping {
  std::size_t loci;
  std::size_t alleles;  // per locus
  // alternatives[g][c][l]: the allele numbers on chromosome c at locus l.
  std::vector<std::array<std::vector<std::vector<int>>, 2>> alternatives;

  static RandomTyping draw(std::mt19937& random) {
    RandomTyping t;
    t.loci = std::uniform_int_distribution<std::size_t>(1, 3)(random);
    t.alleles = std::uniform_int_distribution<std::size_t>(1, 4)(random);
    std::uniform_int_distribution<int> allele(0, static_cast<int>(t.alleles) - 1);
    std::uniform_int_distribution<int> listSize(1, 3);
    t.alternatives.resize(std::uniform_int_distribution<std::size_t>(1, 3)(random));
    for (auto& alternative : t.alternatives) {
      for (auto& chromosome : alternative) {
        chromosome.resize(t.loci);
        for (auto& list : chromosome) {
          for (int n = listSize(random); n > 0; --n) list.push_back(allele(random));  // repeats left in
        }
      }
    }
    return t;
  }

  static std::string name(std::size_t locus, int allele) {
    return "L" + std::to_string(locus) + "*" + std::to_string(allele);
  }

  // Each chromosome's loci written in a random order.
  std::string written(std::mt19937& random) const {
    std::string gl;
    for (std::size_t g = 0; g < alternatives.size(); ++g) {
      if (g) gl += "|";
      for (std::size_t c = 0; c < 2; ++c) {
        if (c) gl += "+";
        std::vector<std::size_t> order(loci);
        for (std::size_t l = 0; l < loci; ++l) order[l] = l;
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t k = 0; k < loci; ++k) {
          if (k) gl += "~";
          const std::vector<int>& list = alternatives[g][c][order[k]];
          for (std::size_t a = 0; a < list.size(); ++a) gl += (a ? "/" : "") + name(order[k], list[a]);
        }
      }
    }
    return gl;
  }

  bool allows(const std::vector<std::vector<int>>& chromosome, const std::vector<int>& haplotype) const {
    for (std::size_t l = 0; l < loci; ++l) {
      if (std::find(chromosome[l].begin(), chromosome[l].end(), haplotype[l]) == chromosome[l].end()) return false;
    }
    return true;
  }

  std::size_t bruteForceCount() const {
    std::vector<std::vector<int>> haplotypes{{}};
    for (std::size_t l = 0; l < loci; ++l) {
      std::vector<std::vector<int>> longer;
      for (const auto& h : haplotypes) {
        for (int a = 0; a < static_cast<int>(alleles); ++a) {
          longer.push_back(h);
          longer.back().push_back(a);
        }
      }
      haplotypes = longer;
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < haplotypes.size(); ++i) {
      for (std::size_t j = i; j < haplotypes.size(); ++j) {
        const bool allowed = std::any_of(alternatives.begin(), alternatives.end(), [&](const auto& g) {
          return (allows(g[0], haplotypes[i]) && allows(g[1], haplotypes[j])) ||
                 (allows(g[0], haplotypes[j]) && allows(g[1], haplotypes[i]));
        });
        count += allowed ? 1 : 0;
      }
    }
    return count;
  }
};

TEST(GlGenotypeCount, MatchesBruteForceOnRandomTypings) {
  std::mt19937 random(20130712);
  for (int trial = 0; trial < 2000; ++trial) {
    const RandomTyping typing = RandomTyping::draw(random);
    const std::string gl = typing.written(random);
    SCOPED_TRACE(gl);
    const GlTyping parsed = parseGlString(gl);
    ASSERT_EQ(parsed.blocks.size(), 1u);
    ASSERT_EQ(countGenotypes(parsed.blocks[0]), typing.bruteForceCount());
  }
}

}  // namespace
}  // namespace hapfreq
