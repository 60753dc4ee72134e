// Results of fixed frequencies (phase(), --frequencies): every pair an
// individual's genotype allows among the table's haplotypes with its share,
// checked against sums written out here over every ordered pair of table
// haplotypes; round trips through the haplotype table a run writes; the
// table's errors; --top; and what the summary says.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "hapfreq/errors.hpp"
#include "hapfreq/hapfreq.hpp"
#include "hapfreq/outputs.hpp"
#include "support/text_files.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kData = HAPFREQ_TEST_DATA_DIR;

using hapfreq::test_files::slurp;

using hapfreq::test_files::tsv;

// A haplotype and a genotype fit locus by locus: the two haplotypes' alleles
// are the genotype's two, in either order, a 0 of the genotype standing for
// any allele. Written from the definition, not from the library's code.
bool fits(const std::vector<int>& a, const std::vector<int>& b, const std::vector<std::pair<int, int>>& genotype) {
  for (std::size_t l = 0; l < genotype.size(); ++l) {
    const auto [x, y] = genotype[l];
    const auto side = [](int typed, int allele) { return typed == 0 || typed == allele; };
    if (!((side(x, a[l]) && side(y, b[l])) || (side(x, b[l]) && side(y, a[l])))) return false;
  }
  return true;
}

// The unordered pairs {h1, h2} (h1 <= h2, table positions) of positive
// probability fitting `genotype`, each with p(h1)p(h2)·(2 if h1 != h2)
// over their sum; and the sum itself (the genotype's probability).
struct Expected {
  std::map<std::pair<std::size_t, std::size_t>, double> shares;
  double probability = 0.0;
};

Expected expectedPairs(const std::vector<hapfreq::Haplotype>& table, const std::vector<std::pair<int, int>>& genotype) {
  Expected e;
  std::map<std::pair<std::size_t, std::size_t>, double> weight;
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t j = i; j < table.size(); ++j) {
      const double w = table[i].frequency * table[j].frequency * (i == j ? 1.0 : 2.0);
      if (w > 0.0 && fits(table[i].alleles, table[j].alleles, genotype)) weight[{i, j}] = w;
    }
  }
  for (const auto& [pair, w] : weight) e.probability += w;
  for (const auto& [pair, w] : weight) e.shares[pair] = w / e.probability;
  return e;
}

// The result's pairs of individual i keyed as expectedPairs keys them.
std::map<std::pair<std::size_t, std::size_t>, double> listedPairs(const hapfreq::Result& r, std::size_t i) {
  std::map<std::pair<std::size_t, std::size_t>, double> out;
  for (const hapfreq::HaplotypePair& p : r.pairs(i)) {
    const auto key = std::minmax(p.first, p.second);
    EXPECT_EQ(out.count(key), 0u) << "pair listed twice for individual " << i;
    out[key] = p.share;
  }
  return out;
}

struct Fixture {
  const char* name;
  int loci;
  std::vector<int> alleleCounts;
  std::vector<std::vector<std::pair<int, int>>> genotypes;  // per individual, per locus
  std::vector<hapfreq::Haplotype> table;
  hapfreq::MissingAlleles missing = hapfreq::MissingAlleles::Use;
};

hapfreq::Genotypes genotypesOf(const Fixture& f, std::vector<int>& store) {
  store.clear();
  for (const auto& g : f.genotypes) {
    for (const auto& [a, b] : g) store.insert(store.end(), {a, b});
  }
  hapfreq::GenotypeMatrix m;
  m.alleles = store;
  m.individuals = static_cast<int>(f.genotypes.size());
  m.loci = f.loci;
  m.alleleCounts = f.alleleCounts;
  return hapfreq::Genotypes::fromMatrix(m);
}

