#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "base/thread_pool.hpp"
#include "estimation/posterior_shares.hpp"
#include "io/report.hpp"
#include "io/summary.hpp"
#include "io/text_buffer.hpp"
#include "support/test_support.hpp"

namespace hapfreq {
namespace {

using testing::pairsOf;
using testing::tableOf;

// Classes of the individuals, -1 for one with missing data.
std::string reportOf(const HapTable& table, const std::vector<PairList>& lists, const std::vector<int>& classes,
                     const SegmentBounds& bounds, const std::vector<int>& nAllele) {
  std::string out;
  const Block block{table, lists};
  std::vector<ClassId> classOfSample;
  for (const int c : classes) classOfSample.push_back(c < 0 ? ClassId::none() : ClassId::of(c));
  const AlleleOrder asInput;
  writeReport([&out](std::string_view text) { out.append(text); },
              ReportInput{block, classOfSample, KeyDecoder{bounds, nAllele, asInput}});
  return out;
}

TEST(Report, FormatsHaplotypesAndPairs) {
  // Two segments: loci 0..1 (radix 2, 3) and locus 2 (radix 2). Rows are
  // numbered from 1 in the report.
  const HapTable table = tableOf(2, {{{5, 1}, 0.75}, {{0, 0}, 0.25}});
  // Class 2 kept no pair: its individual gets the ID line alone.
  const std::string report = reportOf(table, {pairsOf({{0, 0}}), pairsOf({{0, 1}}), {}}, {0, -1, 1, 2}, {0, 2, 3}, {2, 3, 2});
  EXPECT_EQ(report,
            "Haplotypes:\n"
            "1\t2 3 2 \t0.750000\n"
            "2\t1 1 1 \t0.250000\n"
            "---------------------------------\n"
            "Individuals Haplotypes:\n"
            "Individual ID:#1\n"
            "#1\t1,1\t1.000000\n"
            "2 3 2 \n"
            "2 3 2 \n"
            "Individual ID:#2\n"
            "Missing data!\n"
            "Individual ID:#3\n"
            "#1\t1,2\t1.000000\n"
            "2 3 2 \n"
            "1 1 1 \n"
            "Individual ID:#4\n");
}

TEST(Report, ShareOfExactlyOneTenthIsNotListed) {
  const HapTable table = tableOf(1, {{{0}, 0.25}, {{1}, 0.25}, {{2}, 0.75}, {{3}, 0.75}});
  const std::string report = reportOf(table, {pairsOf({{0, 1}, {2, 3}})}, {0}, {0, 2}, {2, 2});
  EXPECT_EQ(report.substr(report.find("Individual ID:#1")),
            "Individual ID:#1\n#1\t3,4\t0.900000\n2 1 \n2 2 \n");
}

// A pair's share is its frequency product over the class total, a
// heterozygous pair counted twice only beside a homozygous one (a partly
// typed genotype); a class without a pair of positive probability gives 0.
TEST(PosteriorShares, EveryPairOfAClassGetsItsShare) {
  const HapTable table = tableOf(1, {{{0}, 0.5}, {{1}, 0.25}, {{2}, 0.25}, {{3}, 0.0}});
  const struct {
    const char* name;
    PairList pairs;
    std::vector<double> shares;
  } cases[] = {
      // 0.5·0.5 beside 2·0.5·0.25.
      {"partly typed", pairsOf({{0, 0}, {0, 1}}), {0.5, 0.5}},
      // 0.5·0.25 and 0.25·0.25, neither doubled.
      {"heterozygous only", pairsOf({{0, 1}, {1, 2}}), {0.125 / 0.1875, 0.0625 / 0.1875}},
      {"homozygous", pairsOf({{1, 1}}), {1.0}},
      {"no surviving product", pairsOf({{3, 3}, {0, 3}}), {0.0, 0.0}},
      {"empty", {}, {}},
  };
  std::vector<PairList> lists;
  for (const auto& c : cases) {
    EXPECT_EQ(posteriorShares(table, c.pairs), c.shares) << c.name;
    lists.push_back(c.pairs);
  }
  // Over more classes than one chunk, on threads: each class's shares as
  // found alone.
  while (lists.size() < 10000) lists.push_back(lists[lists.size() % std::size(cases)]);
  const Block block{table, lists};
  const ThreadPool pool(4);
  const PosteriorSharesByClass byClass(block, &pool);
  for (std::size_t c = 0; c < lists.size(); ++c) {
    const std::span<const double> shares = byClass.of(ClassId::of(static_cast<int>(c)));
    EXPECT_EQ(std::vector<double>(shares.begin(), shares.end()), cases[c % std::size(cases)].shares) << c;
  }
}

TEST(Report, EmptyTable) {
  EXPECT_EQ(reportOf(HapTable(1), {}, {}, {0, 1}, {2}),
            "Haplotypes:\n---------------------------------\nIndividuals Haplotypes:\n");
}


// Every number of the outputs is written by to_chars; the characters must be
// printf's, which the reports have always had: random doubles of every
// magnitude, frequencies, exact ties at the sixth decimal, and integers.
TEST(TextBuffer, NumbersAreWrittenAsPrintfWritesThem) {
  std::mt19937_64 rng(3);
  std::vector<double> values{0.0, -0.0, 1.0, 0.5, 1e300, 1.7976931348623157e308, 4.9e-324, 2.2250738585072014e-308,
                             0.0000005, 0.0000015, 0.9999995, 1.0 / 3.0};
  for (int k = 0; k < 2048; ++k) values.push_back(k / 128.0);          // ties such as 0.0078125
  for (int k = 0; k < 2048; ++k) values.push_back(k / 1048576.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < 200000; ++k) values.push_back(unit(rng));
  for (int k = 0; k < 200000; ++k) {
    const std::uint64_t bits = rng();
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  char expected[512];
  for (const double v : values) {
    TextBuffer fixed;
    fixed.putFixed(v);
    std::snprintf(expected, sizeof expected, "%f", v);
    ASSERT_EQ(fixed.view(), expected) << v;
    TextBuffer exact;
    exact.putExact(v);
    std::snprintf(expected, sizeof expected, "%.17g", v);
    ASSERT_EQ(exact.view(), expected) << v;
  }
  for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{4294967296}, UINT64_MAX}) {
    TextBuffer text;
    text.putInt(n);
    EXPECT_EQ(text.view(), std::to_string(n));
  }
  TextBuffer negative;
  negative.putInt(INT32_MIN);
  EXPECT_EQ(negative.view(), "-2147483648");
}

// Formatting spread over threads hands the text on in item order.
TEST(TextBuffer, ItemsKeepTheirOrderOnThreads) {
  const auto format = [](std::size_t i, TextBuffer& out) {
    out.putInt(i);
    out.put(i % 7 == 0 ? std::string(3000, 'x') : std::string("\n"));
  };
  std::string serial;
  writeItems([&serial](std::string_view t) { serial.append(t); }, 100000, nullptr, format);
  for (const int threads : {2, 5}) {
    const ThreadPool pool(threads);
    std::string parallel;
    writeItems([&parallel](std::string_view t) { parallel.append(t); }, 100000, &pool, format);
    EXPECT_EQ(parallel, serial);
  }
  std::string none;
  writeItems([&none](std::string_view t) { none.append(t); }, 0, nullptr, format);
  EXPECT_TRUE(none.empty());
}

// What reading typings found goes into the summary's "typing" object: each
// locus by its name with its own counts (two loci whose every count differs,
// so a count put under another key or another locus shows), a resolution of
// 0 (names as typed) as null; a run on other input has no such key.
TEST(Summary, TypingObjectGivesEachLocusItsCounts) {
  RunSummary summary;
  summary.locusNames = {"A", "DRB1"};
  std::ostringstream without;
  writeSummary(without, summary);
  EXPECT_EQ(without.str().find("\"typing\""), std::string::npos);

  TypingSummary typing;
  typing.loci = {{12, 2, 990, 229, 10}, {31, 0, 1000, 7, 0}};
  typing.medianGenotypes = 4;
  typing.maxGenotypes = 96;
  typing.ambiguousIndividuals = 230;
  typing.leftOutTooAmbiguous = 3;
  typing.maxGenotypesCap = 1000;
  summary.typing = typing;
  std::ostringstream with;
  writeSummary(with, summary);
  const std::string expected =
      "  \"typing\": {\"loci\": [{\"locus\": \"A\", \"alleles_seen\": 12, \"resolution\": 2, \"typed\": 990, "
      "\"ambiguous\": 229, \"untyped\": 10}, {\"locus\": \"DRB1\", \"alleles_seen\": 31, \"resolution\": null, "
      "\"typed\": 1000, \"ambiguous\": 7, \"untyped\": 0}], \"ambiguous_individuals\": 230, "
      "\"genotypes_of_ambiguous\": {\"median\": 4, \"max\": 96}, \"left_out_too_ambiguous\": 3, "
      "\"max_genotypes\": 1000}\n}\n";
  const std::string text = with.str();
  ASSERT_GE(text.size(), expected.size());
  EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
  // The key before it ends its line with a comma, as JSON needs.
  EXPECT_NE(text.find("\"haplotype_columns\": [],\n  \"typing\""), std::string::npos) << text;
}

}  // namespace
}  // namespace hapfreq
