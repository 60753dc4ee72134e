// hla_demo three ways: in the genotype format (each locus's alleles
// numbered 1..K by the order of their codes) and as named typings, an HLA
// table and GL lines, whose names are the codes themselves (DQB*21; the
// TAP loci's letters as their rank, TAP1*1 for A), written by
// bench/hla_demo_named.py. Named alleles are numbered in nomenclature
// order, which for these one-field names is the codes' numeric order, so
// all three must be the same genotypes and give the same estimate to the
// bit, missing alleles used or dropped alike.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hapfreq/settings.hpp"
#include "io/genotype_reader.hpp"
#include "io/hla_input.hpp"
#include "model/allele_order.hpp"
#include "pipeline/estimate.hpp"
#include "support/genotype_checks.hpp"

namespace hapfreq {
namespace {

std::string fileText(const std::string& name) {
  const std::string path = std::string(HAPFREQ_TEST_DATA_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each estimated haplotype, as its alleles in the numbering of the input
// read, with its frequency's bits.
using Frequencies = std::map<std::vector<int>, std::uint64_t>;

// The run on genotypes already read, as a run of the program makes it:
// renumbered for the estimation when the ordering asks for it (ties broken
// by the labels given, or by the numbers without labels), the haplotypes
// mapped back to the input's numbers.
Frequencies estimated(GenotypeData data, const std::vector<std::vector<std::string>>& labels, AlleleOrdering ordering) {
  const AlleleOrder order = AlleleOrder::of(ordering, data, labels);
  if (!order.identity()) order.recodeInPlace(data);
  Settings settings;
  settings.alleleOrder = ordering;
  const Estimate result = estimate(data, estimationOptionsOf(settings, 0, "hla_demo"));
  const KeyDecoder decoder{result.bounds, data.nAllele, order};
  Frequencies out;
  for (const auto row : result.block.table.rows()) {
    out[decoder.alleles(result.block.table.key(row))] = std::bit_cast<std::uint64_t>(result.block.table.frequency(row));
  }
  return out;
}

const char* orderingName(AlleleOrdering ordering) { return ordering == AlleleOrdering::Input ? "input" : "frequency"; }

TEST(HlaDemoNamed, NamedTypingsGiveTheNumericEstimateToTheBit) {
  const std::string geno = fileText("hla_demo.geno");
  const std::string table = fileText("hla_demo.tsv");
  const std::string gl = fileText("hla_demo.gl");
  const struct {
    MissingAlleles missing;
    AlleleOrdering ordering;
    int individualsUsed;  // hla_demo: 220 individuals, 49 of them untyped at some locus
  } cases[] = {
      // --allele-order frequency, as the program orders named typings, is
      // checked end to end (Cli.NamedHlaDemoGivesTheGenotypeFilesReport).
      {MissingAlleles::Use, AlleleOrdering::Input, 220},
      {MissingAlleles::Drop, AlleleOrdering::Input, 171},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.missing == MissingAlleles::Use ? "missing use" : "missing drop") + ", allele order " +
                 orderingName(c.ordering));
    const GenotypeData numeric = readGenotypes(geno, "hla_demo.geno", c.missing);
    ASSERT_EQ(numeric.totalCount, c.individualsUsed);
    const Frequencies expected = estimated(numeric, {}, c.ordering);
    ASSERT_GT(expected.size(), 1u);
    const struct {
      const char* what;
      LoadedInput read;
    } named[] = {
        {"HLA table", readHlaTable(table, "hla_demo.tsv", c.missing, {})},
        {"GL lines", readGlTypings(gl, "hla_demo.gl", c.missing, {})},
    };
    for (const auto& n : named) {
      SCOPED_TRACE(n.what);
      expectSameGenotypes(n.read.data, numeric);
      EXPECT_EQ(n.read.locusNames, (std::vector<std::string>{"DPB", "DPA", "DMA", "DMB", "TAP1", "TAP2", "DQB", "DQA",
                                                              "DRB", "B", "A"}));
      // hla.demo's codes of DQB and DRB as R lists them, in increasing
      // value: the names numbered by value, not as text (DRB*10 after DRB*9).
      EXPECT_EQ(n.read.alleleLabels[6], (std::vector<std::string>{"DQB*21", "DQB*31", "DQB*32", "DQB*33", "DQB*42",
                                                                  "DQB*51", "DQB*52", "DQB*53", "DQB*61", "DQB*62",
                                                                  "DQB*63", "DQB*64"}));
      EXPECT_EQ(n.read.alleleLabels[8], (std::vector<std::string>{"DRB*1", "DRB*2", "DRB*3", "DRB*4", "DRB*7", "DRB*8",
                                                                  "DRB*9", "DRB*10", "DRB*11", "DRB*13", "DRB*14"}));
      EXPECT_EQ(estimated(n.read.data, n.read.alleleLabels, c.ordering), expected);
    }
  }
}

}  // namespace
}  // namespace hapfreq