// Checks every individual of `r` against the closed form and returns the
// log-likelihood the closed form gives (over the individuals used).
double checkAgainstClosedForm(const hapfreq::Result& r, const std::vector<hapfreq::Haplotype>& table,
                              const std::vector<std::vector<std::pair<int, int>>>& genotypes, const std::string& name) {
  double logLikelihood = 0.0;
  for (std::size_t i = 0; i < genotypes.size(); ++i) {
    if (!r.used(i)) continue;
    const Expected e = expectedPairs(table, genotypes[i]);
    const auto got = listedPairs(r, i);
    EXPECT_EQ(got.size(), e.shares.size()) << name << ": individual " << i + 1;
    double sum = 0.0;
    for (const auto& [pair, share] : e.shares) {
      if (got.count(pair) == 0) {
        ADD_FAILURE() << name << ": individual " << i + 1 << " lacks pair " << pair.first << "," << pair.second;
        continue;
      }
      EXPECT_NEAR(got.at(pair), share, 1e-12) << name << ": individual " << i + 1;
      sum += got.at(pair);
    }
    if (!e.shares.empty()) {
      EXPECT_NEAR(sum, 1.0, 1e-12) << name << ": individual " << i + 1;
    }
    logLikelihood += std::log(e.probability);
  }
  return logLikelihood;
}

hapfreq::HaplotypeTable tableOf(const std::vector<hapfreq::Haplotype>& haplotypes) {
  hapfreq::HaplotypeTable t;
  t.haplotypes = haplotypes;
  return t;
}

TEST(FixedFrequencies, SharesEqualTheClosedForm) {
  using H = hapfreq::Haplotype;
  const std::vector<Fixture> fixtures{
      {"complete, two heterozygous loci",
       3,
       {2, 2, 3},
       {{{1, 2}, {1, 2}, {3, 3}}, {{1, 1}, {1, 2}, {1, 3}}, {{2, 2}, {2, 2}, {2, 2}}, {{1, 2}, {1, 2}, {1, 2}}},
       {H{{1, 1, 3}, 0.3}, H{{2, 2, 3}, 0.2}, H{{1, 2, 3}, 0.1}, H{{2, 1, 3}, 0.15}, H{{1, 1, 1}, 0.05},
        H{{1, 2, 1}, 0.05}, H{{1, 2, 2}, 0.05}, H{{2, 2, 2}, 0.04}, H{{2, 1, 1}, 0.06}}},
      // Partly typed individuals mix homozygous and heterozygous pairs:
      // only the factor 2 of the heterozygous ones gets their shares right.
      {"missing alleles: one side, both sides, a whole locus",
       3,
       {2, 3, 2},
       {{{1, 0}, {1, 2}, {1, 2}}, {{0, 0}, {2, 2}, {1, 1}}, {{1, 2}, {0, 3}, {0, 0}}, {{0, 0}, {0, 0}, {1, 2}}},
       {H{{1, 1, 1}, 0.25}, H{{1, 2, 2}, 0.2}, H{{2, 2, 1}, 0.15}, H{{1, 3, 2}, 0.1}, H{{2, 3, 1}, 0.1},
        H{{1, 2, 1}, 0.1}, H{{2, 1, 2}, 0.1}}},
      // The last individual's one pair holds the haplotype of frequency 0.
      {"a table summing to 0.6, a haplotype of frequency 0, individuals no pair explains",
       2,
       {3, 2},
       {{{1, 2}, {1, 2}}, {{3, 3}, {1, 1}}, {{1, 1}, {1, 2}}, {{1, 0}, {2, 2}}, {{1, 3}, {2, 2}}},
       {H{{1, 1}, 0.2}, H{{2, 2}, 0.2}, H{{1, 2}, 0.1}, H{{2, 1}, 0.1}, H{{3, 2}, 0.0}}},
  };
  for (const Fixture& f : fixtures) {
    std::vector<int> store;
    hapfreq::Settings settings;
    settings.missing = f.missing;
    const hapfreq::Result r = hapfreq::phase(genotypesOf(f, store), tableOf(f.table), settings);
    const double expectedLog = checkAgainstClosedForm(r, f.table, f.genotypes, f.name);
    const int unexplained = static_cast<int>(std::count_if(f.genotypes.begin(), f.genotypes.end(), [&](const auto& g) {
      return expectedPairs(f.table, g).shares.empty();
    }));
    EXPECT_EQ(r.statistics().unexplained, unexplained) << f.name;
    EXPECT_TRUE(r.statistics().fixedFrequencies) << f.name;
    if (unexplained == 0) {
      EXPECT_NEAR(r.logLikelihood(), expectedLog, 1e-12 * std::abs(expectedLog)) << f.name;
    } else {
      EXPECT_EQ(r.logLikelihood(), -INFINITY) << f.name;
      EXPECT_NEAR(r.statistics().explainedLogLikelihood, expectedLog, 1e-12 * std::abs(expectedLog)) << f.name;
    }
    ASSERT_EQ(r.haplotypeCount(), f.table.size()) << f.name;
    for (std::size_t h = 0; h < f.table.size(); ++h) {
      EXPECT_EQ(r.alleles(h), f.table[h].alleles) << f.name;
      EXPECT_EQ(r.frequency(h), f.table[h].frequency) << f.name;
    }
  }
}

