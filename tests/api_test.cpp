// The public library API, seen only through include/hapfreq: results made
// in memory against the program's own outputs for the same genotypes and
// settings, and against values worked out here from first principles.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hapfreq/errors.hpp"
#include "hapfreq/hapfreq.hpp"
#include "hapfreq/outputs.hpp"
#include "hapfreq/settings.hpp"
#include "hapfreq/values.hpp"
#include "support/text_files.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kSnp = std::string(HAPFREQ_EXAMPLES_DIR) + "/snp.geno";
const std::string kManyAlleles = std::string(HAPFREQ_EXAMPLES_DIR) + "/many_alleles.geno";

using hapfreq::test_files::slurp;

std::vector<std::string> splitOn(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// A genotype file as plain integers: the locus count, the allele counts,
// the individual count, then two alleles per locus per individual. The
// example files hold nothing else, so reading every token is enough.
struct GenoFile {
  int loci = 0;
  std::vector<int> alleleCounts;
  int individuals = 0;
  std::vector<int> alleles;

  hapfreq::GenotypeMatrix matrix() const {
    hapfreq::GenotypeMatrix m;
    m.alleles = alleles;
    m.individuals = individuals;
    m.loci = loci;
    m.alleleCounts = alleleCounts;
    return m;
  }
  // The genotype of individual i at locus l.
  std::pair<int, int> at(int i, int l) const {
    const auto k = static_cast<std::size_t>((i * loci + l) * 2);
    return {alleles[k], alleles[k + 1]};
  }
  std::string text() const {
    std::string t = std::to_string(loci) + "\n";
    for (int l = 0; l < loci; ++l) t += (l ? " " : "") + std::to_string(alleleCounts[static_cast<std::size_t>(l)]);
    t += "\n" + std::to_string(individuals) + "\n";
    for (std::size_t k = 0; k < alleles.size(); ++k) {
      t += std::to_string(alleles[k]) + ((k + 1) % static_cast<std::size_t>(2 * loci) == 0 ? "\n" : " ");
    }
    return t;
  }
};

GenoFile parseGeno(const std::string& path) {
  std::istringstream in(slurp(path));
  GenoFile g;
  in >> g.loci;
  g.alleleCounts.resize(static_cast<std::size_t>(g.loci));
  for (int& c : g.alleleCounts) in >> c;
  in >> g.individuals;
  g.alleles.resize(static_cast<std::size_t>(g.individuals) * static_cast<std::size_t>(g.loci) * 2);
  for (int& a : g.alleles) in >> a;
  if (!in) throw std::runtime_error("could not parse " + path);
  return g;
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A scratch directory of the running test's own.
class Scratch {
 public:
  Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("hapfreq_api_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  fs::path path(const std::string& name) const { return dir_ / name; }
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  // The built program with `args`, its report on standard output.
  Outcome run(const std::vector<std::string>& args) const {
    std::string command = std::string("'") + HAPFREQ_BINARY + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " </dev/null >'" + path("stdout").string() + "' 2>'" + path("stderr").string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(path("stdout")), slurp(path("stderr"))};
  }

  // The program's report for `input` with `options`, or a failure.
  std::string report(const std::string& input, std::vector<std::string> options) const {
    options.push_back(input);
    options.push_back("-");
    const Outcome o = run(options);
    if (o.status != 0) throw std::runtime_error("hapfreq failed (" + std::to_string(o.status) + "): " + o.err);
    return o.out;
  }

 private:
  fs::path dir_;
};

// The message the program gives for an error: its first stderr line
// without the "hapfreq: error: " it starts with.
std::string programMessage(const Outcome& o) {
  const std::string prefix = "hapfreq: error: ";
  const std::string first = o.err.substr(0, o.err.find('\n'));
  return first.rfind(prefix, 0) == 0 ? first.substr(prefix.size()) : "(no error line) " + o.err;
}

std::string reportOf(const hapfreq::Result& r) {
  std::string text;
  hapfreq::writeReport(r, [&](std::string_view piece) { text.append(piece); });
  return text;
}

// The report read back: the haplotypes with their frequencies, and each
// individual's listed pairs (rows from 1) or none for "Missing data!".
struct ParsedReport {
  struct Row {
    std::vector<int> alleles;
    double frequency = 0.0;
  };
  struct Listed {
    std::size_t first = 0;
    std::size_t second = 0;
    double share = 0.0;
  };
  std::vector<Row> haplotypes;
  std::vector<bool> missing;
  std::vector<std::vector<Listed>> pairs;
};

ParsedReport parseReport(const std::string& text) {
  ParsedReport r;
  const std::vector<std::string> lines = splitOn(text, '\n');
  std::size_t k = 1;  // after "Haplotypes:"
  for (; k < lines.size() && lines[k].rfind("---", 0) != 0; ++k) {
    const std::vector<std::string> f = splitOn(lines[k], '\t');
    ParsedReport::Row row;
    std::istringstream alleles(f.at(1));
    for (int a; alleles >> a;) row.alleles.push_back(a);
    row.frequency = std::stod(f.at(2));
    r.haplotypes.push_back(row);
  }
  for (k += 2; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    if (line.rfind("Individual ID:#", 0) == 0) {
      r.missing.push_back(false);
      r.pairs.emplace_back();
    } else if (line == "Missing data!") {
      r.missing.back() = true;
    } else if (!line.empty() && line[0] == '#') {
      const std::vector<std::string> f = splitOn(line, '\t');
      const std::vector<std::string> rows = splitOn(f.at(1), ',');
      r.pairs.back().push_back({std::stoul(rows.at(0)), std::stoul(rows.at(1)), std::stod(f.at(2))});
    }
  }
  return r;
}

// A tab-separated table read back by its header's column names.
std::vector<std::map<std::string, std::string>> parseTable(const std::string& text) {
  std::vector<std::map<std::string, std::string>> rows;
  const std::vector<std::string> lines = splitOn(text, '\n');
  const std::vector<std::string> header = splitOn(lines.at(0), '\t');
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (lines[k].empty()) continue;
    const std::vector<std::string> f = splitOn(lines[k], '\t');
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size(); ++c) row[header[c]] = f.at(c);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Every unordered pair of the result's haplotypes that explains individual
// i's genotype (a 0 allele matching any), with its weight: the pair's
// genotype probability (a != b ? 2 : 1) f(a) f(b).
std::map<std::pair<std::size_t, std::size_t>, double> explainingPairs(const hapfreq::Result& r, const GenoFile& g,
                                                                       int i) {
  const std::vector<hapfreq::Haplotype> hs = r.haplotypes();
  const auto fits = [](int allele, int typed) { return typed == 0 || allele == typed; };
  const auto explains = [&](const hapfreq::Haplotype& a, const hapfreq::Haplotype& b) {
    for (int l = 0; l < g.loci; ++l) {
      const auto [x, y] = g.at(i, l);
      const int p = a.alleles[static_cast<std::size_t>(l)];
      const int q = b.alleles[static_cast<std::size_t>(l)];
      if (!((fits(p, x) && fits(q, y)) || (fits(p, y) && fits(q, x)))) return false;
    }
    return true;
  };
  // The haplotypes that fit one side of the genotype at every locus first,
  // so that the pairs are looked for among few.
  std::vector<std::size_t> halves;
  for (std::size_t h = 0; h < hs.size(); ++h) {
    bool half = true;
    for (int l = 0; l < g.loci && half; ++l) {
      const auto [x, y] = g.at(i, l);
      half = fits(hs[h].alleles[static_cast<std::size_t>(l)], x) || fits(hs[h].alleles[static_cast<std::size_t>(l)], y);
    }
    if (half) halves.push_back(h);
  }
  std::map<std::pair<std::size_t, std::size_t>, double> out;
  for (std::size_t u = 0; u < halves.size(); ++u) {
    for (std::size_t v = u; v < halves.size(); ++v) {
      const std::size_t a = halves[u];
      const std::size_t b = halves[v];
      if (explains(hs[a], hs[b])) out[{a, b}] = (a == b ? 1.0 : 2.0) * hs[a].frequency * hs[b].frequency;
    }
  }
  return out;
}

bool hasMissing(const GenoFile& g, int i) {
  for (int l = 0; l < g.loci; ++l) {
    const auto [x, y] = g.at(i, l);
    if (x == 0 || y == 0) return true;
  }
  return false;
}

bool nothingTyped(const GenoFile& g, int i) {
  for (int l = 0; l < g.loci; ++l) {
    const auto [x, y] = g.at(i, l);
    if (x != 0 || y != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// A matrix in memory gives the program's report.

struct MatrixCase {
  const char* name;
  std::string file;
  bool best;
};

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class MatrixReport : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(MatrixReport, IsTheProgramsReportAndTheFilesEstimate) {
  const MatrixCase& c = GetParam();
  const Scratch scratch;
  const GenoFile file = parseGeno(c.file);
  const hapfreq::Settings settings = c.best ? hapfreq::Settings::best() : hapfreq::Settings{};
  const hapfreq::Result fromMatrix = hapfreq::estimate(hapfreq::Genotypes::fromMatrix(file.matrix()), settings);
  EXPECT_EQ(reportOf(fromMatrix), scratch.report(c.file, c.best ? std::vector<std::string>{"--best"}
                                                                 : std::vector<std::string>{}));

  const hapfreq::Result fromFile = hapfreq::estimate(hapfreq::Genotypes::read(c.file), settings);
  ASSERT_EQ(fromFile.haplotypeCount(), fromMatrix.haplotypeCount());
  for (std::size_t h = 0; h < fromFile.haplotypeCount(); ++h) {
    EXPECT_EQ(fromFile.alleles(h), fromMatrix.alleles(h)) << "haplotype " << h;
    EXPECT_EQ(fromFile.frequency(h), fromMatrix.frequency(h)) << "haplotype " << h;
  }
  EXPECT_EQ(fromFile.logLikelihood(), fromMatrix.logLikelihood());
}

INSTANTIATE_TEST_SUITE_P(Examples, MatrixReport,
                         ::testing::Values(MatrixCase{"snp_default", kSnp, false}, MatrixCase{"snp_best", kSnp, true},
                                           MatrixCase{"many_alleles_default", kManyAlleles, false},
                                           MatrixCase{"many_alleles_best", kManyAlleles, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What a result tells, against its report and against sums made here.

TEST(ResultAccessors, HaplotypesAndPairsAreThoseOfTheReport) {
  const GenoFile file = parseGeno(kSnp);
  const hapfreq::Result r = hapfreq::estimate(hapfreq::Genotypes::read(kSnp));
  const ParsedReport report = parseReport(reportOf(r));

  ASSERT_EQ(r.haplotypeCount(), report.haplotypes.size());
  for (std::size_t h = 0; h < r.haplotypeCount(); ++h) {
    EXPECT_EQ(r.alleles(h), report.haplotypes[h].alleles) << "haplotype " << h;
    EXPECT_NEAR(r.frequency(h), report.haplotypes[h].frequency, 5e-7) << "haplotype " << h;
  }

  ASSERT_EQ(r.individuals(), file.individuals);
  ASSERT_EQ(report.pairs.size(), static_cast<std::size_t>(file.individuals));
  int leftOut = 0;
  for (int i = 0; i < file.individuals; ++i) {
    const auto idx = static_cast<std::size_t>(i);
    const std::vector<hapfreq::HaplotypePair> pairs = r.pairs(idx);
    // The default drops every individual with a missing allele.
    EXPECT_EQ(r.used(idx), !hasMissing(file, i)) << "individual " << i;
    EXPECT_EQ(report.missing[idx], hasMissing(file, i)) << "individual " << i;
    if (!r.used(idx)) {
      ++leftOut;
      EXPECT_TRUE(pairs.empty()) << "individual " << i;
      continue;
    }
    // Every pair that explains the genotype, each once, with its share of
    // the individual's probability.
    const auto expected = explainingPairs(r, file, i);
    double total = 0.0;
    for (const auto& [pair, weight] : expected) total += weight;
    std::map<std::pair<std::size_t, std::size_t>, double> got;
    double shareSum = 0.0;
    for (const hapfreq::HaplotypePair& p : pairs) {
      got[{std::min(p.first, p.second), std::max(p.first, p.second)}] = p.share;
      shareSum += p.share;
    }
    EXPECT_EQ(got.size(), pairs.size()) << "individual " << i << " lists a pair twice";
    ASSERT_EQ(got.size(), expected.size()) << "individual " << i;
    for (const auto& [pair, weight] : expected) {
      ASSERT_EQ(got.count(pair), 1u) << "individual " << i << " lacks " << pair.first << "," << pair.second;
      EXPECT_NEAR(got[pair], weight / total, 1e-12) << "individual " << i;
    }
    EXPECT_NEAR(shareSum, 1.0, 1e-12) << "individual " << i;
    // The report lists those above 0.1, in list order.
    std::vector<ParsedReport::Listed> above;
    for (const hapfreq::HaplotypePair& p : pairs) {
      if (p.share > 0.1) above.push_back({p.first + 1, p.second + 1, p.share});
    }
    ASSERT_EQ(above.size(), report.pairs[idx].size()) << "individual " << i;
    for (std::size_t k = 0; k < above.size(); ++k) {
      EXPECT_EQ(above[k].first, report.pairs[idx][k].first) << "individual " << i;
      EXPECT_EQ(above[k].second, report.pairs[idx][k].second) << "individual " << i;
      EXPECT_NEAR(above[k].share, report.pairs[idx][k].share, 5e-7) << "individual " << i;
    }
  }
  EXPECT_GT(leftOut, 0) << "the example should hold partly typed individuals";
  EXPECT_EQ(r.statistics().used, file.individuals - leftOut);
}

TEST(ResultAccessors, LogLikelihoodIsTheSumOverIndividualsOfTheirPairs) {
  const GenoFile file = parseGeno(kSnp);
  for (const hapfreq::MissingAlleles missing : {hapfreq::MissingAlleles::Drop, hapfreq::MissingAlleles::Use}) {
    hapfreq::Settings settings;
    settings.missing = missing;
    const hapfreq::Result r = hapfreq::estimate(hapfreq::Genotypes::fromMatrix(file.matrix()), settings);
    double sum = 0.0;
    int used = 0;
    for (int i = 0; i < file.individuals; ++i) {
      if (nothingTyped(file, i) || (missing == hapfreq::MissingAlleles::Drop && hasMissing(file, i))) continue;
      ++used;
      double probability = 0.0;
      for (const auto& [pair, weight] : explainingPairs(r, file, i)) probability += weight;
      sum += std::log(probability);
    }
    EXPECT_EQ(r.statistics().used, used);
    EXPECT_NEAR(r.logLikelihood(), sum, 1e-9 * std::abs(sum)) << "missing " << static_cast<int>(missing);
  }
}

TEST(ResultAccessors, LabelsFollowTheInputsNumberingWhateverTheEstimationsOrder) {
  // Allele 2 of each locus is the common one, so numbering by counts
  // swaps the numbers inside the estimation.
  const std::vector<int> alleles = {2, 2, 3, 3,  //
                                    2, 2, 3, 3,  //
                                    2, 1, 3, 1,  //
                                    2, 2, 3, 2,  //
                                    1, 2, 2, 3,  //
                                    2, 2, 3, 3};
  hapfreq::GenotypeMatrix m;
  m.alleles = alleles;
  m.individuals = 6;
  m.loci = 2;
  m.locusNames = {"HLA-A", "HLA-B"};
  m.alleleLabels = {{"A*01", "A*02"}, {"B*07", "B*08", "B*44"}};
  const hapfreq::Genotypes g = hapfreq::Genotypes::fromMatrix(m);
  EXPECT_EQ(g.alleleCount(1), 3);
  EXPECT_EQ(g.locusNames(), m.locusNames);
  for (const hapfreq::Settings& s : {hapfreq::Settings{}, hapfreq::Settings::best()}) {
    const hapfreq::Result r = hapfreq::estimate(g, s);
    ASSERT_GT(r.haplotypeCount(), 0u);
    std::set<std::vector<std::string>> labelled;
    for (std::size_t h = 0; h < r.haplotypeCount(); ++h) labelled.insert(r.alleleLabels(h));
    // The most frequent haplotype is A*02-B*44, whatever the numbering.
    std::size_t top = 0;
    for (std::size_t h = 1; h < r.haplotypeCount(); ++h) {
      if (r.frequency(h) > r.frequency(top)) top = h;
    }
    EXPECT_EQ(r.alleles(top), (std::vector<int>{2, 3}));
    EXPECT_EQ(r.alleleLabels(top), (std::vector<std::string>{"A*02", "B*44"}));
    for (std::size_t h = 0; h < r.haplotypeCount(); ++h) {
      const std::vector<int> a = r.alleles(h);
      EXPECT_EQ(r.alleleLabels(h), (std::vector<std::string>{m.alleleLabels[0][static_cast<std::size_t>(a[0] - 1)],
                                                             m.alleleLabels[1][static_cast<std::size_t>(a[1] - 1)]}));
    }
  }
}

// ---------------------------------------------------------------------------
// Settings: the program's messages and its --best.

struct BadSetting {
  const char* option;
  const char* value;
  std::function<void(hapfreq::Settings&)> assign;  // the same value given as a field; empty: none
};

TEST(Settings, BadValuesGiveTheProgramsMessages) {
  const std::vector<BadSetting> cases = {
      {"max-iter", "0", [](hapfreq::Settings& s) { s.maxIterations = 0; }},
      {"tol", "1", [](hapfreq::Settings& s) { s.tolerance = 1.0; }},
      {"min-freq", "-1", [](hapfreq::Settings& s) { s.minFrequency = -1.0; }},
      {"threads", "-2", [](hapfreq::Settings& s) { s.threads = -2; }},
      {"final-tol", "2", [](hapfreq::Settings& s) { s.finalTolerance = 2.0; }},
      {"final-max-iter", "0", [](hapfreq::Settings& s) { s.finalMaxIterations = 0; }},
      {"starts", "-3", [](hapfreq::Settings& s) { s.starts = -3; }},
      {"prune-loss", "-0.5", [](hapfreq::Settings& s) { s.pruneLoss = -0.5; }},
      {"prune-loss", "2000", [](hapfreq::Settings& s) { s.pruneLoss = 2000.0; }},
      {"max-memory", "12Q", {}},
      {"seed", "-1", {}},
      {"missing", "some", {}},
      {"allele-order", "random", {}},
      {"too-many-missing", "skip", {}},
  };
  const Scratch scratch;
  for (const BadSetting& c : cases) {
    SCOPED_TRACE(std::string("--") + c.option + " " + c.value);
    const Outcome program = scratch.run({std::string("--") + c.option, c.value, kSnp, "-"});
    EXPECT_EQ(program.status, hapfreq::kExitUsage);
    const std::string message = programMessage(program);
    hapfreq::Settings settings;
    try {
      settings.set(c.option, c.value);
      ADD_FAILURE() << "set() took the value";
    } catch (const hapfreq::UsageError& e) {
      EXPECT_EQ(e.what(), message);
      EXPECT_EQ(e.exitStatus(), hapfreq::kExitUsage);
    }
    EXPECT_EQ(settings, hapfreq::Settings{}) << "a refused value changed the settings";
    if (!c.assign) continue;
    c.assign(settings);
    try {
      settings.validate();
      ADD_FAILURE() << "validate() took the value";
    } catch (const hapfreq::UsageError& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_THROW(hapfreq::estimate(hapfreq::Genotypes::read(kSnp), settings), hapfreq::UsageError);
  }
}

TEST(Settings, AValueSetAfterBestWinsAsAnExplicitOptionDoes) {
  const Scratch scratch;
  hapfreq::Settings settings = hapfreq::Settings::best();
  settings.set("starts", "3");
  const hapfreq::Result r = hapfreq::estimate(hapfreq::Genotypes::read(kManyAlleles), settings);
  EXPECT_EQ(r.statistics().finalStarts, 3);
  EXPECT_EQ(reportOf(r), scratch.report(kManyAlleles, {"--best", "--starts", "3"}));
  EXPECT_NE(reportOf(r), scratch.report(kManyAlleles, {}));
}

// A donor typed A*02:01 or A*03:01 beside A*01:01, at B homozygous
// B*07:02: either rare haplotype, A*02:01~B*07:02 or A*03:01~B*07:02,
// explains it beside the common A*01:01~B*07:02, and the likelihood does
// not care how its chromosome is split between them. Each holds about half
// of it and alone would fail the test, so both going would leave the donor
// without a pair: its heaviest pair stays instead.
TEST(Typings, BestPrunesNobodyAway) {
  const Scratch scratch;
  const std::string gl = scratch.path("split.gl").string();
  {
    std::ofstream out(gl);
    for (int i = 0; i < 20; ++i) out << "H" << i << "%A*01:01+A*01:01^B*07:02+B*07:02\n";
    out << "D%A*01:01+A*02:01|A*01:01+A*03:01^B*07:02+B*07:02\n";
  }
  const hapfreq::Genotypes g = hapfreq::Genotypes::read(gl);
  const auto rareOnes = [](const hapfreq::Result& r) {
    int rare = 0;
    for (std::size_t h = 0; h < r.haplotypeCount(); ++h) rare += r.alleleLabels(h)[0] != "A*01:01" ? 1 : 0;
    return rare;
  };
  hapfreq::Settings whole = hapfreq::Settings::best();
  whole.pruneLoss = 0.0;
  const hapfreq::Result kept = hapfreq::estimate(g, whole);
  EXPECT_EQ(rareOnes(kept), 2);
  const hapfreq::Result best = hapfreq::estimate(g, hapfreq::Settings::best());
  EXPECT_EQ(rareOnes(best), 1);
  EXPECT_TRUE(std::isfinite(best.logLikelihood()));
  ASSERT_EQ(best.pairs(20).size(), 1u);
  EXPECT_EQ(best.pairs(20).front().share, 1.0);
}

// ---------------------------------------------------------------------------
// Missing alleles: the reader and the estimation each say what is done.

TEST(MissingAlleles, ReadingAndEstimationChoicesGiveTheProgramsReports) {
  const Scratch scratch;
  const std::string dropped = scratch.report(kSnp, {});
  const std::string used = scratch.report(kSnp, {"--missing", "use"});
  ASSERT_NE(dropped, used) << "the example should hold partly typed individuals";

  const hapfreq::Genotypes kept = hapfreq::Genotypes::read(kSnp);  // missing alleles kept by default
  hapfreq::Settings settings;
  EXPECT_EQ(settings.missing, hapfreq::MissingAlleles::Drop);
  EXPECT_EQ(reportOf(hapfreq::estimate(kept, settings)), dropped);
  settings.missing = hapfreq::MissingAlleles::Use;
  EXPECT_EQ(reportOf(hapfreq::estimate(kept, settings)), used);

  hapfreq::ReadOptions dropAtReading;
  dropAtReading.missing = hapfreq::MissingAlleles::Drop;
  const hapfreq::Genotypes droppedAtReading = hapfreq::Genotypes::read(kSnp, dropAtReading);
  EXPECT_EQ(reportOf(hapfreq::estimate(droppedAtReading, hapfreq::Settings{})), dropped);
  EXPECT_THROW(hapfreq::estimate(droppedAtReading, settings), hapfreq::UsageError);
}

// ---------------------------------------------------------------------------
// Errors: their classes, exit statuses and messages.

template <typename E>
std::string messageOf(const std::function<void()>& call, hapfreq::ExitStatus status) {
  try {
    call();
  } catch (const E& e) {
    EXPECT_EQ(e.exitStatus(), status);
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another exception: " << e.what();
    return {};
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

// Settings::set("too-many-missing", "leave-out"): an individual whose
// missing alleles allow more phasings than the estimation holds is left out
// (used() false, counted, one warning), and the result is that of the
// subset without it, pair for pair; by default it is refused.
TEST(MissingAlleles, TooManyMissingLeftOutIsTheEstimateOfTheOthers) {
  // Ten loci of 30 alleles; individual 4 (from 1) lacks both alleles at six
  // loci: 16^6 x 2^4 assignments at the first grouping.
  constexpr int kLoci = 10;
  constexpr int kIndividuals = 12;
  std::vector<int> alleles;
  for (int i = 1; i <= kIndividuals; ++i) {
    for (int l = 1; l <= kLoci; ++l) {
      const bool missing = i == 4 && l <= 6;
      alleles.push_back(missing ? 0 : (i * 7 + l * 13) % 30 + 1);
      alleles.push_back(missing ? 0 : (l <= 6 ? i * 11 + l * 5 : i * 7 + l * 13) % 30 + 1);
    }
  }
  hapfreq::GenotypeMatrix m;
  m.alleles = alleles;
  m.individuals = kIndividuals;
  m.loci = kLoci;
  m.alleleCounts.assign(kLoci, 30);
  const hapfreq::Genotypes g = hapfreq::Genotypes::fromMatrix(m);
  for (const char* order : {"input", "frequency"}) {
    SCOPED_TRACE(order);
    hapfreq::Settings s;
    s.set("missing", "use");
    s.set("allele-order", order);
    EXPECT_THROW(hapfreq::estimate(g, s), hapfreq::CapacityError);
    s.set("too-many-missing", "leave-out");
    EXPECT_EQ(s.tooManyMissing, hapfreq::TooManyMissing::LeaveOut);
    const hapfreq::Result r = hapfreq::estimate(g, s);
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < kIndividuals; ++i) {
      if (i != 3) others.push_back(i);
    }
    const hapfreq::Result alone = hapfreq::estimate(g.subset(others), s);
    EXPECT_FALSE(r.used(3));
    EXPECT_EQ(r.statistics().leftOutTooManyMissing, 1);
    EXPECT_EQ(r.statistics().used, kIndividuals - 1);
    EXPECT_EQ(alone.statistics().leftOutTooManyMissing, 0);
    ASSERT_EQ(r.warnings().size(), 1u);
    EXPECT_NE(r.warnings()[0].find("the first: individual 4 has so many missing alleles at loci 1-10"),
              std::string::npos) << r.warnings()[0];
    EXPECT_EQ(r.logLikelihood(), alone.logLikelihood());
    ASSERT_EQ(r.haplotypeCount(), alone.haplotypeCount());
    for (std::size_t h = 0; h < r.haplotypeCount(); ++h) {
      EXPECT_EQ(r.alleles(h), alone.alleles(h));
      EXPECT_EQ(r.frequency(h), alone.frequency(h));
    }
    EXPECT_TRUE(r.pairs(3).empty());
    for (std::size_t k = 0; k < others.size(); ++k) {
      const std::vector<hapfreq::HaplotypePair> mine = r.pairs(others[k]);
      const std::vector<hapfreq::HaplotypePair> theirs = alone.pairs(k);
      ASSERT_EQ(mine.size(), theirs.size()) << others[k];
      for (std::size_t p = 0; p < mine.size(); ++p) {
        EXPECT_EQ(mine[p].first, theirs[p].first);
        EXPECT_EQ(mine[p].second, theirs[p].second);
        EXPECT_EQ(mine[p].share, theirs[p].share);
      }
    }
  }
}

TEST(Errors, FilesAndMemoryFailAsTheProgramDoes) {
  const Scratch scratch;
  // Line 5 holds an allele 3 of a biallelic locus.
  const std::string bad = scratch.write("bad.geno", "2\n2 2\n2\n1 2 1 1\n1 3 2 2\n").string();
  const std::string malformed = messageOf<hapfreq::InputError>([&] { hapfreq::Genotypes::read(bad); },
                                                               hapfreq::kExitMalformed);
  EXPECT_EQ(malformed.rfind(bad + ":5: ", 0), 0u) << malformed;
  const Outcome program = scratch.run({bad, "-"});
  EXPECT_EQ(program.status, hapfreq::kExitMalformed);
  EXPECT_EQ(malformed, programMessage(program));

  const std::string absent = scratch.path("absent.geno").string();
  const std::string missing = messageOf<hapfreq::FileError>([&] { hapfreq::Genotypes::read(absent); },
                                                            hapfreq::kExitFile);
  EXPECT_NE(missing.find(absent), std::string::npos) << missing;
  const Outcome noFile = scratch.run({absent, "-"});
  EXPECT_EQ(noFile.status, hapfreq::kExitFile);
  EXPECT_EQ(missing, programMessage(noFile));

  hapfreq::ReadOptions tinyReading;
  tinyReading.maxMemory = 1000;
  messageOf<hapfreq::CapacityError>([&] { hapfreq::Genotypes::read(kSnp, tinyReading); }, hapfreq::kExitCapacity);
  hapfreq::Settings tiny;
  tiny.maxMemory = 1000;
  const std::string capacity = messageOf<hapfreq::CapacityError>(
      [&] { hapfreq::estimate(hapfreq::Genotypes::read(kSnp), tiny); }, hapfreq::kExitCapacity);
  EXPECT_NE(capacity.find("1000 bytes"), std::string::npos) << capacity;
}

// The smallest budget (to 64 bytes) within which `run` succeeds.
std::uint64_t smallestBudget(const std::function<void(std::uint64_t)>& run) {
  std::uint64_t fails = 16u << 20;  // the fixed allowance alone never fits
  std::uint64_t fits = 512u << 20;
  while (fits - fails > 64) {
    const std::uint64_t mid = fails + (fits - fails) / 2;
    try {
      run(mid);
      fits = mid;
    } catch (const hapfreq::CapacityError&) {
      fails = mid;
    }
  }
  return fits;
}

TEST(MemoryBudget, LeavingOutThePartlyTypedCountsTheGenotypesReadBesideTheirCopy) {
  // 60 complete individuals heterozygous at every one of 12 loci, whose
  // final EM over all their phasings is the largest stage, and 4000
  // distinct partly typed ones: estimating without the partly typed makes
  // a small copy beside the large genotypes read, and both are held while
  // the final EM runs.
  constexpr int kLoci = 12;
  std::vector<int> alleles;
  const auto add = [&](const std::vector<int>& individual) { alleles.insert(alleles.end(), individual.begin(), individual.end()); };
  for (int i = 0; i < 60; ++i) {
    std::vector<int> row;
    for (int l = 0; l < kLoci; ++l) {
      const bool flipped = ((i * 7 + l * 3) % 5) < 2;
      row.insert(row.end(), {flipped ? 2 : 1, flipped ? 1 : 2});
    }
    add(row);
  }
  std::vector<int> complete = alleles;
  for (int i = 0; i < 4000; ++i) {
    std::vector<int> row(2 * kLoci, 0);
    // Each a distinct class: its index in binary over the first loci.
    for (int l = 0; l < kLoci; ++l) row[2 * static_cast<std::size_t>(l)] = 1 + ((i >> l) & 1);
    add(row);
  }
  const auto genotypesOf = [&](const std::vector<int>& cells) {
    hapfreq::GenotypeMatrix m;
    m.alleles = cells;
    m.individuals = static_cast<int>(cells.size() / (2 * kLoci));
    m.loci = kLoci;
    m.alleleCounts.assign(kLoci, 2);
    return hapfreq::Genotypes::fromMatrix(m);
  };
  const hapfreq::Genotypes all = genotypesOf(alleles);
  const hapfreq::Genotypes onlyComplete = genotypesOf(complete);
  ASSERT_EQ(all.classCount(), onlyComplete.classCount() + 4000);
  const auto needs = [](const hapfreq::Genotypes& g) {
    return smallestBudget([&](std::uint64_t budget) {
      hapfreq::Settings s;
      s.maxMemory = budget;
      s.maxIterations = 2;
      s.finalEm = true;
      s.finalMaxIterations = 1;
      hapfreq::estimate(g, s);
    });
  };
  // The same estimate, beside 4000 more classes of 12 allele pairs each
  // (at least their alleles, 96 bytes a class) that the run holds.
  EXPECT_GE(needs(all), needs(onlyComplete) + 4000u * 96u);
}

TEST(Errors, AMatrixAlleleOutOfRangeNamesTheIndividualAndLocus) {
  const std::vector<int> alleles = {1, 2, 1, 1,  //
                                    2, 2, 3, 1};  // individual 2, locus 2: allele 3 of 2
  hapfreq::GenotypeMatrix m;
  m.alleles = alleles;
  m.individuals = 2;
  m.loci = 2;
  m.alleleCounts = {2, 2};
  const std::string message =
      messageOf<hapfreq::InputError>([&] { hapfreq::Genotypes::fromMatrix(m); }, hapfreq::kExitMalformed);
  EXPECT_NE(message.find("individual 2"), std::string::npos) << message;
  EXPECT_NE(message.find("locus 2"), std::string::npos) << message;
  const std::vector<int> negative = {1, 2, 1, 1, 2, 2, -1, 1};
  m.alleles = negative;
  messageOf<hapfreq::InputError>([&] { hapfreq::Genotypes::fromMatrix(m); }, hapfreq::kExitMalformed);
  m.alleles = alleles;
  m.alleleCounts = {2, 3};
  EXPECT_NO_THROW(hapfreq::Genotypes::fromMatrix(m));
}

// ---------------------------------------------------------------------------
// Callbacks: on the caller's thread, and a way to stop.

// snp.geno twice over, each copy with a missing first allele: more than
// half left out (a warning), four segments for the workers.
hapfreq::Genotypes doubledWithMissing(const GenoFile& file) {
  std::vector<int> alleles = file.alleles;
  const std::size_t row = static_cast<std::size_t>(file.loci) * 2;
  for (int i = 0; i < file.individuals; ++i) {
    const auto begin = file.alleles.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(i));
    alleles.insert(alleles.end(), begin, begin + static_cast<std::ptrdiff_t>(row));
    alleles[alleles.size() - row] = 0;
  }
  hapfreq::GenotypeMatrix m = file.matrix();
  m.alleles = alleles;
  m.individuals = 2 * file.individuals;
  return hapfreq::Genotypes::fromMatrix(m);
}

TEST(Callbacks, AreCalledOnTheCallingThreadOnly) {
  const GenoFile file = parseGeno(kSnp);
  const hapfreq::Genotypes genotypes = doubledWithMissing(file);
  const std::thread::id caller = std::this_thread::get_id();
  int progress = 0;
  int warnings = 0;
  int polls = 0;
  int elsewhere = 0;
  hapfreq::Callbacks callbacks;
  callbacks.progress = [&](const std::string&) {
    ++progress;
    if (std::this_thread::get_id() != caller) ++elsewhere;
  };
  callbacks.warning = [&](const std::string& w) {
    ++warnings;
    if (std::this_thread::get_id() != caller) ++elsewhere;
    EXPECT_NE(w.find("are left out"), std::string::npos) << w;
  };
  callbacks.cancelled = [&] {
    ++polls;
    if (std::this_thread::get_id() != caller) ++elsewhere;
    return false;
  };
  hapfreq::Settings settings;
  settings.threads = 4;
  const hapfreq::Result r = hapfreq::estimate(genotypes, settings, callbacks);
  EXPECT_GE(r.statistics().segments, 2);
  EXPECT_GT(progress, r.statistics().segments);
  EXPECT_EQ(warnings, 1);
  EXPECT_GT(polls, 0);
  const hapfreq::Bootstrap b = r.bootstrap(4, {}, callbacks);
  EXPECT_EQ(b.replicates(), 4);
  EXPECT_EQ(elsewhere, 0);
  // The copies are left out: the estimate is that of the file alone.
  const hapfreq::Result alone = hapfreq::estimate(hapfreq::Genotypes::fromMatrix(file.matrix()));
  ASSERT_EQ(r.haplotypeCount(), alone.haplotypeCount());
  for (std::size_t h = 0; h < r.haplotypeCount(); ++h) EXPECT_EQ(r.frequency(h), alone.frequency(h));
}

TEST(Callbacks, CancellationStopsTheEstimateAndIsPolledEveryUpdate) {
  const hapfreq::Genotypes genotypes = hapfreq::Genotypes::read(kSnp);
  // With a final EM too, whose updates run through another loop.
  hapfreq::Settings withFinal;
  withFinal.finalEm = true;
  withFinal.starts = 2;
  for (const hapfreq::Settings& settings : {hapfreq::Settings{}, withFinal}) {
    SCOPED_TRACE(settings.finalEm ? "final EM" : "default");
    const hapfreq::Result plain = hapfreq::estimate(genotypes, settings);
    long polls = 0;
    hapfreq::Callbacks counting;
    counting.cancelled = [&] {
      ++polls;
      return false;
    };
    const hapfreq::Result counted = hapfreq::estimate(genotypes, settings, counting);
    EXPECT_EQ(reportOf(counted), reportOf(plain));
    EXPECT_GT(plain.statistics().emIterations, 0);
    EXPECT_EQ(plain.statistics().finalIterations > 0, settings.finalEm);
    // emIterations counts every EM update, the final EM's three per
    // iteration included.
    EXPECT_GE(polls, plain.statistics().emIterations);
  }

  for (const int threads : {1, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    hapfreq::Settings settings;
    settings.threads = threads;
    long calls = 0;
    hapfreq::Callbacks stopping;
    stopping.cancelled = [&] { return ++calls > 5; };
    try {
      hapfreq::estimate(genotypes, settings, stopping);
      ADD_FAILURE() << "not cancelled after " << calls << " polls";
    } catch (const hapfreq::Cancelled& e) {
      EXPECT_EQ(e.exitStatus(), hapfreq::kExitCancelled);
      EXPECT_EQ(calls, 6);
    }
  }
  const hapfreq::Result r = hapfreq::estimate(genotypes);
  long calls = 0;
  hapfreq::Callbacks stopping;
  stopping.cancelled = [&] { return ++calls > 5; };
  EXPECT_THROW(r.bootstrap(20, {}, stopping), hapfreq::Cancelled);
}

TEST(Callbacks, AnExceptionFromACallbackPropagates) {
  struct Interrupt : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  const hapfreq::Genotypes genotypes = hapfreq::Genotypes::read(kSnp);
  hapfreq::Settings settings;
  settings.threads = 4;
  // The workers stop too, each with a Cancelled of its own that races the
  // callback's exception to the caller: many rounds, so that a Cancelled
  // that can win does.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int progress = 0;
    hapfreq::Callbacks throwingProgress;
    throwingProgress.progress = [&](const std::string&) {
      if (++progress == 3) throw Interrupt("interrupt in progress");
    };
    EXPECT_THROW(hapfreq::estimate(genotypes, settings, throwingProgress), Interrupt);
    int polls = 0;
    hapfreq::Callbacks throwingPoll;
    throwingPoll.cancelled = [&]() -> bool {
      if (++polls == 10) throw Interrupt("interrupt in poll");
      return false;
    };
    EXPECT_THROW(hapfreq::estimate(genotypes, settings, throwingPoll), Interrupt);
    EXPECT_EQ(polls, 10);
    // A bootstrap of replicates on the workers may poll only a few times
    // before it is done: the first poll throws.
    const hapfreq::Result r = hapfreq::estimate(genotypes, settings);
    hapfreq::Callbacks throwingFirstPoll;
    throwingFirstPoll.cancelled = []() -> bool { throw Interrupt("interrupt in poll"); };
    EXPECT_THROW(r.bootstrap(8, {}, throwingFirstPoll), Interrupt);
  }
}

// ---------------------------------------------------------------------------
// Bootstrap and linkage against the program's tables.

TEST(Bootstrap, IntervalsAndLinkageAreThoseOfTheProgramsTables) {
  const Scratch scratch;
  const std::string haplotypes = scratch.path("h.tsv").string();
  const std::string ld = scratch.path("ld.tsv").string();
  scratch.report(kSnp, {"--bootstrap", "20", "--haplotypes", haplotypes, "--ld", ld});
  const auto hapRows = parseTable(slurp(haplotypes));
  const auto ldRows = parseTable(slurp(ld));

  const hapfreq::Result r = hapfreq::estimate(hapfreq::Genotypes::read(kSnp));
  const hapfreq::Bootstrap b = r.bootstrap(20);
  EXPECT_EQ(b.replicates(), 20);
  ASSERT_TRUE(b.hasHaplotypeIntervals());
  ASSERT_EQ(hapRows.size(), r.haplotypeCount());
  for (std::size_t h = 0; h < r.haplotypeCount(); ++h) {
    const hapfreq::Interval ci = b.frequencyInterval(h);
    EXPECT_EQ(ci.low, std::stod(hapRows[h].at("ci_low"))) << "haplotype " << h;
    EXPECT_EQ(ci.high, std::stod(hapRows[h].at("ci_high"))) << "haplotype " << h;
    EXPECT_LE(ci.low, ci.high) << "haplotype " << h;
    EXPECT_EQ(b.support(h), std::stod(hapRows[h].at("bootstrap_support"))) << "haplotype " << h;
    EXPECT_GE(b.support(h), 0.0);
    EXPECT_LE(b.support(h), 1.0);
  }

  const int loci = r.genotypes().loci();
  const std::vector<hapfreq::LocusPairLinkage> linkage = r.linkage();
  const auto intervals = b.linkageIntervals();
  ASSERT_TRUE(b.hasLinkageIntervals());
  const auto pairs = static_cast<std::size_t>(loci * (loci - 1) / 2);
  ASSERT_EQ(linkage.size(), pairs);
  ASSERT_EQ(intervals.size(), pairs);
  ASSERT_EQ(ldRows.size(), pairs);
  for (std::size_t k = 0; k < pairs; ++k) {
    const auto& row = ldRows[k];
    EXPECT_EQ(r.genotypes().locusNames().at(static_cast<std::size_t>(linkage[k].first)), row.at("locus1"));
    EXPECT_EQ(r.genotypes().locusNames().at(static_cast<std::size_t>(linkage[k].second)), row.at("locus2"));
    EXPECT_EQ(linkage[k].dPrime, std::stod(row.at("d_prime"))) << "pair " << k;
    EXPECT_EQ(linkage[k].r2, std::stod(row.at("r2"))) << "pair " << k;
    EXPECT_EQ(intervals[k].first.low, std::stod(row.at("d_prime_low"))) << "pair " << k;
    EXPECT_EQ(intervals[k].first.high, std::stod(row.at("d_prime_high"))) << "pair " << k;
    EXPECT_EQ(intervals[k].second.low, std::stod(row.at("r2_low"))) << "pair " << k;
    EXPECT_EQ(intervals[k].second.high, std::stod(row.at("r2_high"))) << "pair " << k;
  }

  // Only what was asked for is kept.
  const hapfreq::Bootstrap linkageOnly = r.bootstrap(5, hapfreq::BootstrapParts{false, true});
  EXPECT_FALSE(linkageOnly.hasHaplotypeIntervals());
  EXPECT_EQ(linkageOnly.linkageIntervals().size(), pairs);
  const hapfreq::Bootstrap haplotypesOnly = r.bootstrap(5, hapfreq::BootstrapParts{true, false});
  EXPECT_FALSE(haplotypesOnly.hasLinkageIntervals());
  EXPECT_TRUE(haplotypesOnly.linkageIntervals().empty());
  EXPECT_THROW(r.bootstrap(0), hapfreq::UsageError);
}

}  // namespace

// ---------------------------------------------------------------------------
// HLA typings through the library: read as GL lines (the format told from
// the first line), their names and ids kept, an allele list estimated.

TEST(Typings, GlLinesAreReadAndEstimatedByName) {
  const Scratch scratch;
  const std::string gl = scratch.path("t.gl").string();
  {
    std::ofstream out(gl);
    out << "P1%A*01:01+A*01:01^B*08:01+B*08:01\n"
           "P2%A*02:01+A*02:01^B*44:02+B*44:02\n"
           "P3%A*01:01/A*01:02+A*02:01^B*08:01+B*44:02\n";
  }
  hapfreq::ReadOptions options;
  EXPECT_EQ(hapfreq::inputFormatOf(gl, options), hapfreq::InputFormat::Gl);
  const hapfreq::Genotypes genotypes = hapfreq::Genotypes::read(gl, options);
  EXPECT_EQ(genotypes.format(), hapfreq::InputFormat::Gl);
  EXPECT_EQ(genotypes.sampleIds(), (std::vector<std::string>{"P1", "P2", "P3"}));
  EXPECT_EQ(genotypes.locusNames(), (std::vector<std::string>{"A", "B"}));
  hapfreq::Settings settings;
  settings.missing = hapfreq::MissingAlleles::Use;
  const hapfreq::Result r = hapfreq::estimate(genotypes, settings);
  // P1 and P2 are homozygous: A*01:01~B*08:01 and A*02:01~B*44:02 carry
  // two chromosomes each, and P3's list is explained by them alone (A*01:02
  // occurs nowhere else), so the two share the six chromosomes equally.
  std::map<std::vector<std::string>, double> byName;
  for (std::size_t h = 0; h < r.haplotypeCount(); ++h) byName[r.alleleLabels(h)] = r.frequency(h);
  // The EM stops at its tolerance, short of the limit.
  EXPECT_NEAR(byName[(std::vector<std::string>{"A*01:01", "B*08:01"})], 0.5, 1e-3);
  EXPECT_NEAR(byName[(std::vector<std::string>{"A*02:01", "B*44:02"})], 0.5, 1e-3);
  ASSERT_FALSE(r.pairs(2).empty());
  EXPECT_NEAR(r.pairs(2).front().share, 1.0, 1e-3);
}
