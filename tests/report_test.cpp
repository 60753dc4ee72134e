#include <gtest/gtest.h>

#include <sstream>

#include "io/report.hpp"
#include "test_support.hpp"

namespace hapfreq {
namespace {

using testing::pairsOf;
using testing::tableOf;

// Classes of the individuals, -1 for one with missing data.
std::string reportOf(const HapTable& table, const std::vector<PairList>& lists, const std::vector<int>& classes,
                     const SegmentBounds& bounds, const std::vector<int>& nAllele) {
  std::ostringstream out;
  const Block block{table, lists};
  std::vector<ClassId> classOfSample;
  for (const int c : classes) classOfSample.push_back(c < 0 ? ClassId::none() : ClassId::of(c));
  const AlleleOrder asInput;
  writeReport(out, ReportInput{block, classOfSample, KeyDecoder{bounds, nAllele, asInput}});
  return out.str();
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

TEST(Report, EmptyTable) {
  EXPECT_EQ(reportOf(HapTable(1), {}, {}, {0, 1}, {2}),
            "Haplotypes:\n---------------------------------\nIndividuals Haplotypes:\n");
}

}  // namespace
}  // namespace hapfreq