// The genotype file's individuals as allele pairs, for the closed form.
std::vector<std::vector<std::pair<int, int>>> genoIndividuals(const std::string& path) {
  std::vector<std::vector<std::pair<int, int>>> out;
  for (const std::vector<int>& row : hapfreq::test_files::genoRows(path)) {
    std::vector<std::pair<int, int>>& g = out.emplace_back();
    for (std::size_t l = 0; 2 * l < row.size(); ++l) g.emplace_back(row[2 * l], row[2 * l + 1]);
  }
  return out;
}

// hla_demo's 220 individuals, 49 partly typed, under the table its own
// estimate makes: many alleles a locus, and individuals with every kind of
// missing allele.
TEST(FixedFrequencies, SharesEqualTheClosedFormOnHlaDemo) {
  const std::string path = kData + "/hla_demo.geno";
  hapfreq::Settings settings;
  settings.missing = hapfreq::MissingAlleles::Use;
  const hapfreq::Genotypes g = hapfreq::Genotypes::read(path);
  const hapfreq::Result estimated = hapfreq::estimate(g, settings);
  const std::vector<hapfreq::Haplotype> table = estimated.haplotypes();
  const hapfreq::Result r = hapfreq::phase(g, tableOf(table), settings);
  const double expectedLog = checkAgainstClosedForm(r, table, genoIndividuals(path), "hla_demo");
  EXPECT_NEAR(r.logLikelihood(), expectedLog, 1e-12 * std::abs(expectedLog));
  EXPECT_EQ(r.statistics().unexplained, 0);
}

// Frequencies are not renormalised: a table of half the frequencies gives
// the same shares and a log-likelihood lower by 2N·log 2.
TEST(FixedFrequencies, ATableSummingBelowOneIsTakenAsItStands) {
  const hapfreq::Genotypes g = hapfreq::Genotypes::read(kData + "/hla_demo.geno");
  const hapfreq::Result estimated = hapfreq::estimate(g);
  std::vector<hapfreq::Haplotype> half = estimated.haplotypes();
  for (hapfreq::Haplotype& h : half) h.frequency /= 2;
  const hapfreq::Result whole = hapfreq::phase(g, tableOf(estimated.haplotypes()));
  const hapfreq::Result halved = hapfreq::phase(g, tableOf(half));
  const int n = whole.statistics().used;
  ASSERT_GT(n, 0);
  EXPECT_NEAR(halved.logLikelihood(), whole.logLikelihood() - 2.0 * n * std::log(2.0), 1e-9);
  EXPECT_NEAR(halved.statistics().frequencySum, whole.statistics().frequencySum / 2, 1e-15);
  for (int i = 0; i < whole.individuals(); ++i) {
    const auto a = whole.pairs(static_cast<std::size_t>(i));
    const auto b = halved.pairs(static_cast<std::size_t>(i));
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k].share, b[k].share, 1e-12);
  }
}

