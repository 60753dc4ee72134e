/*
 * Checks the path of a sample table from tab-separated text to the trait values of individuals.
 * The text is first parsed into ids, cells and the source line of each row, and those lines let
 * later errors point back into the input. Rows are then joined to individuals by number or by
 * name, and the trait and covariate columns are read as numbers for each individual. Tables are
 * built from inline strings, so the expected rows and lines can be counted by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hapfreq/errors.hpp"
#include "io/sample_table.hpp"
#include "stats/trait_data.hpp"

namespace hapfreq {
namespace {

TEST(SampleTable, ReadsColumnsRowsAndLines) {
  const SampleTable t = parseSampleTable(
      "\xEF\xBB\xBFid\tresp\t sex \r\n"
      "3\t1.5\tm\r\n"
      "\n"
      "1\tNA\t f\n"
      "x7\t-2e-1\t",
      "traits.tsv");
  EXPECT_EQ(t.idColumn, "id");
  EXPECT_EQ(t.columns, (std::vector<std::string>{"resp", "sex"}));
  EXPECT_EQ(t.ids, (std::vector<std::string>{"3", "1", "x7"}));
  EXPECT_EQ(t.lines, (std::vector<long>{2, 4, 5}));
  EXPECT_EQ(t.cells[1], (std::vector<std::string>{"NA", "f"}));
  // The tab that ends the last line opens one more field, so the row is complete with an empty
  // cell, which counts as missing below.
  EXPECT_EQ(t.cells[2][1], "");
  EXPECT_EQ(t.requireColumn("sex"), 1u);
  EXPECT_FALSE(t.column("age"));
  EXPECT_TRUE(isMissingValue(t.cells[1][0]));
  EXPECT_TRUE(isMissingValue(t.cells[2][1]));
  // Column indices leave out the id: column 0 is "resp".
  EXPECT_DOUBLE_EQ(numberIn(t, 0, 0), 1.5);
  EXPECT_DOUBLE_EQ(numberIn(t, 2, 0), -0.2);
}

TEST(SampleTable, BadTablesNameTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "t.tsv:1: the table is empty"},
      {"id\n1\n", "t.tsv:1: the header names no column"},
      {"id\ta\ta\n", "t.tsv:1: the header names column 'a' twice"},
      {"id\t\tb\n", "t.tsv:1: header field 2 is empty"},
      {"id\ta\n", "t.tsv:1: the table has a header but no sample"},
      {"id\ta\n1\t2\n2\t3\t4\n", "t.tsv:3: 3 fields where the header has 2"},
      {"id\ta\n1 2\n", "t.tsv:2: 1 fields where the header has 2"},
      {"id\ta\n\t2\n", "t.tsv:2: the sample id is empty"},
      {"id\ta\n5\t2\n6\t1\n5\t3\n", "t.tsv:4: sample '5' is given twice (first on line 2)"},
  };
  for (const Case& c : cases) {
    try {
      parseSampleTable(c.text, "t.tsv");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const InputError& e) {
      // Only the start of the message is compared; rfind from position 0 matches nowhere else.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

TEST(SampleTable, NumbersAreReadWhole) {
  const SampleTable t = parseSampleTable("id\tv\n1\t2x\n2\tinf\n3\t1,5\n4\t+3\n5\tnan\n", "v.tsv");
  for (std::size_t row : {0u, 1u, 2u, 4u}) {
    try {
      numberIn(t, row, 0);
      ADD_FAILURE() << "read " << t.cells[row][0];
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("v.tsv:" + std::to_string(t.lines[row]) + ": column 'v': '"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(numberIn(t, 3, 0), 3.0);
  EXPECT_THROW(t.requireColumn("w"), UsageError);
}

TEST(SampleTable, MatchesIdsBothWays) {
  const SampleTable t = parseSampleTable("id\tv\n2\ta\nzz\tb\n4\tc\n", "m.tsv");
  // Numbered individuals: 1..3; "4" and "zz" name nobody.
  const SampleMatch numbered = matchSamples(t, {}, 3);
  ASSERT_EQ(numbered.rowOf.size(), 3u);
  EXPECT_FALSE(numbered.rowOf[0]);
  // Entries are indexed from 0: id "2" is individual 2, at index 1, and its row is row 0.
  EXPECT_EQ(numbered.rowOf[1], 0u);
  EXPECT_FALSE(numbered.rowOf[2]);
  EXPECT_EQ(numbered.unmatchedIds, (std::vector<std::string>{"zz", "4"}));
  EXPECT_EQ(numbered.individualsWithoutRow, 2u);
  // Named individuals.
  const SampleMatch named = matchSamples(t, {"4", "zz", "q"}, 3);
  EXPECT_EQ(named.rowOf[0], 2u);
  EXPECT_EQ(named.rowOf[1], 1u);
  EXPECT_FALSE(named.rowOf[2]);
  // Once names are given, ids no longer count as numbers: "2" matches nobody although there are
  // three individuals.
  EXPECT_EQ(named.unmatchedIds, (std::vector<std::string>{"2"}));
}

TEST(TraitData, ValuesCovariatesAndWhoIsLeftOut) {
  const SampleTable t = parseSampleTable(
      "id\tresp\tmale\tage\n"
      "1\t0.5\t1\t30\n"
      "2\tNA\t0\t31\n"
      "3\t1\t\t40\n"
      "9\t2\t0\t50\n"
      "4\t-1\t0\t20\n",
      "traits.tsv");
  const TraitData d = traitDataOf(t, "resp", {"age", "male"}, TraitType::Gaussian, {}, 5);
  // Individual 2 lacks the trait, 3 the covariate "male", and 5 has no row.
  EXPECT_EQ(d.usable, (std::vector<char>{1, 0, 0, 1, 0}));
  EXPECT_EQ(d.value[0], 0.5);
  EXPECT_EQ(d.value[3], -1.0);
  // Covariates follow the order of the request (age, male), not that of the table, and the first
  // index is the individual: 3 is individual 4, found in the table's last row.
  EXPECT_EQ(d.covariate(0, 0), 30.0);
  EXPECT_EQ(d.covariate(0, 1), 1.0);
  EXPECT_EQ(d.covariate(3, 0), 20.0);
  EXPECT_EQ(d.individualsWithMissingValue, 2u);
  EXPECT_EQ(d.individualsWithoutRow, 1u);
  EXPECT_EQ(d.unmatchedIds, (std::vector<std::string>{"9"}));
  const std::vector<std::string> w = traitMatchWarnings(d, "traits.tsv");
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], "traits.tsv: 1 sample id(s) name no individual of the input: '9'");

  EXPECT_THROW(traitDataOf(t, "weight", {}, TraitType::Gaussian, {}, 5), UsageError);
  EXPECT_THROW(traitDataOf(t, "resp", {"resp"}, TraitType::Gaussian, {}, 5), UsageError);
  // 0.5 is no binomial value; the message names the line.
  try {
    traitDataOf(t, "resp", {}, TraitType::Binomial, {}, 5);
    ADD_FAILURE() << "0.5 read as binomial";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()), "traits.tsv:2: column 'resp': '0.5' is not 0 or 1, as a binomial trait is coded");
  }
  const TraitData b = traitDataOf(t, "male", {}, TraitType::Binomial, {}, 5);
  // Individual 2 is usable here, since the NA in "resp" lies in a column not asked for.
  EXPECT_EQ(b.usable, (std::vector<char>{1, 1, 0, 1, 0}));
}

}  // namespace
}  // namespace hapfreq
