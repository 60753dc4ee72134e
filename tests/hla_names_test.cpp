#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "io/hla_names.hpp"

namespace hapfreq {
namespace {

std::vector<std::string> formatted(const std::vector<HlaName>& names) {
  std::vector<std::string> texts;
  for (const HlaName& name : names) texts.push_back(formatHlaName(name));
  return texts;
}

// The message of the HlaNameError `action` throws, or a note that it threw none.
template <typename Action>
std::string errorOf(Action action) {
  try {
    action();
  } catch (const HlaNameError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(HlaNames, ReadsTheWrittenForms) {
  struct Case {
    std::string_view text, locusIfBare;
    std::string locus;
    std::vector<std::string> fields;
    char suffix;
    bool anySecondField;
    std::string_view macCode;
  };
  const std::vector<Case> cases{
      {"A*02:01", "", "A", {"02", "01"}, '\0', false, ""},
      {"A*02:01:01:01", "", "A", {"02", "01", "01", "01"}, '\0', false, ""},
      {"A*01:16N", "", "A", {"01", "16"}, 'N', false, ""},
      {"DRB1*13:02", "", "DRB1", {"13", "02"}, '\0', false, ""},
      {"DQB1*06:09", "", "DQB1", {"06", "09"}, '\0', false, ""},
      {"HLA-A*02:01", "", "A", {"02", "01"}, '\0', false, ""},
      {"HLA-DRB1*13:02:01", "", "DRB1", {"13", "02", "01"}, '\0', false, ""},
      // A table column gives the locus; a name may still write it.
      {"02:01", "A", "A", {"02", "01"}, '\0', false, ""},
      {"02:01", "HLA-A", "A", {"02", "01"}, '\0', false, ""},
      {"A*02:01", "A", "A", {"02", "01"}, '\0', false, ""},
      {"HLA-A*02:01", "A", "A", {"02", "01"}, '\0', false, ""},
      // Low resolution.
      {"A*02", "", "A", {"02"}, '\0', false, ""},
      {"A*02:XX", "", "A", {"02", "XX"}, '\0', true, ""},
      // Multiple-allele codes, 2 to 5 letters, not expanded here.
      {"A*01:AB", "", "A", {"01", "AB"}, '\0', false, "AB"},
      {"B*07:ABCDE", "", "B", {"07", "ABCDE"}, '\0', false, "ABCDE"},
      {"01:XXN", "A", "A", {"01", "XXN"}, '\0', false, "XXN"},
      // Digits as written: leading zeros are kept.
      {"B*2:01", "", "B", {"2", "01"}, '\0', false, ""},
      {"A*002:010", "", "A", {"002", "010"}, '\0', false, ""},
      {"A*02:101", "", "A", {"02", "101"}, '\0', false, ""},
      // Every expression suffix, at any number of fields.
      {"C*05:07N", "", "C", {"05", "07"}, 'N', false, ""},
      {"A*24:02:01:02L", "", "A", {"24", "02", "01", "02"}, 'L', false, ""},
      {"A*01:01:38S", "", "A", {"01", "01", "38"}, 'S', false, ""},
      {"A*32:11Q", "", "A", {"32", "11"}, 'Q', false, ""},
      {"B*39:01:01:02C", "", "B", {"39", "01", "01", "02"}, 'C', false, ""},
      {"C*04:09A", "", "C", {"04", "09"}, 'A', false, ""},
      {"A*01N", "", "A", {"01"}, 'N', false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.locusIfBare));
    const HlaName name = parseHlaName(c.text, c.locusIfBare);
    EXPECT_EQ(name.locus, c.locus);
    EXPECT_EQ(name.fields, c.fields);
    EXPECT_EQ(name.suffix, c.suffix);
    EXPECT_EQ(name.anySecondField(), c.anySecondField);
    EXPECT_EQ(name.hasMacCode(), !c.macCode.empty());
    EXPECT_EQ(name.macCode(), c.macCode);
  }
}

TEST(HlaNames, RefusesMalformedNamesSayingWhatIsWrong) {
  struct Case {
    std::string_view text, locusIfBare;
    std::vector<std::string> inMessage;
  };
  const std::vector<Case> cases{
      {"", "", {"empty"}},
      {"02:01", "", {"no locus"}},
      {"*02:01", "", {"no locus before '*'"}},
      {"HLA-*02:01", "", {"no locus before '*'"}},
      {"A*", "", {"no fields"}},
      {"a*02:01", "", {"locus 'a'", "upper-case"}},
      {"1A*02:01", "", {"locus '1A'"}},
      {"02:01", "a", {"locus 'a'"}},
      {"A*02::01", "", {"field 2", "empty"}},
      {"A*02:01:", "", {"field 3", "empty"}},
      {":01", "A", {"field 1", "empty"}},
      {"A*02:01:01:01:01", "", {"5 fields", "at most 4"}},
      {"A*01:16X", "", {"suffix 'X'", "N L S Q C A"}},
      {"A*01:16Z", "", {"suffix 'Z'"}},
      {"A*01:16n", "", {"field 2", "'16n'", "not digits"}},
      {"A*01:16NN", "", {"field 2", "'16NN'"}},
      {"A*01N:16", "", {"field 1", "suffix ends the name"}},
      {"A*01:01N:01", "", {"field 2", "suffix ends the name"}},
      {"A*AB", "", {"field 1", "only as field 2"}},
      {"A*XX", "", {"field 1", "only as field 2"}},
      {"A*01:01:XX", "", {"field 3", "only as field 2"}},
      {"A*01:XX:01", "", {"field 2", "no field may follow"}},
      {"A*01:AB:01", "", {"field 2", "no field may follow"}},
      {"A*01:A", "", {"'A'", "2 to 5 letters"}},
      {"A*01:ABCDEF", "", {"'ABCDEF'", "2 to 5 letters"}},
      {"A*01:A1", "", {"'A1'", "not digits"}},
      {"A*0 1", "", {"'0 1'", "not digits"}},
      {"A*01:-1", "", {"'-1'", "not digits"}},
      {"B*07:02", "A", {"locus 'B', not 'A'"}},
      {"HLA-B*07:02", "HLA-A", {"locus 'B', not 'A'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.locusIfBare));
    const std::string message = errorOf([&] { parseHlaName(c.text, c.locusIfBare); });
    for (const std::string& part : c.inMessage) EXPECT_NE(message.find(part), std::string::npos) << message;
    // The caller adds the file and the line; the message names the text.
    if (!c.text.empty()) {
      EXPECT_NE(message.find("'" + std::string(c.text) + "'"), std::string::npos) << message;
    }
  }
}

// Sorted by hand from the order's definition: fields by value, a shorter
// name before the longer ones it begins, the suffix last (none, then by
// letter); at the second field digits, then XX, then codes by letter.
const std::vector<std::string_view> kSortedByHand{
    "A*01",          "A*01:01",        "A*01:01N",       "A*01:01:01",     "A*01:01:01:01",
    "A*01:01:01:02N", "A*01:01:02",    "A*01:02",        "A*01:16",        "A*01:16N",
    "A*01:16:01",    "A*01:XX",        "A*01:AB",        "A*01:ABC",       "A*01:AC",
    "A*01:BA",       "A*2:01",         "A*02",           "A*02:01",        "A*02:09",
    "A*02:10",       "A*02:99",        "A*02:100",       "A*02:101",       "A*10:01",
    "A*24:02:01:01", "A*24:02:01:02L", "A*24:02:01:02N", "A*100:01",
};

TEST(HlaNames, NomenclatureOrderMatchesAHandSortedList) {
  std::vector<HlaName> sorted;
  for (const std::string_view text : kSortedByHand) sorted.push_back(parseHlaName(text));
  // Every pair, both ways: the order is strict and total on these names.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    for (std::size_t j = 0; j < sorted.size(); ++j) {
      SCOPED_TRACE(std::string(kSortedByHand[i]) + " vs " + std::string(kSortedByHand[j]));
      EXPECT_EQ(hlaNameLess(sorted[i], sorted[j]), i < j);
      EXPECT_EQ(compareHlaNames(sorted[i], sorted[j]) == 0, i == j);
    }
  }
  // And sorting shuffled copies gives the list back.
  std::mt19937 random(20261224);
  for (int round = 0; round < 5; ++round) {
    std::vector<HlaName> names = sorted;
    std::shuffle(names.begin(), names.end(), random);
    std::sort(names.begin(), names.end(), hlaNameLess);
    EXPECT_EQ(formatted(names), formatted(sorted));
  }
}

TEST(HlaNames, TruncationKeepsTheSuffix) {
  struct Case {
    std::string_view text;
    std::size_t fields;
    std::string_view expected;
  };
  const std::vector<Case> cases{
      {"A*02:01:01:01", 1, "A*02"},
      {"A*02:01:01:01", 2, "A*02:01"},
      {"A*02:01:01:01", 3, "A*02:01:01"},
      {"A*02:01:01:01", 4, "A*02:01:01:01"},
      {"A*02:01", 3, "A*02:01"},
      {"DRB1*13:02:01", 2, "DRB1*13:02"},
      // A null allele stays apart from the expressed one of the same fields.
      {"A*01:01:01:02N", 2, "A*01:01N"},
      {"A*01:01:01:02N", 1, "A*01N"},
      {"A*24:02:01:02L", 3, "A*24:02:01L"},
      {"A*01:16N", 2, "A*01:16N"},
      {"A*02:XX", 1, "A*02"},
      {"A*02:XX", 2, "A*02:XX"},
      {"B*2:010:01", 2, "B*2:010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.fields));
    EXPECT_EQ(formatHlaName(truncate(parseHlaName(c.text), c.fields)), c.expected);
  }
  const HlaName name = parseHlaName("A*02:01");
  EXPECT_NE(errorOf([&] { truncate(name, 0); }).find("1 to 4"), std::string::npos);
  EXPECT_NE(errorOf([&] { truncate(name, 5); }).find("1 to 4"), std::string::npos);
  EXPECT_NE(errorOf([&] { truncate(parseHlaName("A*01:AB"), 1); }).find("expand it"), std::string::npos);
}

TEST(HlaNames, LowResolutionTypingStandsForTheNamesItBegins) {
  struct Case {
    std::string_view lowRes, full;
    bool stands;
  };
  const std::vector<Case> cases{
      {"A*02", "A*02:01", true},
      {"A*02", "A*02:01:01:01", true},
      {"A*02", "A*02", true},
      {"A*02:01", "A*02:01:01", true},
      {"A*02:01", "A*02:01", true},
      {"A*02:XX", "A*02:101", true},
      {"A*02:XX", "A*02:01:01:01", true},
      {"A*02", "A*03:01", false},
      {"A*02:XX", "A*03:01", false},
      {"A*02", "B*02:01", false},
      {"A*02:01:01", "A*02:01", false},
      // Whole fields, not characters: A*02:01 does not begin A*02:011.
      {"A*02:01", "A*02:011", false},
      {"A*02:0", "A*02:01", false},
      {"A*2", "A*02:01", false},
      // The suffix is part of what the typing says.
      {"A*01", "A*01:16N", false},
      {"A*01:16", "A*01:16N", false},
      {"A*01:01", "A*01:01:01:02N", false},
      {"A*02:XX", "A*02:15N", false},
      {"A*01N", "A*01:16N", true},
      {"A*01:01N", "A*01:01:01:02N", true},
      {"A*01:01N", "A*01:01:01:01", false},
      // A code stands for its subtypes only once expanded.
      {"A*01:AB", "A*01:01", false},
      {"A*01", "A*01:AB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lowRes) + " for " + std::string(c.full));
    EXPECT_EQ(prefixes(parseHlaName(c.lowRes), parseHlaName(c.full)), c.stands);
  }
}

constexpr std::string_view kMacTable =
    "# code\tsubtypes\n"
    "\n"
    "AB\t01/02\n"
    "AFC\t01:01/02:01\r\n"
    "   \n"
    "GN\t16N/01\n"
    "MIX\t03/11:01:01:02N";

TEST(HlaNames, MultipleAlleleCodesExpandGenericAndSpecific) {
  const MacTable table = readMacTable(kMacTable);
  struct Case {
    std::string_view typing;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases{
      // Generic: second fields joined to the typing's first field.
      {"A*01:AB", {"A*01:01", "A*01:02"}},
      {"HLA-B*15:AB", {"B*15:01", "B*15:02"}},
      // Specific: whole names, whatever the typing's first field.
      {"A*01:AFC", {"A*01:01", "A*02:01"}},
      {"B*07:AFC", {"B*01:01", "B*02:01"}},
      // The table's order, suffixes kept.
      {"A*01:GN", {"A*01:16N", "A*01:01"}},
      {"A*02:MIX", {"A*02:03", "A*11:01:01:02N"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typing);
    EXPECT_EQ(formatted(expand(table, parseHlaName(c.typing))), c.names);
  }
  const std::string unknown = errorOf([&] { expand(table, parseHlaName("A*01:ZZ")); });
  EXPECT_NE(unknown.find("unknown multiple-allele code 'ZZ'"), std::string::npos) << unknown;
  const std::string none = errorOf([&] { expand(table, parseHlaName("A*01:01")); });
  EXPECT_NE(none.find("'A*01:01' has no multiple-allele code"), std::string::npos) << none;
}

TEST(HlaNames, MacTableErrorsNameTheLine) {
  struct Case {
    std::string_view text;
    std::vector<std::string> inMessage;
  };
  const std::vector<Case> cases{
      {"AB 01/02", {"line 1:", "one tab"}},
      {"AB\t01\t02", {"line 1:", "2 tabs"}},
      {"# header\nAB\t01\nab\t02", {"line 3:", "code 'ab'"}},
      {"XX\t01/02", {"line 1:", "XX"}},
      {"A\t01", {"line 1:", "code 'A'"}},
      {"ABCDEF\t01", {"line 1:", "code 'ABCDEF'"}},
      {"AB\t01//02", {"line 1:", "'AB'", "empty subtype"}},
      {"\n# c\nAB\t", {"line 3:", "empty subtype"}},
      {"AB\t01/AB", {"line 1:", "code 'AB'", "'AB', not digits"}},
      {"AB\t01/XX", {"line 1:", "'XX', not digits"}},
      {"AB\t01:01:01:01:01", {"line 1:", "at most 4"}},
      {"AB\t01Z", {"line 1:", "suffix 'Z'"}},
      {"AB\t01N:01", {"line 1:", "suffix ends the name"}},
      {"AB\t01/02/01", {"line 1:", "'01' twice"}},
      {"AB\t01\r\nAC\t02\nAB\t03", {"line 3:", "'AB' already given on line 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = errorOf([&] { readMacTable(c.text); });
    for (const std::string& part : c.inMessage) EXPECT_NE(message.find(part), std::string::npos) << message;
  }
}

// Distinct alleles of a registry's typings (WMDA matching-validation
// patients): every one reads and is written back as it was, its parts as
// written.
TEST(HlaNames, RegistryAllelesRoundTrip) {
  const std::vector<std::string_view> alleles{
      "A*01:01",    "A*01:16N",   "A*02:01",    "A*02:02",    "A*02:19",    "A*03:02",    "A*11:04",
      "A*24:07",    "A*26:01",    "A*30:01",    "A*32:01",    "A*66:01",    "A*69:01",    "B*07:15",
      "B*08:01",    "B*14:01",    "B*15:10",    "B*15:18",    "B*18:04",    "B*27:07",    "B*35:02",
      "B*35:17",    "B*39:01",    "B*40:01",    "B*44:02",    "B*45:01",    "B*50:02",    "B*51:08",
      "B*55:01",    "B*58:01",    "C*03:03",    "C*04:01",    "C*05:07N",   "C*07:02",    "C*07:12",
      "C*12:03",    "C*15:02",    "C*15:11",    "DQB1*02:01", "DQB1*03:05", "DQB1*05:04", "DQB1*06:09",
      "DRB1*03:02", "DRB1*04:05", "DRB1*08:01", "DRB1*09:01", "DRB1*11:04", "DRB1*13:02", "DRB1*14:01",
      "DRB1*15:02",
  };
  for (const std::string_view text : alleles) {
    SCOPED_TRACE(text);
    const HlaName name = parseHlaName(text);
    EXPECT_EQ(formatHlaName(name), text);
    EXPECT_EQ(parseHlaName(formatHlaName(name)), name);
    const std::string_view locus = text.substr(0, text.find('*'));
    EXPECT_EQ(name.locus, locus);
    EXPECT_EQ(name.fields.size(), 2u);
    EXPECT_EQ(name.suffix, text.back() == 'N' ? 'N' : '\0');
    // The same allele in a column of its locus, and with the prefix.
    EXPECT_EQ(parseHlaName(text.substr(locus.size() + 1), locus), name);
    EXPECT_EQ(parseHlaName("HLA-" + std::string(text)), name);
  }
}

}  // namespace
}  // namespace hapfreq