// A scratch directory and the program run on files in it.
class FixedFrequenciesCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("hapfreq_fixed_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  fs::path at(const std::string& name) const { return dir_ / name; }

  struct Outcome {
    int status;
    std::string err;
  };
  Outcome run(const std::vector<std::string>& args) const {
    std::string command = std::string("'") + HAPFREQ_BINARY + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " </dev/null >/dev/null 2>'" + (dir_ / "stderr").string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "stderr")};
  }

  fs::path dir_;
};

// Per individual, its pairs as {lower row, upper row} -> share, from a pair
// table written with --min-share 0.
std::map<std::string, std::map<std::pair<long, long>, double>> pairsByIndividual(const std::string& text) {
  std::map<std::string, std::map<std::pair<long, long>, double>> out;
  const auto rows = tsv(text);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    if (rows[k][1] != "listed") continue;
    const long a = std::stol(rows[k][3]);
    const long b = std::stol(rows[k][4]);
    out[rows[k][0]][std::minmax(a, b)] = std::stod(rows[k][5]);
  }
  return out;
}

// Estimate, write the haplotype table, read it back with --frequencies: the
// haplotype table comes back byte for byte (the allele labels of named
// formats included), so do the linkage table and the picture, every pair's
// share is the estimate's, and where the
// estimate lists every phasing of each genotype (the final EM over complete
// individuals) the report and the pair table are the estimate's.
TEST_F(FixedFrequenciesCli, RoundTripThroughTheHaplotypeTable) {
  struct Case {
    const char* input;
    std::vector<std::string> options;  // of both runs
    std::vector<std::string> estimation;
    bool sameReport;
  };
  const std::vector<Case> cases{
      {"hla_demo.geno", {}, {}, false},
      {"hla_demo.geno", {}, {"--final-em"}, true},
      {"hla_demo.geno", {"--threads", "3"}, {"--final-em"}, true},
      {"hla_demo.gl", {"--missing", "drop"}, {}, false},
      {"hla_demo.tsv", {"--missing", "drop"}, {"--final-em"}, true},
  };
  for (const Case& c : cases) {
    const std::string input = kData + "/" + c.input;
    std::vector<std::string> first = c.options;
    first.insert(first.end(), c.estimation.begin(), c.estimation.end());
    first.insert(first.end(), {"--min-share", "0", "--haplotypes", at("h.tsv").string(), "--pairs",
                               at("p.tsv").string(), "--ld", at("ld.tsv").string(), "--plot", at("plot.svg").string(),
                               input, at("r.txt").string()});
    ASSERT_EQ(run(first).status, 0) << c.input;
    std::vector<std::string> second = c.options;
    second.insert(second.end(), {"--frequencies", at("h.tsv").string(), "--min-share", "0", "--haplotypes",
                                 at("h2.tsv").string(), "--pairs", at("p2.tsv").string(), "--ld",
                                 at("ld2.tsv").string(), "--plot", at("plot2.svg").string(), input,
                                 at("r2.txt").string()});
    const Outcome o = run(second);
    ASSERT_EQ(o.status, 0) << c.input << ": " << o.err;
    EXPECT_EQ(slurp(at("h2.tsv")), slurp(at("h.tsv"))) << c.input;
    // Linkage and the picture are drawn from the table alone.
    EXPECT_EQ(slurp(at("ld2.tsv")), slurp(at("ld.tsv"))) << c.input;
    // Only the caption differs: it names the table the frequencies came from.
    const auto withoutCaption = [](std::string svg) {
      const std::size_t begin = svg.find("<text");
      return begin == std::string::npos ? svg : svg.erase(begin, svg.find('\n', begin) - begin);
    };
    EXPECT_EQ(withoutCaption(slurp(at("plot2.svg"))), withoutCaption(slurp(at("plot.svg")))) << c.input;
    EXPECT_NE(slurp(at("plot2.svg")).find("individuals used, 11 loci; frequencies of h.tsv"), std::string::npos)
        << c.input;
    const auto estimated = pairsByIndividual(slurp(at("p.tsv")));
    const auto fixed = pairsByIndividual(slurp(at("p2.tsv")));
    ASSERT_EQ(estimated.size(), fixed.size()) << c.input;
    for (const auto& [individual, pairs] : estimated) {
      ASSERT_EQ(fixed.count(individual), 1u) << c.input << " " << individual;
      const auto& other = fixed.at(individual);
      ASSERT_EQ(other.size(), pairs.size()) << c.input << " " << individual;
      for (const auto& [rows, share] : pairs) {
        ASSERT_EQ(other.count(rows), 1u) << c.input << " " << individual;
        EXPECT_NEAR(other.at(rows), share, 1e-12) << c.input << " " << individual;
      }
    }
    if (c.sameReport) {
      EXPECT_EQ(slurp(at("r2.txt")), slurp(at("r.txt"))) << c.input;
      EXPECT_EQ(slurp(at("p2.tsv")), slurp(at("p.tsv"))) << c.input;
    }
  }
}

// The table's faults: each named with the table's file and line, exit
// status 3, and no output written.
TEST_F(FixedFrequenciesCli, TableErrors) {
  const std::string input = write("in.geno", "2\n2 3\n3\n1 2 1 3\n1 1 2 2\n2 2 3 3\n").string();
  const std::string header = "row\tfrequency\texpected_count\tL1\tL2\n";
  struct Case {
    const char* name;
    std::string table;
    std::string where;  // file:line
    const char* says;
  };
  const std::vector<Case> cases{
      {"a haplotype of three loci", header + "1\t0.5\t3\t1\t1\n2\t0.5\t3\t2\t3\t1\n", ":3:", "6 fields where the header has 5"},
      {"a haplotype of one locus", header + "1\t0.5\t3\t1\n", ":2:", "4 fields where the header has 5"},
      {"an allele the input lacks", header + "1\t0.5\t3\t1\t1\n2\t0.25\t1\t1\t4\n", ":3:", "allele '4' of locus L2"},
      {"a column of another locus", "frequency\tL1\tL2\tL3\n0.5\t1\t1\t1\n", ":1:", "column 'L3' is neither a locus"},
      {"a locus without a column", "frequency\tL1\n0.5\t1\n", ":1:", "no column for locus 'L2'"},
      {"no frequency column", "row\tL1\tL2\n1\t1\t1\n", ":1:", "no column 'frequency'"},
      {"a locus column twice", "frequency\tL1\tL2\tL1\n0.5\t1\t1\t1\n", ":1:", "column 'L1' is given twice"},
      {"a frequency that is no number", header + "1\tabc\t3\t1\t1\n", ":2:", "frequency 'abc' is not a number"},
      {"a negative frequency", header + "1\t0.5\t3\t1\t1\n2\t-0.1\t3\t2\t2\n", ":3:", "frequency '-0.1'"},
      {"a frequency above 1", header + "1\t1.5\t3\t1\t1\n", ":2:", "frequency '1.5'"},
      {"a haplotype twice", header + "1\t0.2\t3\t1\t1\n2\t0.2\t3\t2\t2\n3\t0.2\t3\t1\t1\n", ":4:",
       "the haplotype of line 2 again"},
      {"frequencies summing above 1", header + "1\t0.6\t3\t1\t1\n2\t0.5\t3\t2\t2\n", ":3:", "sum to 1.1"},
      {"no haplotype", header, ":1:", "no haplotype after the header"},
      {"an empty line", header + "1\t0.5\t3\t1\t1\n\n2\t0.5\t3\t2\t2\n", ":3:", "an empty line"},
  };
  for (const Case& c : cases) {
    const std::string table = write("t.tsv", c.table).string();
    fs::remove(at("r.txt"));
    const Outcome o = run({"--frequencies", table, "--pairs", at("p.tsv").string(), input, at("r.txt").string()});
    EXPECT_EQ(o.status, 3) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find(table + c.where), std::string::npos) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.name << ": " << o.err;
    EXPECT_FALSE(fs::exists(at("r.txt"))) << c.name;
    EXPECT_FALSE(fs::exists(at("p.tsv"))) << c.name;
  }
}

// Options that steer an estimation are refused beside --frequencies (they
// would be ignored); --seed and --missing are not; a table that cannot be
// read is a file error.
TEST_F(FixedFrequenciesCli, OptionsBesideFixedFrequencies) {
  const std::string input = write("in.geno", "2\n2 2\n2\n1 2 1 2\n1 1 2 2\n").string();
  const std::string table = write("t.tsv", "frequency\tL1\tL2\n0.5\t1\t1\n0.5\t2\t2\n").string();
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* says;
  };
  const std::vector<Case> cases{
      {{"--best"}, 2, "--best steers the estimation"},
      {{"--bootstrap", "5"}, 2, "--bootstrap steers the estimation"},
      {{"--starts", "3"}, 2, "--starts"},
      {{"--final-em"}, 2, "--final-em"},
      {{"--min-freq", "0.01"}, 2, "--min-freq"},
      {{"--allele-order", "frequency"}, 2, "--allele-order"},
      {{"--ld", "ld.tsv", "--ld-pairwise"}, 2, "--ld-pairwise estimates the frequencies again"},
      {{"--strata", table}, 2, "--strata estimates the frequencies again"},
      {{"--seed", "7", "--missing", "use", "--threads", "2"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--frequencies", table};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {input, at("r.txt").string()});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, c.status) << c.options.front() << ": " << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.options.front() << ": " << o.err;
  }
  const Outcome missing = run({"--frequencies", at("none.tsv").string(), input, at("r.txt").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.tsv"), std::string::npos) << missing.err;
}

// --unknown-alleles skip leaves out a haplotype naming an allele the input
// lacks (a registry's table names many): the outputs are those of the table
// without it, since it fits nobody and nothing is renormalised; the summary
// counts it and its frequency in the table's sum.
TEST_F(FixedFrequenciesCli, UnknownAllelesSkipped) {
  const std::string input = write("in.geno", "2\n2 3\n3\n1 2 1 3\n1 1 2 2\n2 2 3 3\n").string();
  const std::string kept = "0.25\t1\t1\n0.25\t2\t3\n0.125\t1\t3\n0.125\t2\t1\n0.0625\t1\t2\n";
  const std::string with = write("with.tsv", "frequency\tL1\tL2\n" + kept.substr(0, 18) + "0.03125\t1\t4\n" +
                                                 kept.substr(18) + "0.03125\t3\t1\n").string();
  const std::string without = write("without.tsv", "frequency\tL1\tL2\n" + kept).string();
  const auto outputs = [&](const std::string& table, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--frequencies", table, "--pairs", at("p.tsv").string(), "--summary",
                                  at("s.json").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {input, at("r.txt").string()});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    return std::make_tuple(slurp(at("r.txt")), slurp(at("p.tsv")), slurp(at("s.json")), o.err);
  };
  const auto [report, pairs, summary, err] = outputs(with, {"--unknown-alleles", "skip"});
  const auto [report0, pairs0, summary0, err0] = outputs(without, {});
  EXPECT_EQ(report, report0);
  EXPECT_EQ(pairs, pairs0);
  EXPECT_NE(err.find("2 haplotypes of " + with + " (frequency 0.062500) name alleles the genotypes do not have"),
            std::string::npos)
      << err;
  const auto field = [](const std::string& json, const std::string& name) {
    const std::size_t at = json.find("\"" + name + "\": ");
    return at == std::string::npos ? std::string("missing") : json.substr(at + name.size() + 4, 20);
  };
  EXPECT_EQ(field(summary, "skipped_haplotypes").substr(0, 2), "2,");
  EXPECT_EQ(std::stod(field(summary, "frequency_sum")), 0.875);
  EXPECT_EQ(std::stod(field(summary0, "frequency_sum")), 0.8125);
  EXPECT_EQ(field(summary, "log_likelihood"), field(summary0, "log_likelihood"));
  // Without the option the table is refused; without --frequencies the
  // option is.
  const Outcome refused = run({"--frequencies", with, input, at("r.txt").string()});
  EXPECT_EQ(refused.status, 3);
  EXPECT_NE(refused.err.find(with + ":4: allele '4' of locus L2"), std::string::npos) << refused.err;
  const Outcome alone = run({"--unknown-alleles", "skip", input, at("r.txt").string()});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--unknown-alleles goes with --frequencies only"), std::string::npos) << alone.err;
}

// Listing the pairs counts against --max-memory: individuals with two loci
// missing under a table of every haplotype of 30 x 30 x 30 alleles fit
// 810,000 pairs each, refused with status 4 before the run outgrows 40 MB.
TEST_F(FixedFrequenciesCli, ListingCountsAgainstTheBudget) {
  const std::string input = write("in.geno", "3\n30 30 30\n2\n0 0 0 0 1 2\n0 0 0 0 1 2\n").string();
  std::string table = "frequency\tL1\tL2\tL3\n";
  for (int a = 1; a <= 30; ++a) {
    for (int b = 1; b <= 30; ++b) {
      for (int c = 1; c <= 30; ++c) table += "0.00003\t" + std::to_string(a) + "\t" + std::to_string(b) + "\t" + std::to_string(c) + "\n";
    }
  }
  const std::string path = write("t.tsv", table).string();
  const Outcome refused = run({"--frequencies", path, "--missing", "use", "--max-memory", "40M", input, at("r.txt").string()});
  EXPECT_EQ(refused.status, 4) << refused.err;
  EXPECT_NE(refused.err.find("listing the pairs of the table's haplotypes"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(at("r.txt")));
  const Outcome done = run({"--frequencies", path, "--missing", "use", "--max-memory", "1G", input, at("r.txt").string()});
  EXPECT_EQ(done.status, 0) << done.err;
}

// --top K keeps, of the pairs above --min-share, the K of the largest
// shares (equal ones in list order), in list order: checked against the
// full listing of the same run.
TEST_F(FixedFrequenciesCli, TopPairs) {
  const std::string input = kData + "/hla_demo.geno";
  ASSERT_EQ(run({"--missing", "use", "--haplotypes", at("h.tsv").string(), input, at("r.txt").string()}).status, 0);
  ASSERT_EQ(run({"--frequencies", at("h.tsv").string(), "--missing", "use", "--min-share", "0", "--pairs",
                 at("all.tsv").string(), input, at("r.txt").string()})
                .status,
            0);
  const auto all = tsv(slurp(at("all.tsv")));
  struct Case {
    int top;
    double minShare;
  };
  int cut = 0;  // individuals --top shortened, so the cases test something
  for (const Case c : {Case{1, 0.0}, Case{2, 0.0}, Case{3, 0.05}, Case{2, 0.3}}) {
    ASSERT_EQ(run({"--frequencies", at("h.tsv").string(), "--missing", "use", "--min-share", std::to_string(c.minShare),
                   "--top", std::to_string(c.top), "--pairs", at("top.tsv").string(), input, at("r.txt").string()})
                  .status,
              0);
    // The expected listing, individual by individual.
    std::map<std::string, std::vector<std::vector<std::string>>> byIndividual;
    std::vector<std::string> order;
    for (std::size_t k = 1; k < all.size(); ++k) {
      if (byIndividual.count(all[k][0]) == 0) order.push_back(all[k][0]);
      byIndividual[all[k][0]].push_back(all[k]);
    }
    std::vector<std::string> expected;
    for (const std::string& id : order) {
      std::vector<std::vector<std::string>> above;
      for (const auto& row : byIndividual[id]) {
        if (row[1] == "listed" && std::stod(row[5]) > c.minShare) above.push_back(row);
      }
      std::vector<std::size_t> positions(above.size());
      for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = k;
      std::stable_sort(positions.begin(), positions.end(),
                       [&](std::size_t x, std::size_t y) { return std::stod(above[x][5]) > std::stod(above[y][5]); });
      if (positions.size() > static_cast<std::size_t>(c.top)) {
        positions.resize(static_cast<std::size_t>(c.top));
        ++cut;
      }
      std::sort(positions.begin(), positions.end());
      if (positions.empty()) {
        expected.push_back(byIndividual[id][0][1] == "missing" ? id + "\tmissing" : id + "\tnone");
      }
      int number = 0;
      for (const std::size_t k : positions) {
        expected.push_back(id + "\tlisted\t" + std::to_string(++number) + "\t" + above[k][3] + "\t" + above[k][4] +
                           "\t" + above[k][5]);
      }
    }
    std::vector<std::string> got;
    const auto rows = tsv(slurp(at("top.tsv")));
    for (std::size_t k = 1; k < rows.size(); ++k) {
      std::string line = rows[k][0] + "\t" + rows[k][1];
      if (rows[k][1] == "listed") {
        for (std::size_t f = 2; f < rows[k].size(); ++f) line += "\t" + rows[k][f];
      }
      got.push_back(line);
    }
    EXPECT_EQ(got, expected) << "--top " << c.top << " --min-share " << c.minShare;
  }
  EXPECT_GT(cut, 20);
}

// An individual no pair of the table explains: reported as one without a
// pair, warned of, and counted in the summary, which says where the
// frequencies came from and the sample's log-likelihood under them.
TEST_F(FixedFrequenciesCli, UnexplainedIndividualsAndTheSummary) {
  const std::string input = write("in.geno", "2\n2 2\n3\n1 2 1 2\n1 1 2 2\n2 2 1 1\n").string();
  // Individual 3 (2/2, 1/1) needs haplotype 2-1, which the table lacks.
  const std::string table = write("t.tsv", "frequency\tL1\tL2\n0.5\t1\t1\n0.25\t2\t2\n0.125\t1\t2\n").string();
  const Outcome o = run({"--frequencies", table, "--pairs", at("p.tsv").string(), "--summary",
                         at("s.json").string(), input, at("r.txt").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("1 of 3 individuals used have no pair of haplotypes of " + table), std::string::npos) << o.err;
  const auto pairs = tsv(slurp(at("p.tsv")));
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[3][0], "3");
  EXPECT_EQ(pairs[3][1], "none");
  // Individual 1 (1/2, 1/2): only 1-1 + 2-2 fits within the table (1-2 +
  // 2-1 lacks 2-1), share 1. Individual 2: 1-2 twice, share 1.
  EXPECT_EQ(pairs[1][1], "listed");
  EXPECT_EQ(pairs[1][5], "1");
  const std::string summary = slurp(at("s.json"));
  // Explained: individual 1 with 2·0.5·0.25, individual 2 with 0.125².
  const double explained = std::log(2 * 0.5 * 0.25) + std::log(0.125 * 0.125);
  std::ostringstream expect;
  expect.precision(17);
  expect << "\"fixed_frequencies\": {\"file\": \"" << table
         << "\", \"haplotypes\": 3, \"frequency_sum\": 0.875, \"renormalised\": false, \"skipped_haplotypes\": 0, "
            "\"skipped_frequency\": 0, \"unexplained\": 1, "
            "\"log_likelihood\": null, \"log_likelihood_of_explained\": ";
  EXPECT_NE(summary.find(expect.str()), std::string::npos) << summary;
  const std::size_t value = summary.find("log_likelihood_of_explained\": ");
  ASSERT_NE(value, std::string::npos);
  EXPECT_NEAR(std::stod(summary.substr(value + 30)), explained, 1e-12);
}

}  // namespace
