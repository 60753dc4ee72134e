// The program end to end: reports, messages and exit statuses.
#include <gtest/gtest.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/text_files.hpp"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

using hapfreq::test_files::slurp;

// Low linkage: every individual heterozygous at most loci, so ligated phase
// lists grow as products.
std::string lowLinkageInput(int loci, int individuals) {
  std::string text = std::to_string(loci) + "\n";
  for (int l = 0; l < loci; ++l) text += (l ? " 2" : "2");
  text += "\n" + std::to_string(individuals) + "\n";
  unsigned state = 12345;
  for (int i = 0; i < individuals; ++i) {
    for (int l = 0; l < loci; ++l) {
      state = state * 1103515245u + 12345u;
      const bool het = (state >> 16) % 10 < 8;
      text += het ? "1 2" : ((state >> 20) % 2 ? "1 1" : "2 2");
      text += l + 1 < loci ? " " : "\n";
    }
  }
  return text;
}

bool havePython() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// Python's XML parser (expat) takes the SVG, and every table reads as UTF-8:
// an oracle independent of the writers.
bool wellFormedForPython(const fs::path& svg, const std::vector<fs::path>& tables) {
  std::string command =
      "python3 -c \"import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1]); "
      "[open(f, encoding='utf-8').read() for f in sys.argv[2:]]\" '" + svg.string() + "'";
  for (const fs::path& t : tables) command += " '" + t.string() + "'";
  return std::system(command.c_str()) == 0;
}

// The next of a fixed stream of pseudo-random numbers below `range`.
unsigned nextDraw(unsigned& state, unsigned range) {
  state = state * 1103515245u + 12345u;
  return (state >> 16) % range;
}

// A PLINK .ped of many samples over a few SNPs (alleles A and G drawn at
// random), with its .map.
std::pair<std::string, std::string> manySamplesPed(int samples, int variants) {
  std::string map;
  for (int v = 0; v < variants; ++v) map += "1 v" + std::to_string(v) + " 0 " + std::to_string(v + 1) + "\n";
  std::string ped;
  unsigned state = 12345;
  for (int i = 0; i < samples; ++i) {
    ped += "F" + std::to_string(i) + " I" + std::to_string(i) + " 0 0 1 -9";
    for (int a = 0; a < 2 * variants; ++a) ped += nextDraw(state, 2) ? " G" : " A";
    ped += "\n";
  }
  return {ped, map};
}

// Strong linkage: every chromosome one of `founders` random haplotypes over
// `loci` SNPs (alleles 0 and 1), each individual a random pair of them, so
// that the estimate keeps few haplotypes and few genotype classes however
// many loci there are.
struct FounderSample {
  std::vector<std::vector<int>> haplotypes;          // [founder][locus]
  std::vector<std::pair<unsigned, unsigned>> pairs;  // the founders of each individual
};

FounderSample founderSample(int loci, int individuals, int founders, unsigned seed) {
  FounderSample sample;
  sample.haplotypes.assign(static_cast<std::size_t>(founders), std::vector<int>(static_cast<std::size_t>(loci)));
  for (auto& h : sample.haplotypes) {
    for (int& a : h) a = static_cast<int>(nextDraw(seed, 2));
  }
  for (int i = 0; i < individuals; ++i) {
    const unsigned a = nextDraw(seed, static_cast<unsigned>(founders));
    sample.pairs.emplace_back(a, nextDraw(seed, static_cast<unsigned>(founders)));
  }
  return sample;
}

// Such a sample in the genotype format (alleles 1 and 2).
std::string linkedInput(int loci, int individuals, int founders) {
  const FounderSample sample = founderSample(loci, individuals, founders, 777);
  std::string text = std::to_string(loci) + "\n";
  for (int l = 0; l < loci; ++l) text += (l ? " 2" : "2");
  text += "\n" + std::to_string(individuals) + "\n";
  for (const auto& [a, b] : sample.pairs) {
    for (std::size_t l = 0; l < static_cast<std::size_t>(loci); ++l) {
      text += static_cast<char>('1' + sample.haplotypes[a][l]);
      text += ' ';
      text += static_cast<char>('1' + sample.haplotypes[b][l]);
      text += l + 1 < static_cast<std::size_t>(loci) ? ' ' : '\n';
    }
  }
  return text;
}

#ifdef HAPFREQ_HAVE_HTSLIB
// Such a sample as a VCF of phased calls.
std::string foundersVcf(int samples, int sites, int founders) {
  const FounderSample sample = founderSample(sites, samples, founders, 12345);
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (int i = 0; i < samples; ++i) text += "\tS" + std::to_string(i);
  for (std::size_t s = 0; s < static_cast<std::size_t>(sites); ++s) {
    text += "\n1\t" + std::to_string(s + 1) + "\t.\tA\tG\t.\t.\t.\tGT";
    for (const auto& [a, b] : sample.pairs) {
      text += '\t';
      text += static_cast<char>('0' + sample.haplotypes[a][s]);
      text += '|';
      text += static_cast<char>('0' + sample.haplotypes[b][s]);
    }
  }
  return text + "\n";
}
#endif

// Strong linkage over many loci, without drawing: every individual a pair
// of four fixed founder haplotypes.
std::string foundersInput(int loci, int individuals) {
  std::string text = std::to_string(loci) + "\n";
  for (int l = 0; l < loci; ++l) text += (l ? " 2" : "2");
  text += "\n" + std::to_string(individuals) + "\n";
  const auto founder = [](int k, int l) { return 1 + (l * (k + 1) / (7 + k)) % 2; };
  for (int i = 0; i < individuals; ++i) {
    for (int l = 0; l < loci; ++l) {
      text += std::to_string(founder(i % 4, l)) + " " + std::to_string(founder(i / 4 % 4, l));
      text += l + 1 < loci ? " " : "\n";
    }
  }
  return text;
}

#if defined(HAPFREQ_HAVE_HTSLIB) && !defined(HAPFREQ_SANITIZED)
// A VCF of unphased SNPs drawn at random for every sample: nearly every
// sample a genotype class of its own, held at 8 bytes a call once read
// from the 4 bytes a call of its text. (Only the plain build measures the
// peaks it is for.)
std::string randomVcf(int samples, int sites) {
  unsigned state = 4321;
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
  for (int i = 0; i < samples; ++i) text += "\tS" + std::to_string(i);
  const char* const calls[] = {"0/0", "0/1", "1/0", "1/1"};
  for (int s = 0; s < sites; ++s) {
    text += "\n1\t" + std::to_string(s + 1) + "\t.\tA\tG\t.\t.\t.\tGT";
    for (int i = 0; i < samples; ++i) {
      text += '\t';
      text += calls[nextDraw(state, 4)];
    }
  }
  return text + "\n";
}
#endif

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("hapfreq_cli_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  fs::path write(const std::string& name, const std::string& text) const {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Runs the program with `input` (a file) as its standard input when given;
  // `redirect` (shell redirections) comes after those of the captured
  // streams and overrides them.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "/dev/null",
              const std::string& redirect = "") const {
    std::string command = std::string("'") + HAPFREQ_BINARY + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " <'" + input + "' >'" + (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "' " +
               redirect;
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "stdout"), slurp(dir_ / "stderr")};
  }

  // Runs the program as a child of its own, its standard error captured,
  // and returns its exit status, that error and the peak of its resident
  // memory as the kernel counted it (so a refused run is measured too).
  struct Measured {
    int status;
    std::string err;
    std::uint64_t peakKb;
  };
  Measured runMeasured(const std::vector<std::string>& args) const {
    const std::string errPath = (dir_ / "stderr").string();
    std::vector<std::string> words{HAPFREQ_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      const int none = ::open("/dev/null", O_RDWR);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (none < 0 || err < 0 || ::dup2(none, 0) < 0 || ::dup2(none, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
      ::execv(HAPFREQ_BINARY, argv.data());
      ::_exit(127);
    }
    int raw = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &raw, 0, &usage) != child) return {-1, "could not run the program", 0};
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(errPath), static_cast<std::uint64_t>(usage.ru_maxrss)};
  }

  // Files in the directory other than the captured streams.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "stdout" && n != "stderr") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// The alleles of a genotype text (no 0 alleles, a line per individual, the
// locus count alone on the first line) written with text after their
// digits: how many, and the first one's line and token. Tokens are split at
// blanks and tabs, a line holds two alleles per locus, and the header's
// three lines are not alleles.
std::pair<int, std::pair<int, std::string>> allelesWithTextAfterDigits(const std::string& text) {
  int count = 0;
  std::pair<int, std::string> first{0, ""};
  std::istringstream lines(text);
  std::string line;
  int loci = 0;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (number == 1) loci = std::stoi(line);
    if (number <= 3) continue;
    for (char& c : line) {
      if (c == '\t' || c == '\r') c = ' ';
    }
    std::istringstream tokens(line);
    int read = 0;
    for (std::string token; read < 2 * loci && tokens >> token; ++read) {
      const std::size_t digits = token.find_first_not_of("0123456789", token[0] == '+' || token[0] == '-' ? 1 : 0);
      if (digits == std::string::npos || digits == 0 || (digits == 1 && !std::isdigit(static_cast<unsigned char>(token[0])))) continue;
      if (count++ == 0) first = {number, token};
    }
  }
  return {count, first};
}

TEST_F(Cli, GoldenReports) {
  int cases = 0;
  for (const auto& e : fs::directory_iterator(HAPFREQ_GOLDEN_DIR)) {
    if (e.path().extension() != ".geno") continue;
    ++cases;
    fs::path expected = e.path();
    expected.replace_extension(".report");
    const fs::path out = dir_ / (e.path().stem().string() + ".out");
    const Outcome o = run({e.path().string(), out.string()});
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    // Only the input where everyone misses an allele warns (a run that
    // leaves most individuals out says so), and the one whose alleles carry
    // stray text after their digits (counted here by a scan of its own).
    const bool everyoneOut = e.path().filename() == "all_missing.geno";
    const bool messy = e.path().filename() == "messy_text.geno";
    std::string warning = everyoneOut ? "hapfreq: warning: 10 of 10 individuals have a missing allele and are left out "
                                        "(--missing drop); the report lists no haplotype; --missing use keeps them, each "
                                        "missing allele standing for any allele of its locus\n"
                                      : "";
    if (messy) {
      const auto [count, first] = allelesWithTextAfterDigits(slurp(e.path()));
      ASSERT_GT(count, 1);
      warning = "hapfreq: warning: " + e.path().string() + " line " + std::to_string(first.first) + ": " +
                std::to_string(count) + " alleles have text after the digits, which is ignored (the first, '" +
                first.second + "', is read as " + std::to_string(std::stoi(first.second)) +
                "); if they are HLA allele names, read the file with --format gl or --format hla-table\n";
    }
    EXPECT_EQ(o.err, warning);
    EXPECT_TRUE(slurp(out) == slurp(expected)) << "report differs";
  }
  EXPECT_EQ(cases, 9);
}

// The report is the same for every thread count, on every ligation path
// and on an input large enough for EMs to run on several threads.
TEST_F(Cli, ThreadsGiveIdenticalReports) {
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(HAPFREQ_GOLDEN_DIR)) {
    if (e.path().extension() == ".geno") inputs.push_back(e.path());
  }
  inputs.push_back(write("low.geno", lowLinkageInput(30, 400)));
  for (const fs::path& in : inputs) {
    SCOPED_TRACE(in.filename().string());
    ASSERT_EQ(run({"--threads", "1", in.string(), (dir_ / "one").string()}).status, 0);
    for (const char* threads : {"2", "3", "8", "0"}) {
      const Outcome o = run({"--threads", threads, in.string(), (dir_ / "many").string()});
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(slurp(dir_ / "many") == slurp(dir_ / "one")) << threads << " threads";
    }
  }
}

// With --allele-order frequency the estimate does not depend on how the
// input numbers its alleles: the same individuals with every locus's
// alleles renumbered give the same table, in the renumbered alleles.
TEST_F(Cli, FrequencyOrderMakesTheEstimateIndependentOfTheCoding) {
  const std::vector<int> nAllele{9, 7, 6};
  std::mt19937 rng(5);
  // Allele a of a locus is drawn with weight 0.6^a; draws are made again
  // until every occurring allele of a locus has a count of its own, so that
  // the frequency order is the same for both codings.
  const auto draw = [&rng](int n) {
    std::vector<double> w;
    for (int a = 1; a <= n; ++a) w.push_back(std::pow(0.6, a));
    return std::discrete_distribution<int>(w.begin(), w.end())(rng) + 1;
  };
  const auto countsDiffer = [&](const std::vector<std::vector<int>>& people) {
    for (std::size_t l = 0; l < nAllele.size(); ++l) {
      std::map<int, int> count;
      for (const auto& p : people) ++count[p[2 * l]], ++count[p[2 * l + 1]];
      std::set<int> distinct;
      for (const auto& [a, n] : count) distinct.insert(n);
      if (distinct.size() != count.size()) return false;
    }
    return true;
  };
  std::vector<std::vector<int>> people;
  for (int attempt = 0; attempt < 1000 && (people.empty() || !countsDiffer(people)); ++attempt) {
    people.assign(120, {});
    for (auto& p : people) {
      for (const int n : nAllele) p.insert(p.end(), {draw(n), draw(n)});
    }
  }
  ASSERT_TRUE(countsDiffer(people));
  // A renumbering per locus: allele a becomes code[l][a - 1].
  std::vector<std::vector<int>> code;
  for (const int n : nAllele) {
    std::vector<int> c(static_cast<std::size_t>(n));
    std::iota(c.begin(), c.end(), 1);
    std::shuffle(c.begin(), c.end(), rng);
    code.push_back(c);
  }
  const auto text = [&](bool renumbered) {
    std::string t = "3\n9 7 6\n120\n";
    for (const auto& p : people) {
      for (std::size_t i = 0; i < p.size(); ++i) {
        const int a = renumbered ? code[i / 2][static_cast<std::size_t>(p[i]) - 1] : p[i];
        t += std::to_string(a) + (i + 1 < p.size() ? " " : "\n");
      }
    }
    return t;
  };
  const fs::path plain = write("plain.geno", text(false));
  const fs::path renumbered = write("renumbered.geno", text(true));
  for (const auto& [in, table] : {std::pair{plain, "plain.tsv"}, {renumbered, "renumbered.tsv"}}) {
    const Outcome o = run({"--allele-order", "frequency", "--haplotypes", (dir_ / table).string(), in.string(),
                           (dir_ / "report").string()});
    ASSERT_EQ(o.status, 0) << o.err;
  }
  // The plain table with its alleles renumbered is the renumbered table.
  std::istringstream rows(slurp(dir_ / "plain.tsv"));
  std::string expected;
  std::string line;
  std::getline(rows, line);
  expected += line + "\n";
  while (std::getline(rows, line)) {
    std::vector<std::string> field;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) field.push_back(cell);
    for (std::size_t l = 0; l < nAllele.size(); ++l) {
      std::string& allele = field[3 + l];
      allele = std::to_string(code[l][static_cast<std::size_t>(std::stoi(allele)) - 1]);
    }
    for (std::size_t i = 0; i < field.size(); ++i) expected += field[i] + (i + 1 < field.size() ? "\t" : "\n");
  }
  EXPECT_EQ(slurp(dir_ / "renumbered.tsv"), expected);
  // And the coding matters without it: grouping merges consecutive numbers.
  ASSERT_EQ(run({"--haplotypes", (dir_ / "p.tsv").string(), plain.string(), (dir_ / "r1").string()}).status, 0);
  ASSERT_EQ(run({"--haplotypes", (dir_ / "q.tsv").string(), renumbered.string(), (dir_ / "r2").string()}).status, 0);
  EXPECT_NE(slurp(dir_ / "q.tsv"), expected);
}

// The final EM gives the same report and tables for every thread count,
// on many-allele loci, on low-linkage SNPs with many heterozygous loci, and
// on a final EM large enough (67,000 pairs) to run its updates on several
// threads.
TEST_F(Cli, FinalEmIsTheSameForEveryThreadCount) {
  const std::vector<fs::path> inputs{std::string(HAPFREQ_GOLDEN_DIR) + "/many_alleles_pairwise.geno",
                                     write("low.geno", lowLinkageInput(24, 400)),
                                     write("wide.geno", lowLinkageInput(10, 3000))};
  for (const fs::path& in : inputs) {
    SCOPED_TRACE(in.filename().string());
    std::string first;
    for (const char* threads : {"1", "3", "8"}) {
      const fs::path table = dir_ / (std::string("h") + threads + ".tsv");
      const Outcome o = run({"--best", "--starts", "4", "--threads", threads, "--haplotypes", table.string(),
                             "--summary", (dir_ / "s.json").string(), in.string(), (dir_ / "out").string()});
      ASSERT_EQ(o.status, 0) << o.err;
      const std::string both = slurp(dir_ / "out") + slurp(table);
      if (first.empty()) first = both;
      EXPECT_TRUE(both == first) << threads << " threads";
    }
    const std::string summary = slurp(dir_ / "s.json");
    EXPECT_NE(summary.find("\"final_em\": {\"starts\": 4, \"best_start\": "), std::string::npos) << summary;
  }
}

// --best's automatic starts on a small sample run in rounds until a round
// no longer raises the likelihood: how many run, which wins and every
// output are the same on 1, 4 and 15 threads, and the search settles well
// before the 800 starts allowed.
TEST_F(Cli, SettledStartsAreTheSameForEveryThreadCount) {
  const std::string in = std::string(HAPFREQ_GOLDEN_DIR) + "/many_alleles_one_segment.geno";
  std::string first;
  std::string firstFinal;
  for (const char* threads : {"1", "4", "15"}) {
    const fs::path table = dir_ / (std::string("h") + threads + ".tsv");
    const fs::path summary = dir_ / (std::string("s") + threads + ".json");
    const Outcome o = run({"--best", "--threads", threads, "--haplotypes", table.string(), "--pairs",
                           (dir_ / "p.tsv").string(), "--summary", summary.string(), in, (dir_ / "out").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string all = slurp(dir_ / "out") + slurp(table) + slurp(dir_ / "p.tsv");
    const std::string s = slurp(summary);
    const std::size_t at = s.find("\"final_em\": {");
    ASSERT_NE(at, std::string::npos) << s;
    const std::string final = s.substr(at, s.find('}', at) - at);
    if (first.empty()) {
      first = all;
      firstFinal = final;
    }
    EXPECT_TRUE(all == first) << threads << " threads";
    EXPECT_EQ(final, firstFinal) << threads << " threads";
  }
  const std::size_t run = firstFinal.find("\"starts_run\": ");
  ASSERT_NE(run, std::string::npos) << firstFinal;
  const int startsRun = std::stoi(firstFinal.substr(run + 14));
  EXPECT_NE(firstFinal.find("\"starts\": 800,"), std::string::npos) << firstFinal;
  EXPECT_GT(startsRun, 1);
  EXPECT_LT(startsRun, 800) << firstFinal;
}

// --best fills in what is not given explicitly, wherever it stands, and the
// summary records every setting used and both log-likelihoods.
TEST_F(Cli, BestAndItsSettings) {
  const std::string in = std::string(HAPFREQ_GOLDEN_DIR) + "/many_alleles_one_segment.geno";
  const std::string summary = (dir_ / "s.json").string();
  ASSERT_EQ(run({"--summary", summary, "--best", in, (dir_ / "a").string()}).status, 0);
  std::string s = slurp(summary);
  for (const char* setting : {"\"allele-order\": \"frequency\"", "\"final-em\": \"on\"", "\"starts\": \"auto\"",
                              "\"seed\": \"1\"", "\"min-freq\": \"0.00001\"", "\"prune-loss\": \"1.920729410347\""}) {
    EXPECT_NE(s.find(setting), std::string::npos) << setting;
  }
  EXPECT_NE(s.find("\"log_likelihood_after_ligation\": -"), std::string::npos);
  EXPECT_NE(s.find("\"final_em\": {\"starts\": 800,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"log_likelihood_before_pruning\": -"), std::string::npos) << s;
  ASSERT_EQ(run({"--allele-order", "input", "--best", "--starts", "3", "--summary", summary, in, (dir_ / "b").string()}).status, 0);
  s = slurp(summary);
  EXPECT_NE(s.find("\"allele-order\": \"input\""), std::string::npos);
  EXPECT_NE(s.find("\"final_em\": {\"starts\": 3,"), std::string::npos);
  // Without the final EM the default report is untouched.
  ASSERT_EQ(run({"--summary", summary, in, (dir_ / "c").string()}).status, 0);
  EXPECT_EQ(slurp(dir_ / "c"), slurp(std::string(HAPFREQ_GOLDEN_DIR) + "/many_alleles_one_segment.report"));
  EXPECT_NE(slurp(summary).find("\"final_em\": null"), std::string::npos);
}

// A final EM over the memory budget stops the run with status 4 before it
// is built, and no report is written. Here the ligation fits in 40 MB with
// what the run holds, and the final EM's full phasings do not.
TEST_F(Cli, FinalEmOverTheBudget) {
  const fs::path in = write("low.geno", lowLinkageInput(12, 2000));
  const Outcome o = run({"--final-em", "--max-memory", "40M", in.string(), (dir_ / "out").string()});
  EXPECT_EQ(o.status, 4);
  EXPECT_NE(o.err.find("hapfreq: error: the final EM needs about"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("besides the"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_EQ(run({"--final-em", "--max-memory", "64M", in.string(), (dir_ / "out").string()}).status, 0);
}

// "-" reads standard input and writes the report to standard output;
// gzip and BGZF (gzip members one after another) are read by content.
TEST_F(Cli, StandardStreamsAndCompressedInput) {
  const std::string golden = std::string(HAPFREQ_GOLDEN_DIR) + "/small_snp.geno";
  const std::string expected = slurp(std::string(HAPFREQ_GOLDEN_DIR) + "/small_snp.report");
  const std::string text = slurp(golden);
  const fs::path first = write("first.part", text.substr(0, text.size() / 2));
  const fs::path second = write("second.part", text.substr(text.size() / 2));
  ASSERT_EQ(std::system(("gzip -c '" + golden + "' > '" + (dir_ / "one.gz").string() + "'").c_str()), 0);
  ASSERT_EQ(std::system(("gzip -c '" + first.string() + "' > '" + (dir_ / "members.txt").string() + "' && gzip -c '" +
                         second.string() + "' >> '" + (dir_ / "members.txt").string() + "'").c_str()),
            0);
  for (const char* name : {"one.gz", "members.txt"}) {
    SCOPED_TRACE(name);
    const Outcome o = run({(dir_ / name).string(), (dir_ / "out").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(slurp(dir_ / "out") == expected);
  }
  // Standard input, compressed or not, and the report on standard output.
  for (const std::string& in : {golden, (dir_ / "one.gz").string()}) {
    const Outcome o = run({"--geno-out", (dir_ / "copy.geno").string(), "-", "-"}, in);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out == expected);
    EXPECT_TRUE(slurp(dir_ / "copy.geno") == text);
  }
  // Only the report goes to standard output; a failed run writes none of it.
  const Outcome table = run({"--haplotypes", "-", golden, (dir_ / "out2").string()});
  EXPECT_EQ(table.status, 2);
  EXPECT_NE(table.err.find("only the report (OUTPUT) can go to standard output, not --haplotypes"), std::string::npos);
  const Outcome bad = run({"-", "-"}, write("bad.geno", "2\n2 2\n2\n1 1 1 1\n").string());
  EXPECT_EQ(bad.status, 3);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("standard input:4: the file ends after 1 of 2 genotype lines"), std::string::npos) << bad.err;
  EXPECT_NE(run({"--format", "ped", "-", "out"}).err.find("PLINK input cannot come from standard input"),
            std::string::npos);
}

// With --missing use, partly typed individuals take part and get their
// pairs; one with nothing typed stays "Missing data!"; the default is the
// report without them.
TEST_F(Cli, MissingAllelesUsed) {
  const fs::path in = write("in.geno", "2\n2 2\n5\n1 1 1 1\n1 2 0 1\n1 1 1 1\n1 2 1 2\n0 0 0 0\n");
  const std::string summary = (dir_ / "s.json").string();
  const Outcome dropped = run({"--summary", summary, in.string(), (dir_ / "drop").string()});
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_NE(slurp(dir_ / "drop").find("Individual ID:#2\nMissing data!\n"), std::string::npos);
  EXPECT_NE(slurp(summary).find("\"individuals\": {\"total\": 5, \"complete\": 3, \"used\": 3, \"excluded\": 2}"),
            std::string::npos);
  const Outcome used = run({"--missing", "use", "--summary", summary, "--pairs", (dir_ / "p.tsv").string(),
                            in.string(), (dir_ / "use").string()});
  ASSERT_EQ(used.status, 0) << used.err;
  const std::string report = slurp(dir_ / "use");
  EXPECT_EQ(report.find("Individual ID:#2\nMissing data!"), std::string::npos) << report;
  EXPECT_NE(report.find("Individual ID:#2\n#1\t"), std::string::npos) << report;
  EXPECT_NE(report.find("Individual ID:#5\nMissing data!\n"), std::string::npos) << report;
  EXPECT_NE(slurp(summary).find("\"individuals\": {\"total\": 5, \"complete\": 3, \"used\": 4, \"excluded\": 1}"),
            std::string::npos) << slurp(summary);
  EXPECT_NE(slurp(dir_ / "p.tsv").find("\n2\tlisted\t1\t"), std::string::npos);
  EXPECT_NE(slurp(dir_ / "p.tsv").find("\n5\tmissing\t"), std::string::npos);
}

// The likelihood of partly typed genotypes, maximised on its own: a class's
// probability is the sum of f(x)·f(y) over the ordered haplotype pairs (x on
// one chromosome, y on the other) whose loci each fit the typed alleles in
// one orientation or the other (0: any allele). Written over ordered pairs,
// it holds no weights of its own to get wrong.
class PartlyTypedLikelihood {
 public:
  PartlyTypedLikelihood(const std::vector<int>& nAllele, const std::map<std::vector<int>, int>& classes)
      : nAllele_(nAllele) {
    for (const int n : nAllele) space_ *= n;
    for (const auto& [genotype, count] : classes) {
      std::vector<double> allowed(space_ * space_, 0.0);
      for (std::size_t x = 0; x < space_; ++x) {
        for (std::size_t y = 0; y < space_; ++y) allowed[x * space_ + y] = fits(genotype, x, y) ? 1.0 : 0.0;
      }
      allowed_.push_back(std::move(allowed));
      count_.push_back(count);
    }
  }

  std::size_t space() const { return space_; }

  // The posterior share of the unordered pair {x, y} in class c: the
  // probability of its orientations that fit, over the class's.
  double share(std::size_t c, std::size_t x, std::size_t y, const std::vector<double>& f) const {
    double p = allowed_[c][x * space_ + y] * f[x] * f[y];
    if (x != y) p += allowed_[c][y * space_ + x] * f[y] * f[x];
    return p / probability(c, f);
  }

  double operator()(const std::vector<double>& f) const {
    double total = 0.0;
    for (std::size_t c = 0; c < count_.size(); ++c) total += count_[c] * std::log(probability(c, f));
    return total;
  }

  // The maximum over the simplex: the best point of a grid, then Newton's
  // method under the constraint that the frequencies sum to 1.
  std::vector<double> maximum(int gridSteps) const {
    std::vector<double> best;
    double bestValue = -HUGE_VAL;
    std::vector<int> units(space_, 0);
    const std::function<void(std::size_t, int)> grid = [&](std::size_t k, int left) {
      if (k + 1 == space_) {
        units[k] = left;
        std::vector<double> f(space_);
        for (std::size_t i = 0; i < space_; ++i) f[i] = static_cast<double>(units[i]) / gridSteps;
        const double v = (*this)(f);
        if (v > bestValue) {
          bestValue = v;
          best = f;
        }
        return;
      }
      for (int u = 0; u <= left; ++u) {
        units[k] = u;
        grid(k + 1, left - u);
      }
    };
    grid(0, gridSteps);
    for (int iteration = 0; iteration < 100; ++iteration) {
      const std::vector<double> step = newtonStep(best);
      double size = 0.0;
      for (std::size_t i = 0; i < space_; ++i) {
        best[i] += step[i];
        size = std::max(size, std::fabs(step[i]));
      }
      if (size < 1e-15) break;
    }
    return best;
  }

 private:
  bool fits(const std::vector<int>& genotype, std::size_t x, std::size_t y) const {
    for (std::size_t l = nAllele_.size(); l-- > 0;) {
      const int a = genotype[2 * l];
      const int b = genotype[2 * l + 1];
      const int ax = static_cast<int>(x % nAllele_[l]) + 1;
      const int ay = static_cast<int>(y % nAllele_[l]) + 1;
      x /= nAllele_[l];
      y /= nAllele_[l];
      const bool straight = (a == 0 || a == ax) && (b == 0 || b == ay);
      const bool crossed = (a == 0 || a == ay) && (b == 0 || b == ax);
      if (!straight && !crossed) return false;
    }
    return true;
  }

  double probability(std::size_t c, const std::vector<double>& f) const {
    double p = 0.0;
    for (std::size_t x = 0; x < space_; ++x) {
      for (std::size_t y = 0; y < space_; ++y) p += allowed_[c][x * space_ + y] * f[x] * f[y];
    }
    return p;
  }

  // The step to the stationary point of the quadratic model of the
  // likelihood on the plane sum(f) = 1 (gradient g, Hessian H, multiplier).
  std::vector<double> newtonStep(const std::vector<double>& f) const {
    const std::size_t n = space_;
    std::vector<std::vector<double>> m(n + 1, std::vector<double>(n + 2, 0.0));
    for (std::size_t c = 0; c < count_.size(); ++c) {
      const double p = probability(c, f);
      std::vector<double> af(n, 0.0);  // (A + A^T) f
      for (std::size_t x = 0; x < n; ++x) {
        for (std::size_t y = 0; y < n; ++y) af[x] += (allowed_[c][x * n + y] + allowed_[c][y * n + x]) * f[y];
      }
      for (std::size_t x = 0; x < n; ++x) {
        m[x][n + 1] -= count_[c] * af[x] / p;
        for (std::size_t y = 0; y < n; ++y) {
          m[x][y] += count_[c] * ((allowed_[c][x * n + y] + allowed_[c][y * n + x]) / p - af[x] * af[y] / (p * p));
        }
      }
    }
    for (std::size_t x = 0; x < n; ++x) m[x][n] = m[n][x] = 1.0;
    double sum = 0.0;
    for (const double v : f) sum += v;
    m[n][n + 1] = 1.0 - sum;
    // Gaussian elimination with partial pivoting.
    for (std::size_t k = 0; k <= n; ++k) {
      std::size_t pivot = k;
      for (std::size_t r = k + 1; r <= n; ++r) {
        if (std::fabs(m[r][k]) > std::fabs(m[pivot][k])) pivot = r;
      }
      std::swap(m[k], m[pivot]);
      for (std::size_t r = 0; r <= n; ++r) {
        if (r == k) continue;
        const double factor = m[r][k] / m[k][k];
        for (std::size_t j = k; j <= n + 1; ++j) m[r][j] -= factor * m[k][j];
      }
    }
    std::vector<double> step(n);
    for (std::size_t x = 0; x < n; ++x) step[x] = m[x][n + 1] / m[x][x];
    return step;
  }

  std::vector<int> nAllele_;
  std::size_t space_ = 1;
  std::vector<std::vector<double>> allowed_;
  std::vector<int> count_;
};

// The estimate with partly typed individuals is the maximum of their
// likelihood, on the default path and with the final EM, and the reported
// log-likelihood and each listed pair's share are that likelihood's at the
// reported frequencies: on the
// worked example (one SNP, 10 x 1 1, 20 x 1 2, 30 x 2 2, 40 x 1 0, whose
// maximum is at f1 = 0.4597) and on random samples of one or two loci of two
// or three alleles, each allele missing with probability 0.3.
TEST_F(Cli, MissingAllelesEstimateIsTheMaximumOfTheirLikelihood) {
  struct Case {
    std::vector<int> nAllele;
    int individuals;  // 0: the worked example
    unsigned seed;
  };
  const std::vector<Case> cases{{{2}, 0, 0},        {{2}, 150, 1},       {{3}, 200, 2},
                                {{2, 2}, 200, 3},   {{2, 2}, 300, 4},    {{3, 2}, 300, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE("case " + std::to_string(k.seed));
    const std::size_t loci = k.nAllele.size();
    std::size_t space = 1;
    for (const int n : k.nAllele) space *= static_cast<std::size_t>(n);
    // Individuals as allele lists (two per locus), and their classes.
    std::vector<std::vector<int>> individuals;
    if (k.individuals == 0) {
      for (const auto& [line, count] : std::vector<std::pair<std::vector<int>, int>>{
               {{1, 1}, 10}, {{1, 2}, 20}, {{2, 2}, 30}, {{1, 0}, 40}}) {
        for (int i = 0; i < count; ++i) individuals.push_back(line);
      }
    } else {
      // Haplotypes drawn with frequencies from 1 to 2 in proportion, so that
      // every haplotype is common and the maximum lies inside the simplex.
      std::mt19937 rng(k.seed);
      std::vector<double> weight(space);
      for (double& w : weight) w = std::uniform_real_distribution<double>(1.0, 2.0)(rng);
      std::discrete_distribution<std::size_t> haplotype(weight.begin(), weight.end());
      std::bernoulli_distribution missing(0.3);
      for (int i = 0; i < k.individuals; ++i) {
        std::size_t x = haplotype(rng);
        std::size_t y = haplotype(rng);
        std::vector<int> line(2 * loci);
        for (std::size_t l = loci; l-- > 0;) {
          line[2 * l] = missing(rng) ? 0 : static_cast<int>(x % k.nAllele[l]) + 1;
          line[2 * l + 1] = missing(rng) ? 0 : static_cast<int>(y % k.nAllele[l]) + 1;
          x /= k.nAllele[l];
          y /= k.nAllele[l];
        }
        // Nothing typed is left out of any estimate: draw such a one anew.
        if (std::all_of(line.begin(), line.end(), [](int a) { return a == 0; })) {
          --i;
          continue;
        }
        individuals.push_back(line);
      }
    }
    std::string text = std::to_string(loci) + "\n";
    for (std::size_t l = 0; l < loci; ++l) text += std::to_string(k.nAllele[l]) + (l + 1 < loci ? " " : "\n");
    text += std::to_string(individuals.size()) + "\n";
    std::map<std::vector<int>, int> classes;
    for (const std::vector<int>& line : individuals) {
      ++classes[line];
      for (std::size_t j = 0; j < line.size(); ++j) text += std::to_string(line[j]) + (j + 1 < line.size() ? " " : "\n");
    }
    const fs::path in = write("in.geno", text);
    const PartlyTypedLikelihood likelihood(k.nAllele, classes);
    const std::vector<double> optimum = likelihood.maximum(space <= 4 ? 40 : 16);
    for (const double f : optimum) ASSERT_GT(f, 1e-3) << "the maximum lies on the simplex's edge";
    if (k.individuals == 0) {
      EXPECT_NEAR(optimum[0], 0.4597, 5e-5);
    }

    for (const std::vector<std::string>& path :
         {std::vector<std::string>{}, std::vector<std::string>{"--final-em", "--final-tol", "1e-14", "--final-max-iter",
                                                               "100000"}}) {
      SCOPED_TRACE(path.empty() ? "default" : "final EM");
      std::vector<std::string> args{"--missing", "use", "--max-iter", "100000", "--tol", "1e-13", "--min-freq", "1e-12",
                                    "--min-share", "0", "--haplotypes", (dir_ / "h.tsv").string(), "--summary",
                                    (dir_ / "s.json").string(), "--pairs", (dir_ / "p.tsv").string()};
      args.insert(args.end(), path.begin(), path.end());
      args.insert(args.end(), {in.string(), (dir_ / "out").string()});
      const Outcome o = run(args);
      ASSERT_EQ(o.status, 0) << o.err;
      // The table: row, frequency, expected count, then one allele a locus.
      std::vector<double> estimate(space, 0.0);
      std::vector<std::size_t> haplotypeOfRow{0};  // rows from 1
      std::istringstream table(slurp(dir_ / "h.tsv"));
      std::string line;
      std::getline(table, line);
      while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string row, frequency, count;
        fields >> row >> frequency >> count;
        std::size_t x = 0;
        for (std::size_t l = 0; l < loci; ++l) {
          int allele = 0;
          fields >> allele;
          x = x * static_cast<std::size_t>(k.nAllele[l]) + static_cast<std::size_t>(allele - 1);
        }
        estimate[x] = std::stod(frequency);
        haplotypeOfRow.push_back(x);
      }
      for (std::size_t x = 0; x < space; ++x) EXPECT_NEAR(estimate[x], optimum[x], 1e-6) << "haplotype " << x;
      const std::string summary = slurp(dir_ / "s.json");
      const std::string key = "\"log_likelihood\": ";
      const std::size_t at = summary.find(key);
      ASSERT_NE(at, std::string::npos) << summary;
      const double reported = std::stod(summary.substr(at + key.size()));
      EXPECT_NEAR(reported, likelihood(estimate), 1e-9 * std::fabs(reported));
      EXPECT_NEAR(reported, likelihood(optimum), 1e-6);
      // Each individual's pairs: individual, status, pair, rows, share.
      std::vector<std::size_t> classOf;
      for (const std::vector<int>& person : individuals) {
        classOf.push_back(static_cast<std::size_t>(std::distance(classes.begin(), classes.find(person))));
      }
      std::istringstream pairs(slurp(dir_ / "p.tsv"));
      std::getline(pairs, line);
      int listed = 0;
      while (std::getline(pairs, line)) {
        std::istringstream fields(line);
        std::size_t person = 0, first = 0, second = 0;
        std::string status, number, share;
        fields >> person >> status >> number >> first >> second >> share;
        ASSERT_EQ(status, "listed") << line;
        EXPECT_NEAR(std::stod(share),
                    likelihood.share(classOf[person - 1], haplotypeOfRow[first], haplotypeOfRow[second], estimate),
                    1e-12) << line;
        ++listed;
      }
      EXPECT_GE(listed, static_cast<int>(individuals.size()));
    }
  }
}

// Partly typed individuals on every path, with the final EM, give the same
// report for every thread count.
TEST_F(Cli, MissingAllelesAreTheSameForEveryThreadCount) {
  for (const std::string name : {"many_alleles.geno", "snp.geno"}) {
    SCOPED_TRACE(name);
    const std::string in = std::string(HAPFREQ_EXAMPLES_DIR) + "/" + name;
    std::string first;
    for (const char* threads : {"1", "4"}) {
      const Outcome o = run({"--missing", "use", "--best", "--starts", "3", "--threads", threads, in,
                             (dir_ / "out").string()});
      ASSERT_EQ(o.status, 0) << o.err;
      if (first.empty()) first = slurp(dir_ / "out");
      EXPECT_TRUE(slurp(dir_ / "out") == first) << threads;
    }
    EXPECT_EQ(first.find("Missing data!"), std::string::npos);
  }
}

// A genotype whose missing alleles would make too many phasings in one
// segment is refused, naming an individual with it and the loci.
TEST_F(Cli, TooManyMissingAllelesInOneSegment) {
  // Ten loci of 30 alleles, both alleles missing at six and heterozygous at
  // four: 16^6 x 2^4 assignments already at the first grouping (four groups
  // a locus).
  std::string text = "10\n30 30 30 30 30 30 30 30 30 30\n2\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n";
  text += "0 0 0 0 0 0 0 0 0 0 0 0 1 2 3 4 5 6 7 8\n";
  const Outcome o = run({"--missing", "use", write("in.geno", text).string(), (dir_ / "out").string()});
  EXPECT_EQ(o.status, 4);
  EXPECT_NE(o.err.find("individual 2 has so many missing alleles at loci 1-10 that its 268435456 phasings there pass 4194304"),
            std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// The blocks of a report's individuals ("Individual ID:#k" and what
// follows, without that line), in order.
std::vector<std::string> individualBlocks(const std::string& report) {
  std::vector<std::string> blocks;
  const std::string mark = "Individual ID:#";
  std::size_t at = report.find(mark);
  while (at != std::string::npos) {
    const std::size_t body = report.find('\n', at) + 1;
    const std::size_t next = report.find(mark, body);
    blocks.push_back(report.substr(body, next == std::string::npos ? std::string::npos : next - body));
    at = next;
  }
  return blocks;
}

// With --too-many-missing leave-out such a genotype's individuals are left
// out instead: reported as Missing data!, counted, warned of once, and the
// estimate is that of a file without them, to the last digit.
TEST_F(Cli, TooManyMissingAllelesLeftOut) {
  // Ten loci of 30 alleles; individuals 2 and 5 lack both alleles at six
  // loci (16^6 x 2^4 assignments at the first grouping), the others are
  // complete (homozygous at loci 7-10, to keep their phasings few).
  const int loci = 10;
  const std::vector<int> leftOut{2, 5};
  const int individuals = 9;
  std::string header = std::to_string(loci) + "\n";
  for (int l = 0; l < loci; ++l) header += (l ? " 30" : "30");
  std::string all = header + "\n" + std::to_string(individuals) + "\n";
  std::string kept = header + "\n" + std::to_string(individuals - 2) + "\n";
  for (int i = 1; i <= individuals; ++i) {
    const bool out = std::find(leftOut.begin(), leftOut.end(), i) != leftOut.end();
    std::string line;
    for (int l = 1; l <= loci; ++l) {
      const bool missing = out && l <= 6;
      line += (l > 1 ? " " : "") + (missing ? std::string("0 0")
                                            : std::to_string((i * 7 + l * 13) % 30 + 1) + " " +
                                                  std::to_string((l <= 6 ? i * 11 + l * 5 : i * 7 + l * 13) % 30 + 1));
    }
    all += line + "\n";
    if (!out) kept += line + "\n";
  }
  const fs::path withThem = write("all.geno", all);
  const fs::path without = write("kept.geno", kept);
  const std::vector<std::vector<std::string>> settings{{}, {"--best", "--starts", "3"}, {"--threads", "3"}};
  for (const std::vector<std::string>& extra : settings) {
    SCOPED_TRACE(extra.empty() ? std::string("default") : extra.front());
    const auto runOn = [&](const fs::path& in, const std::string& name, std::vector<std::string> options) {
      options.insert(options.end(), extra.begin(), extra.end());
      options.insert(options.end(), {"--missing", "use", "--haplotypes", (dir_ / (name + ".h.tsv")).string(),
                                     "--pairs", (dir_ / (name + ".p.tsv")).string(), "--summary",
                                     (dir_ / (name + ".json")).string(), in.string(), (dir_ / name).string()});
      return run(options);
    };
    const Outcome left = runOn(withThem, "left", {"--too-many-missing", "leave-out"});
    ASSERT_EQ(left.status, 0) << left.err;
    const Outcome alone = runOn(without, "alone", {});
    ASSERT_EQ(alone.status, 0) << alone.err;
    // One warning, naming the first individual left out and why.
    EXPECT_EQ(left.err, "hapfreq: warning: 2 individuals with too many alleles missing together to phase are left "
                        "out of the estimation (--too-many-missing leave-out), as a sample without them would be "
                        "estimated; the first: individual 2 has so many missing alleles at loci 1-10 that its "
                        "268435456 phasings there pass 4194304 (at most 2^22, and what --max-memory holds)\n");
    EXPECT_EQ(slurp(dir_ / "left.h.tsv"), slurp(dir_ / "alone.h.tsv"));
    const std::string report = slurp(dir_ / "left");
    const std::string reportAlone = slurp(dir_ / "alone");
    EXPECT_EQ(report.substr(0, report.find("Individual ID:#")),
              reportAlone.substr(0, reportAlone.find("Individual ID:#")));
    const std::vector<std::string> blocks = individualBlocks(report);
    const std::vector<std::string> blocksAlone = individualBlocks(reportAlone);
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(individuals));
    ASSERT_EQ(blocksAlone.size(), static_cast<std::size_t>(individuals - 2));
    // The pairs table names individuals by number: each row of the run
    // without them, renumbered, is a row of this one.
    std::istringstream pairsAlone(slurp(dir_ / "alone.p.tsv"));
    std::map<std::string, std::string> renumbered;
    std::size_t k = 0;
    for (int i = 1; i <= individuals; ++i) {
      if (std::find(leftOut.begin(), leftOut.end(), i) != leftOut.end()) {
        EXPECT_EQ(blocks[static_cast<std::size_t>(i - 1)], "Missing data!\n") << i;
        continue;
      }
      EXPECT_EQ(blocks[static_cast<std::size_t>(i - 1)], blocksAlone[k]) << i;
      renumbered[std::to_string(++k)] = std::to_string(i);
    }
    std::string expectedPairs;
    std::string line;
    std::getline(pairsAlone, line);
    expectedPairs += line + "\n";
    std::map<int, std::string> rowsOf;
    while (std::getline(pairsAlone, line)) {
      const std::string who = renumbered.at(line.substr(0, line.find('\t')));
      rowsOf[std::stoi(who)] += who + line.substr(line.find('\t')) + "\n";
    }
    for (const int i : leftOut) rowsOf[i] = std::to_string(i) + "\tmissing\tNA\tNA\tNA\tNA\n";
    for (const auto& [i, rows] : rowsOf) expectedPairs += rows;
    EXPECT_EQ(slurp(dir_ / "left.p.tsv"), expectedPairs);
    const std::string summary = slurp(dir_ / "left.json");
    EXPECT_NE(summary.find("\"individuals\": {\"total\": 9, \"complete\": 7, \"used\": 7, \"excluded\": 2, "
                           "\"left_out_too_many_missing\": 2}"),
              std::string::npos) << summary;
    EXPECT_NE(summary.find("\"too-many-missing\": \"leave-out\""), std::string::npos) << summary;
    EXPECT_EQ(slurp(dir_ / "alone.json").find("too-many-missing"), std::string::npos);
  }
  // Refusing stays the default; the option takes its two values only.
  EXPECT_EQ(run({"--missing", "use", withThem.string(), (dir_ / "out").string()}).status, 4);
  const Outcome bad = run({"--too-many-missing", "skip", withThem.string(), (dir_ / "out").string()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--too-many-missing needs refuse or leave-out, not 'skip'"), std::string::npos) << bad.err;
}

TEST_F(Cli, ReportWithMissingIndividuals) {
  const fs::path in = write("in.geno", "2\n2 2\n4\n1 1 1 1\n1 2 0 1\n1 1 1 1\n1 2 1 2\n");
  const Outcome o = run({in.string(), (dir_ / "out.txt").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(dir_ / "out.txt"),
            "Haplotypes:\n"
            "1\t1 1 \t0.833333\n"
            "2\t2 2 \t0.166667\n"
            "---------------------------------\n"
            "Individuals Haplotypes:\n"
            "Individual ID:#1\n#1\t1,1\t1.000000\n1 1 \n1 1 \n"
            "Individual ID:#2\nMissing data!\n"
            "Individual ID:#3\n#1\t1,1\t1.000000\n1 1 \n1 1 \n"
            "Individual ID:#4\n#1\t1,2\t1.000000\n1 1 \n2 2 \n");
  EXPECT_EQ(leftovers(), (std::vector<std::string>{"in.geno", "out.txt"}));
}

#ifdef HAPFREQ_STATIC_PROGRAM
// The program is linked fully static: its program headers name no dynamic
// loader (PT_INTERP) and hold no dynamic section, so a start maps no shared
// library and resolves no symbol.
TEST(StaticProgram, LoadsNoSharedLibrary) {
  std::ifstream in(HAPFREQ_BINARY, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  ASSERT_TRUE(in);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(header.e_ident), SELFMAG), std::string(ELFMAG, SELFMAG));
  ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
  ASSERT_GT(header.e_phnum, 0);
  std::vector<std::uint32_t> kinds;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + std::uint64_t{header.e_phentsize} * i));
    in.read(reinterpret_cast<char*>(&segment), sizeof segment);
    ASSERT_TRUE(in);
    kinds.push_back(segment.p_type);
  }
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), PT_LOAD) > 0, true);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), PT_INTERP), 0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), PT_DYNAMIC), 0);
}
#endif

TEST_F(Cli, UsageHelpAndVersion) {
  const Outcome none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("hapfreq: error:", 0), 0u);
  EXPECT_NE(none.err.find("usage: hapfreq [OPTIONS] INPUT OUTPUT"), std::string::npos);
  EXPECT_EQ(run({"only-input"}).status, 2);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  for (const char* flag : {"-h", "--help"}) {
    const Outcome help = run({flag});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: hapfreq [OPTIONS] INPUT OUTPUT"), std::string::npos);
    EXPECT_NE(help.out.find("--max-iter N"), std::string::npos);
    EXPECT_NE(help.out.find("[default: 20]"), std::string::npos);
    EXPECT_NE(help.out.find("[default: 0.00001]"), std::string::npos);
    EXPECT_EQ(help.err, "");
  }
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("hapfreq ", 0), 0u);
  EXPECT_NE(version.out.find("commit "), std::string::npos);
}

// Options may stand before, between or after the paths; other arguments
// after the paths are ignored with a warning naming them.
// The manual page documents every option --help lists.
TEST_F(Cli, ManualPageHasEveryOption) {
  const Outcome help = run({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::string manual = slurp(HAPFREQ_MAN_PAGE);
  int options = 0;
  for (std::size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
    std::size_t end = at + 2;
    while (end < help.out.size() && (std::islower(static_cast<unsigned char>(help.out[end])) || help.out[end] == '-')) ++end;
    const std::string name = help.out.substr(at + 2, end - at - 2);
    if (name.empty()) continue;
    ++options;
    EXPECT_NE(manual.find("\\-\\-" + name), std::string::npos) << "--" << name << " is missing from the manual page";
  }
  EXPECT_GT(options, 20);
}

TEST_F(Cli, OptionsAnywhere) {
  const std::string in = std::string(HAPFREQ_GOLDEN_DIR) + "/small_snp.geno";
  const std::string expected = slurp(std::string(HAPFREQ_GOLDEN_DIR) + "/small_snp.report");
  const std::vector<std::vector<std::string>> orders{
      {"--haplotypes", "h.tsv", in, "out"}, {in, "--haplotypes", "h.tsv", "out"}, {in, "out", "--haplotypes", "h.tsv"}};
  for (const auto& order : orders) {
    std::vector<std::string> args;
    for (const std::string& a : order) args.push_back(a == "h.tsv" || a == "out" ? (dir_ / a).string() : a);
    fs::remove(dir_ / "h.tsv");
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(fs::exists(dir_ / "h.tsv"));
    EXPECT_TRUE(slurp(dir_ / "out") == expected);
  }
  const Outcome extra = run({in, (dir_ / "out").string(), "more", "-", "--", "--threads"});
  EXPECT_EQ(extra.status, 0) << extra.err;
  EXPECT_EQ(extra.err, "hapfreq: warning: ignoring the arguments after the input and output paths: 'more' '-' '--threads'\n");
}

TEST_F(Cli, OptionErrors) {
  const fs::path in = write("in.geno", "1\n2\n1\n1 2\n");
  const std::string out = (dir_ / "out").string();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--frobnicate", in.string(), out}, "unknown option '--frobnicate'"},
      {{"--max-iter", "0", in.string(), out}, "--max-iter needs a whole number of at least 1, not '0'"},
      {{"--tol=abc", in.string(), out}, "--tol needs a number"},
      {{"--min-share", "1.5", in.string(), out}, "--min-share needs a number"},
      {{"--format", "bam", in.string(), out}, "--format needs geno, vcf, ped, gl or hla-table, not 'bam'"},
      {{"--progress=yes", in.string(), out}, "--progress takes no value"},
      {{"--allele-order", "count", in.string(), out}, "--allele-order needs input or frequency, not 'count'"},
      {{"--starts", "0", in.string(), out}, "--starts needs a whole number of at least 1, not '0'"},
      {{"--seed", "-3", in.string(), out}, "--seed needs a whole number from 0, not '-3'"},
      {{"--final-tol", "2", in.string(), out}, "--final-tol needs a number from 0 and below 1, not '2'"},
      {{"--best=yes", in.string(), out}, "--best takes no value"},
      {{in.string(), out, "--max-iter"}, "--max-iter needs a value (N)"},  // options may follow the paths
      {{in.string(), in.string()}, "is the input file"},
      {{"--pairs", out, in.string(), out}, "name one file for two outputs"},
      {{"--region", "chr1:1-2", in.string(), out}, "--region works on VCF and BCF input only"},
      {{"--region", "1:300-100", in.string(), out}, "--region '1:300-100' ends before it starts"},
      {{"--region", "chr1:", in.string(), out}, "is not a region"},
      {{"--min-freq", "1e-320", in.string(), out}, ""},  // below the normal range, still a number
      {{"--threads", "100000", in.string(), out}, ""},   // capped at the cores
      // Blanks around a number are as malformed as any other stray character.
      {{"--seed", " 5", in.string(), out}, "--seed needs a whole number from 0, not ' 5'"},
      {{"--seed", " -3", in.string(), out}, "--seed needs a whole number from 0, not ' -3'"},
      {{"--seed", "5 ", in.string(), out}, "--seed needs a whole number from 0, not '5 '"},
      {{"--max-iter", " 5", in.string(), out}, "--max-iter needs a whole number of at least 1, not ' 5'"},
      {{"--starts", "\t3", in.string(), out}, "--starts needs a whole number of at least 1, not '\t3'"},
      {{"--final-max-iter", "\n5", in.string(), out}, "--final-max-iter needs a whole number of at least 1"},
      {{"--bootstrap", " 2", in.string(), out}, "--bootstrap needs a whole number of at least 1, not ' 2'"},
      {{"--threads", " 2", in.string(), out}, "--threads needs a whole number of at least 1, not ' 2'"},
      {{"--tol", " 0.1", in.string(), out}, "--tol needs a number from 0 and below 1, not ' 0.1'"},
      {{"--final-tol", " 0.1", in.string(), out}, "--final-tol needs a number from 0 and below 1, not ' 0.1'"},
      {{"--min-freq", " 0.1", in.string(), out}, "--min-freq needs a number from 0 and below 1, not ' 0.1'"},
      {{"--min-share", "0.1 ", in.string(), out}, "--min-share needs a number from 0 and below 1, not '0.1 '"},
      {{"--max-memory", " 4G", in.string(), out}, "--max-memory needs a size such as 500M or 4G, not ' 4G'"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args.front());
    const Outcome o = run(args);
    if (message.empty()) {
      EXPECT_EQ(o.status, 0) << o.err;
      continue;
    }
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
  }
  EXPECT_EQ(slurp(in), "1\n2\n1\n1 2\n");

  // "--" ends the options, so a path may begin with a dash.
  write("-in.geno", "1\n2\n1\n1 2\n");
  const std::string command = "cd '" + dir_.string() + "' && '" + HAPFREQ_BINARY + "' -- -in.geno -out";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(fs::exists(dir_ / "-out"));
}

TEST_F(Cli, ConvergenceControls) {
  const std::string golden = std::string(HAPFREQ_GOLDEN_DIR) + "/small_snp.geno";
  const Outcome defaults = run({"--max-iter", "20", "--tol", "0.0001", "--min-freq", "0.00001", "--min-share",
                                "0.1", golden, (dir_ / "a").string()});
  ASSERT_EQ(defaults.status, 0) << defaults.err;
  EXPECT_TRUE(slurp(dir_ / "a") == slurp(std::string(HAPFREQ_GOLDEN_DIR) + "/small_snp.report"));
  ASSERT_EQ(run({"--max-iter", "1", golden, (dir_ / "b").string()}).status, 0);
  EXPECT_NE(slurp(dir_ / "a"), slurp(dir_ / "b"));
  ASSERT_EQ(run({"--min-share", "0.5", golden, (dir_ / "c").string()}).status, 0);
  EXPECT_LT(slurp(dir_ / "c").size(), slurp(dir_ / "a").size());
}

// Progress: each stage with the time since the start and its sizes, and
// how far the longer stages are; nothing without --progress.
TEST_F(Cli, ProgressLines) {
  const std::string golden = std::string(HAPFREQ_GOLDEN_DIR) + "/pairwise_odd_blocks.geno";
  const Outcome o = run({"--progress", "--final-em", "--starts", "2", golden, (dir_ / "out").string()});
  ASSERT_EQ(o.status, 0);
  // "hapfreq: [    0.01 s] ..."
  const auto stamped = [](const std::string& line) {
    const std::size_t close = line.find(" s] ");
    if (line.rfind("hapfreq: [", 0) != 0 || close == std::string::npos) return false;
    const std::string number = line.substr(10, close - 10);
    const std::size_t dot = number.find('.');
    return dot != std::string::npos && number.size() - dot == 3 &&
           number.find_first_not_of(" 0123456789.") == std::string::npos;
  };
  std::istringstream lines(o.err);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(stamped(line)) << line;
    ++count;
  }
  EXPECT_GT(count, 8);
  for (const std::string piece : {"] reading ", "] 23 loci in 4 segments, ", " genotype classes of ",
                                  "] segment 4 of 4 (loci 19-23): ", " haplotypes, ", " phase pairs; ",
                                  "] ligation pass 2 (pairwise, 2 blocks)", "] ligation pass 2 done: 1 blocks, ",
                                  "step 2 of 2 done (100%)", "] final EM (", "2 of 2 starts done (100%)", "] writing "}) {
    EXPECT_NE(o.err.find(piece), std::string::npos) << piece << "\n" << o.err;
  }
  EXPECT_EQ(run({"--final-em", golden, (dir_ / "quiet").string()}).err, "");
  // More threads than cores: the progress says how many are used.
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  const Outcome many =
      run({"--progress", "--final-em", "--starts", "2", "--threads", "1000", golden, (dir_ / "many").string()});
  ASSERT_EQ(many.status, 0) << many.err;
  const std::string line = "] 1000 threads asked for, " + cores + " cores: " + cores + " threads are used";
  EXPECT_NE(many.err.find(line), std::string::npos) << many.err;
  EXPECT_TRUE(slurp(dir_ / "many") == slurp(dir_ / "out"));
}

// The progress line of the genotypes counts the individuals the estimation
// uses, called complete only when none of them is partly typed.
TEST_F(Cli, ProgressCountsTheIndividualsUsed) {
  const std::string partly = "2\n2 2\n5\n1 1 1 1\n1 2 0 1\n1 1 1 1\n1 2 1 2\n0 0 0 0\n";
  const std::string complete = "2\n2 2\n3\n1 1 1 1\n1 1 1 1\n1 2 1 2\n";
  const struct {
    const char* name;
    const std::string& genotypes;
    std::vector<std::string> options;
    const char* line;
  } cases[] = {
      {"partly typed used", partly, {"--missing", "use"}, "] 2 loci in 1 segments, 3 genotype classes of 4 individuals used\n"},
      {"partly typed dropped", partly, {}, "] 2 loci in 1 segments, 2 genotype classes of 3 complete individuals\n"},
      {"complete, --missing use", complete, {"--missing", "use"},
       "] 2 loci in 1 segments, 2 genotype classes of 3 complete individuals\n"},
  };
  for (const auto& c : cases) {
    const fs::path in = write("in.geno", c.genotypes);
    std::vector<std::string> args = c.options;
    for (const std::string& a : {std::string("--progress"), in.string(), (dir_ / "out").string()}) args.push_back(a);
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << c.name << "\n" << o.err;
    EXPECT_NE(o.err.find(c.line), std::string::npos) << c.name << "\n" << o.err;
  }
}

// Every class of bad input: the exit status, a piece of the message, no
// report, an existing report untouched, and no temporary file left behind.
// Each runs under a 512 MB address-space limit, so a count that a tiny file
// cannot justify must not lead to a huge allocation.
TEST_F(Cli, BadInputs) {
  struct Case {
    std::string name;
    std::string input;  // "<absent>": no such file; "<dir>": a directory
    int status;
    std::string message;
  };
  std::string binary("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0", 24);
  const std::vector<Case> cases{
      {"missing input", "<absent>", 1, "cannot open"},
      {"directory as input", "<dir>", 1, "is a directory"},
      {"empty file", "", 3, ":1: the file ends before the locus count"},
      {"binary garbage", binary, 3, ":1: this is an executable program (ELF), not genotype text"},
      {"xz-compressed", std::string("\xFD" "7zXZ\0\0\x04", 8), 3, ":1: this is xz-compressed data, not genotype text; only gzip and BGZF compression are read"},
      {"NUL bytes", std::string("2\n2 2\n1\n1 1\0 2 2\n", 16), 3, ":1: this is binary data, not genotype text"},
      {"locus count 0", "0\n2\n1\n1 1\n", 3, ":1: the locus count is 0"},
      {"negative locus count", "-2\n2 2\n1\n1 1 1 1\n", 3, ":1: the locus count is -2"},
      {"locus count beyond 32 bits", "4294967296\n2\n", 3, ":1: the locus count '4294967296' does not fit in 32 bits"},
      {"too few allele counts", "3\n2 2\n1\n1 1 1 1 1 1\n", 3, ":2: the allele-count line holds 2 counts for 3 loci"},
      {"allele count 0", "2\n2 0\n1\n1 1 1 1\n", 3, ":2: locus 2 has 0 alleles"},
      {"non-numeric allele count", "2\n2 two\n1\n1 1 1 1\n", 3, ":2: the allele count of locus 2 'two' is not a number"},
      {"negative individual count", "1\n2\n-5\n", 3, ":3: the individual count is -5"},
      {"non-numeric individual count", "1\n2\nmany\n", 3, ":3: the individual count 'many' is not a number"},
      {"fewer lines than individuals", "1\n2\n3\n1 2\n2 2\n", 3, ":5: the file ends after 2 of 3 genotype lines"},
      {"file cut in the middle of a line", "3\n2 2 2\n2\n1 2 1 1 2 2\n1 2 1", 3,
       ":5: the genotype line ends before the second allele of locus 2"},
      {"huge individual count on a tiny file", "1\n2\n2000000000\n1 2\n", 3,
       ":4: the file ends after 1 of 2000000000 genotype lines"},
      {"huge locus count on a tiny file", "2000000000\n2 2\n1\n1 1\n", 3,
       ":2: the allele-count line holds 2 counts for 2000000000 loci"},
      {"allele above its count", "1\n2\n2\n1 2\n1 3\n", 3, ":5: the second allele of locus 1 is 3, outside 1..2"},
      {"negative allele", "2\n2 2\n1\n1 1 -1 1\n", 3, ":4: the first allele of locus 2 is -1, outside 1..2"},
      {"non-numeric allele", "1\n2\n1\nx 1\n", 3, ":4: the first allele of locus 1 'x' is not a number"},
      {"allele beyond 32 bits", "1\n2\n1\n1 99999999999\n", 3, "does not fit in 32 bits"},
      {"too many haplotypes for one segment",
       "10\n99999 99999 99999 99999 99999 99999 99999 99999 99999 99999\n0\n", 3,
       ":2: loci 1 to 10 have more than 2^62 haplotypes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path in;
    if (c.input == "<absent>") {
      in = dir_ / "absent.geno";
    } else if (c.input == "<dir>") {
      in = dir_ / "folder";
      fs::create_directory(in);
    } else {
      in = write("in.geno", c.input);
    }
    const fs::path out = write("report.txt", "previous report\n");
#ifdef HAPFREQ_SANITIZED
    const std::string limit;  // the sanitizers reserve far more address space
#else
    const std::string limit = "ulimit -v 524288; ";
#endif
    const std::string command = limit + "'" + std::string(HAPFREQ_BINARY) + "' '" + in.string() + "' '" +
                                out.string() + "' 2>'" + (dir_ / "stderr").string() + "'";
    const int raw = std::system(command.c_str());
    const std::string err = slurp(dir_ / "stderr");
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << err;
    EXPECT_EQ(err.rfind("hapfreq: error: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find(in.string()), std::string::npos) << err;
    EXPECT_EQ(slurp(out), "previous report\n");
    fs::remove_all(in);
    fs::remove(dir_ / "stderr");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"report.txt"});
    fs::remove(out);
  }
}

// The commonest mistakes, a file of another format read as genotype text:
// the message says what the genotype format expects and what the file looks
// like instead, the run fails as malformed input, and nothing is written.
TEST_F(Cli, MessagesNameTheFormatAFileLooksLike) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::vector<std::string> options;
    std::string message;  // after "FILE:1: "
    std::string hint;
  };
  const std::string expects = "the genotype format starts with the locus count, then a line of allele counts";
  const std::vector<Case> cases{
      {"a CSV table", "typings.csv", "\"resp\",\"A.a1\",\"A.a2\"\n1,\"01\",\"02\"\n", {"--format", "geno"},
       "the locus count '\"resp\",\"A.a1\",\"A.a2\"' is not a number", "is read with --format hla-table"},
      {"GL lines after a header", "typings.txt", "sample typing\nP1%A*01:01+A*02:01^B*08:01+B*07:02\n", {},
       "the locus count 'sample' is not a number", "a line with '%' and '^' is a GL line"},
      {"a .ped without its .map", "cohort.ped", "F1 S1 0 0 1 -9 A G C C\n", {},
       "the locus count 'F1' is not a number", "cohort.map' is missing"},
      {"VCF named .txt", "calls.txt", "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n", {},
       "the locus count '##fileformat=VCFv4.2' is not a number", "this text is VCF: read it with --format vcf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = write(c.file, c.text);
    const fs::path out = write("report.txt", "previous report\n");
    std::vector<std::string> args = c.options;
    for (const std::string& a : {std::string("--haplotypes"), (dir_ / "h.tsv").string(), std::string("--plot"),
                                 (dir_ / "p.svg").string(), in.string(), out.string()}) {
      args.push_back(a);
    }
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_EQ(o.err.rfind("hapfreq: error: " + in.string() + ":1: " + c.message + "; " + expects, 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.hint), std::string::npos) << o.err;
    EXPECT_EQ(slurp(out), "previous report\n");
    EXPECT_FALSE(fs::exists(dir_ / "h.tsv"));
    EXPECT_FALSE(fs::exists(dir_ / "p.svg"));
    fs::remove(in);
  }
  // Genotype text whose locus count is wrong in another way says only that.
  const fs::path bad = write("bad.geno", "2\n2 two\n1\n1 1 1 1\n");
  EXPECT_EQ(run({bad.string(), (dir_ / "out").string()}).err.find("the genotype format starts"), std::string::npos);
}

TEST_F(Cli, WriteFailureRemovesTheTemporaryFile) {
  // A file-size limit of 4 KB makes the report's write fail part way.
  const fs::path out = write("report.txt", "previous report\n");
  const std::string command = "ulimit -f 4; '" + std::string(HAPFREQ_BINARY) + "' '" + HAPFREQ_GOLDEN_DIR +
                              "/group_ligation.geno' '" + out.string() + "' 2>'" + (dir_ / "stderr").string() + "'";
  const int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  EXPECT_NE(slurp(dir_ / "stderr").find("cannot write '" + out.string() + "': File too large"), std::string::npos)
      << slurp(dir_ / "stderr");
  EXPECT_EQ(slurp(out), "previous report\n");
  fs::remove(dir_ / "stderr");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"report.txt"});
}

TEST_F(Cli, MemoryBudget) {
  const fs::path in = write("low.geno", lowLinkageInput(36, 300));
  const fs::path out = write("report.txt", "previous report\n");
  const Outcome refused = run({"--max-memory", "20M", in.string(), out.string()});
  EXPECT_EQ(refused.status, 4) << refused.err;
  EXPECT_NE(refused.err.find("ligation of loci 1-"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("more than the memory budget of 20.0 MB (--max-memory)"), std::string::npos)
      << refused.err;
  // Below the fixed allowance even reading is refused, before the genotypes are made.
  const Outcome tiny = run({"--max-memory", "2M", in.string(), out.string()});
  EXPECT_EQ(tiny.status, 4) << tiny.err;
  EXPECT_NE(tiny.err.find("reading " + in.string() + " needs about"), std::string::npos) << tiny.err;
  EXPECT_EQ(slurp(out), "previous report\n");
  EXPECT_EQ(run({"--max-memory", "lots", in.string(), out.string()}).status, 2);
  const Outcome fits = run({"--max-memory", "4G", in.string(), out.string()});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(slurp(out).rfind("Haplotypes:\n", 0), 0u);
}

// Individual 1 typed at one allele (the first locus's first), the others
// at random.
std::string oneAlleleTypedAmongRandom(int loci, int alleles, int individuals) {
  std::string text = std::to_string(loci) + "\n";
  for (int l = 0; l < loci; ++l) text += (l ? " " : "") + std::to_string(alleles);
  text += "\n" + std::to_string(individuals) + "\n1";
  for (int a = 1; a < 2 * loci; ++a) text += " 0";
  unsigned state = 2024;
  for (int i = 1; i < individuals; ++i) {
    text += "\n";
    for (int a = 0; a < 2 * loci; ++a) {
      state = state * 1103515245u + 12345u;
      text += (a ? " " : "") + std::to_string((state >> 8) % static_cast<unsigned>(alleles) + 1);
    }
  }
  return text + "\n";
}

// The genotype-format text without individual k (from 1).
std::string withoutIndividual(const std::string& text, int k) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  lines[2] = std::to_string(std::stoi(lines[2]) - 1);
  lines.erase(lines.begin() + 2 + k);
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// A stage refused ahead of its work for the pairs one partly typed genotype
// brings leaves that genotype out under --too-many-missing leave-out: the
// estimate is then that of the file without it, under the same budget.
TEST_F(Cli, TooManyMissingAllelesLeftOutAheadOfAStage) {
  struct Case {
    std::string name;
    std::string input;
    std::string budget;
    std::string reason;  // of the warning, after the individual's number
  };
  const std::vector<Case> cases{
      {"a segment's first grouping", oneAlleleTypedAmongRandom(6, 24, 60), "30M",
       "individual 1 has so many missing alleles at loci 1-6 that its 354294 phase pairs there cannot be held: the "
       "estimation of loci 1-6 needs about"},
      {"a pairwise ligation", oneAlleleTypedAmongRandom(12, 2, 60), "100M",
       "individual 1 has so many missing alleles at loci 1-12 that its "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = write("in.geno", c.input);
    const fs::path without = write("without.geno", withoutIndividual(c.input, 1));
    const std::vector<std::string> common{"--missing", "use", "--max-memory", c.budget};
    std::vector<std::string> options = common;
    options.insert(options.end(), {"--too-many-missing", "leave-out", "--haplotypes", (dir_ / "left.tsv").string(),
                                   in.string(), (dir_ / "left").string()});
    const Outcome left = run(options);
    ASSERT_EQ(left.status, 0) << left.err;
    EXPECT_EQ(left.err.rfind("hapfreq: warning: 1 individual with too many alleles missing together to phase is left "
                             "out of the estimation (--too-many-missing leave-out), as a sample without it would be "
                             "estimated; the first: " + c.reason, 0),
              0u)
        << left.err;
    EXPECT_EQ(std::count(left.err.begin(), left.err.end(), '\n'), 1) << left.err;
    options = common;
    options.insert(options.end(), {"--haplotypes", (dir_ / "alone.tsv").string(), without.string(),
                                   (dir_ / "alone").string()});
    const Outcome alone = run(options);
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(slurp(dir_ / "left.tsv"), slurp(dir_ / "alone.tsv"));
    std::vector<std::string> blocks = individualBlocks(slurp(dir_ / "left"));
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front(), "Missing data!\n");
    blocks.erase(blocks.begin());
    EXPECT_EQ(blocks, individualBlocks(slurp(dir_ / "alone")));
  }
}

// What a run would build past the budget is refused before it is built,
// with a message that says what and why: in a small address space too,
// where it once ended in a bare "out of memory" (or, given room, passed
// the budget many times over).
TEST_F(Cli, RefusedBeforeOutgrowingTheBudget) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> options;
    bool needsLimit;  // the budget comes from the address-space limit
    std::vector<std::string> message;
  };
  const std::vector<std::string> missing{"individual 1 has so many missing alleles at loci 1-6 that its ",
                                         " phase pairs among the ", " candidates of a finer allele grouping",
                                         "too many alleles missing together to use it"};
  // Six loci of 24 alleles: past the first grouping (three groups a locus,
  // 9^5 x 6 assignments, which the first level holds) individual 1 is
  // paired among thousands of candidates, every pair of which fits it.
  const std::string manyAlleles = oneAlleleTypedAmongRandom(6, 24, 60);
  const std::vector<Case> cases{
      {"pairs among candidates past --max-memory", manyAlleles, {"--missing", "use", "--max-memory", "100M"}, false,
       missing},
      {"pairs among candidates past the address space", manyAlleles, {"--missing", "use"}, true, missing},
      // The first grouping's assignments alone do not fit beside the fixed
      // allowance: 9^5 x 6 of them.
      {"a partly typed genotype's pairs at the first grouping", manyAlleles, {"--missing", "use", "--max-memory", "30M"},
       false,
       {"individual 1 has so many missing alleles at loci 1-6 that its 354294 phase pairs there cannot be held: the "
        "estimation of loci 1-6 needs about"}},
      // Twelve SNPs: each segment's estimate fits, but individual 1 pairs
      // every survivor of one segment with every survivor of the other.
      {"a partly typed genotype's pairs in a ligation", oneAlleleTypedAmongRandom(12, 2, 60),
       {"--missing", "use", "--max-memory", "100M"}, false,
       {"individual 1 has so many missing alleles at loci 1-12 that its ",
        " phase pairs there cannot be held: pairwise ligation of loci 1-6 with loci 7-12 needs about",
        "too many alleles missing together to use it"}},
      {"the results of a billion bootstrap replicates", "2\n3 3\n3\n1 2 1 2\n1 3 2 3\n2 2 1 3\n",
       {"--bootstrap", "1000000000", "--max-memory", "100M"}, false,
       {"keeping the values of 1000000000 bootstrap replicates (a bit each to follow which have run) needs about",
        "more than the memory budget of 100.0 MB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef HAPFREQ_SANITIZED
    if (c.needsLimit) continue;  // the sanitizers reserve far more address space
    const std::string limit;
#else
    const std::string limit = "ulimit -v 524288; ";
#endif
    const fs::path in = write("in.geno", c.input);
    std::string command = limit + "cd '" + dir_.string() + "' && timeout 60 '" + HAPFREQ_BINARY + "'";
    for (const std::string& o : c.options) command += " '" + o + "'";
    command += " '" + in.string() + "' out 2>stderr";
    const int raw = std::system(command.c_str());
    const std::string err = slurp(dir_ / "stderr");
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 4) << err;
    for (const std::string& part : c.message) EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
}

// The budget bounds the whole process: a run that fits stays within it (with
// a tenth and 16 MB to spare), one that does not stops before it builds its
// largest step. Sanitizers multiply memory, so only the plain build is held
// to the numbers.
// The picture's cells and text count against the budget: at the smallest
// budget a run of many loci fits in, the same run with --plot is refused
// (status 4, naming the picture, nothing written); a little more is enough.
TEST_F(Cli, PictureCountsAgainstTheBudget) {
  const fs::path in = write("in.geno", foundersInput(2000, 4));
  const auto withBudget = [&](std::uint64_t bytes, std::vector<std::string> options) {
    options.insert(options.end(), {"--max-memory", std::to_string(bytes), in.string(), (dir_ / "out").string()});
    return run(options);
  };
  std::uint64_t refused = std::uint64_t{16} << 20;
  std::uint64_t fits = std::uint64_t{64} << 20;
  ASSERT_EQ(withBudget(fits, {}).status, 0);
  while (fits - refused > (std::uint64_t{16} << 10)) {
    const std::uint64_t middle = refused + (fits - refused) / 2;
    (withBudget(middle, {}).status == 0 ? fits : refused) = middle;
  }
  fs::remove(dir_ / "out");
  const Outcome o = withBudget(fits, {"--plot", (dir_ / "p.svg").string()});
  EXPECT_EQ(o.status, 4);
  EXPECT_NE(o.err.find("drawing the picture needs"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "p.svg"));
  EXPECT_EQ(withBudget(fits + (std::uint64_t{1} << 20), {"--plot", (dir_ / "p.svg").string()}).status, 0);
}

TEST_F(Cli, MemoryBudgetBoundsTheProcess) {
#ifdef HAPFREQ_SANITIZED
  GTEST_SKIP() << "memory use under sanitizers says nothing about the budget";
#else
  const fs::path in = write("low.geno", lowLinkageInput(30, 1000));
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    std::uint64_t refusedAt = 0;
    std::uint64_t completedAt = 0;
    for (const std::uint64_t mb : {32, 48, 64, 96, 128}) {
      const std::string summary = (dir_ / "s.json").string();
      const Outcome o = run({"--threads", threads, "--max-memory", std::to_string(mb) + "M", "--summary", summary,
                             in.string(), (dir_ / "out").string()});
      if (o.status == 4) {
        refusedAt = mb;
        continue;
      }
      ASSERT_EQ(o.status, 0) << o.err;
      completedAt = completedAt == 0 ? mb : completedAt;
      const std::string s = slurp(summary);
      const std::size_t at = s.find("\"peak_memory_kb\": ");
      ASSERT_NE(at, std::string::npos);
      const std::uint64_t peakKb = std::stoull(s.substr(at + 17));
      EXPECT_LE(peakKb, mb * 1024 * 11 / 10 + 16 * 1024) << mb << " MB";
    }
    EXPECT_GT(refusedAt, 0u) << "no budget was small enough to refuse the run";
    EXPECT_GT(completedAt, 0u) << "no budget was large enough for the run";
  }
#endif
}

// A run refused is held to the budget as one that completes: what it
// builds after reading (the genotypes cut along the segments, a renumbered
// copy for --allele-order frequency, the blocks of the segments done) is
// counted before it is made, so the refusal comes before the memory is
// used. Each input fits the budget as it is read, and its genotypes take
// about twice what its text does.
TEST_F(Cli, RefusedRunsStayWithinTheBudget) {
#ifdef HAPFREQ_SANITIZED
  GTEST_SKIP() << "memory use under sanitizers says nothing about the budget";
#else
  struct Case {
    std::string name;
    std::string file;
    std::function<std::string()> input;
    std::vector<std::string> options;
    std::uint64_t budgetMb;
    std::string message;  // in the refusal
  };
  const std::vector<Case> cases{
      {"a renumbered copy of the genotypes", "in.geno", [] { return lowLinkageInput(3000, 1500); },
       {"--allele-order", "frequency"}, 72, "numbering the alleles of 3000 loci by their counts"},
#ifdef HAPFREQ_HAVE_HTSLIB
      {"genotypes cut along the segments", "in.vcf", [] { return randomVcf(1500, 3000); }, {}, 56,
       "cutting the genotypes of loci 1-3000 along the "},
      {"the blocks of the segments done", "in.vcf", [] { return randomVcf(1000, 3000); }, {}, 64,
       "beside the segments estimated so far"},
#endif
  };
  for (const Case& c : cases) {
    const fs::path in = write(c.file, c.input());
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(c.name + " on " + threads + " threads");
      std::vector<std::string> args{"--threads", threads, "--max-memory", std::to_string(c.budgetMb) + "M"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {in.string(), (dir_ / "out").string()});
      const Measured m = runMeasured(args);
      EXPECT_EQ(m.status, 4) << m.err;
      EXPECT_NE(m.err.find(c.message), std::string::npos) << m.err;
      EXPECT_LE(m.peakKb, c.budgetMb * 1024 * 11 / 10 + 16 * 1024) << m.err;
      EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
    fs::remove(in);
  }
#endif
}

// A run that is interrupted, or whose report loses its reader, leaves every
// output or none, and never a temporary file: a signal while it estimates
// ends it with the previous outputs in place; one that arrives between the
// renames (sent by a preloaded rename()) waits until every output is in
// place, on any thread count; a report whose reader went away (`| head -1`)
// fails as any write does.
TEST_F(Cli, InterruptLeavesEveryOutputOrNone) {
  struct Case {
    std::string name;
    std::string threads;
    std::string input;
    std::string command;  // {run}: the program; {dir}: the test's folder
    int status;
    bool replaced;  // every output new; else every one as it was
    std::string message;
  };
  // Renaming under the preloaded shim; the sanitizers' runtime wants to be
  // the first library loaded and is told the shim comes first on purpose.
#ifdef HAPFREQ_SANITIZED
  const std::string preload = "ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS LD_PRELOAD='" +
                              std::string(HAPFREQ_RENAME_SHIM) + "' ";
#else
  const std::string preload = "LD_PRELOAD='" + std::string(HAPFREQ_RENAME_SHIM) + "' ";
#endif
  // (SIGINT is not among the signals: a shell starts background jobs with it ignored.)
  const std::string killed = "{run} {dir}/report & sleep 0.3; kill -";
  // The report to a pipe whose reader stops after one line; it is several
  // pipe buffers long, so the reader is gone before it is all written.
  const std::string toHead = "{ {run} -; echo $? >{dir}/status; } | head -1 >/dev/null; exit $(cat {dir}/status)";
  const std::vector<Case> cases{
      {"TERM while estimating", "1", "slow.geno", killed + "TERM $!; wait $!", 128 + SIGTERM, false, ""},
      {"HUP while estimating", "1", "slow.geno", killed + "HUP $!; wait $!", 128 + SIGHUP, false, ""},
      {"TERM while estimating on 4 threads", "4", "slow.geno", killed + "TERM $!; wait $!", 128 + SIGTERM, false, ""},
      {"TERM between the renames", "1", "fast.geno", preload + "{run} {dir}/report", 128 + SIGTERM, true,
       "hapfreq: interrupted; every output was written first\n"},
      {"TERM between the renames on 4 threads", "4", "fast.geno", preload + "{run} {dir}/report", 128 + SIGTERM, true,
       "hapfreq: interrupted; every output was written first\n"},
      {"the report's reader goes away", "1", "fast.geno", toHead, 1, false,
       "hapfreq: error: cannot write 'standard output': Broken pipe\n"},
      {"the report's reader goes away on 4 threads", "4", "fast.geno", toHead, 1, false,
       "hapfreq: error: cannot write 'standard output': Broken pipe\n"},
  };
  write("slow.geno", lowLinkageInput(60, 1500));
  const fs::path fast = write("fast.geno", lowLinkageInput(8, 3000));
  const std::vector<std::string> outputs{"report", "h.tsv", "p.tsv", "s.json"};
  // What an uninterrupted run writes (the summary's times differ from run to run).
  const fs::path expected = dir_ / "expected";
  fs::create_directory(expected);
  ASSERT_EQ(run({"--haplotypes", (expected / "h.tsv").string(), "--pairs", (expected / "p.tsv").string(),
                 fast.string(), (expected / "report").string()})
                .status,
            0);
  std::vector<std::string> endedFirst;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& o : outputs) write(o, "previous " + o + "\n");
    const std::vector<std::string> before = leftovers();
    // A preloaded function reaches only a dynamically linked program.
    const bool preloaded = c.command.rfind(preload, 0) == 0;
    const std::string program = "'" + std::string(preloaded ? HAPFREQ_DYNAMIC_BINARY : HAPFREQ_BINARY) +
                                "' --threads " + c.threads + " --haplotypes " +
                                "{dir}/h.tsv --pairs {dir}/p.tsv --summary {dir}/s.json " + "{dir}/" + c.input +
                                " 2>{dir}/stderr";
    std::string command = c.command;
    for (const auto& [key, value] : {std::pair{std::string("{run}"), program}, std::pair{std::string("{dir}"), "'" + dir_.string() + "'"}}) {
      for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
    }
    const int raw = std::system(command.c_str());
    fs::remove(dir_ / "status");
    // (A shell may run its last command in its own place and end by its signal.)
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    if (status == 0 && c.command.rfind(killed, 0) == 0) {
      endedFirst.push_back(c.name);
      continue;
    }
    EXPECT_EQ(status, c.status);
    // (dash adds its own line for a command a signal ended, on that command's stderr.)
    std::string err = slurp(dir_ / "stderr");
    for (const std::string note : {"Terminated\n", "Hangup\n"}) {
      if (err.ends_with(note)) err.erase(err.size() - note.size());
    }
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(leftovers(), before);
    for (const std::string& o : outputs) {
      SCOPED_TRACE(o);
      const std::string now = slurp(dir_ / o);
      if (!c.replaced) {
        EXPECT_EQ(now, "previous " + o + "\n");
      } else if (o == "s.json") {
        EXPECT_EQ(now.rfind("{", 0), 0u) << now;
      } else {
        EXPECT_TRUE(now == slurp(expected / o));
      }
    }
  }
  if (!endedFirst.empty()) GTEST_SKIP() << "the run ended before the signal: " << endedFirst.front();
}

// Outputs are flushed to disk before they are renamed into place, so an
// error the disk reports only then (fsync failing with EIO, made so by a
// preloaded fsync()) fails the run and leaves every previous output as it
// was; --no-sync renames them without asking, and the run writes what a run
// without the fault writes.
TEST_F(Cli, OutputsFlushedToDiskUnlessNoSync) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    int status;
    std::string message;  // {dir}: the test's folder
  };
  const std::vector<Case> cases{
      {"flushed by default", {}, 1, "cannot write '{dir}/report': Input/output error"},
      {"flushed with a table too", {"--haplotypes", "{dir}/h.tsv"}, 1, "Input/output error"},
      {"--no-sync", {"--no-sync"}, 0, ""},
      {"--no-sync with a table too", {"--no-sync", "--haplotypes", "{dir}/h.tsv"}, 0, ""},
  };
#ifdef HAPFREQ_SANITIZED
  const std::string preload = "ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS LD_PRELOAD='" +
                              std::string(HAPFREQ_FSYNC_FAIL_SHIM) + "' ";
#else
  const std::string preload = "LD_PRELOAD='" + std::string(HAPFREQ_FSYNC_FAIL_SHIM) + "' ";
#endif
  const fs::path in = write("in.geno", lowLinkageInput(6, 200));
  const fs::path expected = dir_ / "expected";
  fs::create_directory(expected);
  ASSERT_EQ(run({"--haplotypes", (expected / "h.tsv").string(), in.string(), (expected / "report").string()}).status, 0);
  const auto withDir = [&](std::string text) {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir_.string());
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string o : {"report", "h.tsv"}) write(o, std::string("previous ") + o + "\n");
    const std::vector<std::string> before = leftovers();
    std::string command = preload + "'" + HAPFREQ_DYNAMIC_BINARY + "'";
    for (const std::string& a : c.options) command += " '" + withDir(a) + "'";
    command += " '" + in.string() + "' '" + (dir_ / "report").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
    const int raw = std::system(command.c_str());
    const std::string err = slurp(dir_ / "stderr");
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << err;
    EXPECT_EQ(leftovers(), before);
    const bool tableAsked = c.options.size() > 1 || (c.options.size() == 1 && c.options[0] != "--no-sync");
    if (c.status != 0) {
      EXPECT_NE(err.find(withDir(c.message)), std::string::npos) << err;
      EXPECT_EQ(slurp(dir_ / "report"), "previous report\n");
      EXPECT_EQ(slurp(dir_ / "h.tsv"), "previous h.tsv\n");
    } else {
      EXPECT_EQ(err, "");
      EXPECT_TRUE(slurp(dir_ / "report") == slurp(expected / "report"));
      if (tableAsked) {
        EXPECT_TRUE(slurp(dir_ / "h.tsv") == slurp(expected / "h.tsv"));
      }
    }
  }
}

// Where outputs go: every destination is checked before anything is read,
// no failure replaces an existing file, and what exists keeps its kind and
// mode. Each case names its arguments ({dir} is the test's folder, {in} a
// small genotype file) and what must hold after.
TEST_F(Cli, OutputSafety) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string message;
    std::string redirect = "";  // the shell's redirections, of standard output say
  };
  const std::string longName(250, 'n');
  const std::string tooLong(256, 'n');
  const std::vector<Case> cases{
      {"two outputs at one new path", {"--pairs", "{dir}/p.tsv", "--summary", "{dir}/./p.tsv", "{in}", "{dir}/report"},
       2, "name one file for two outputs"},
      {"two outputs through another folder name",
       {"--haplotypes", "{dir}/sub/../h.tsv", "--pairs", "{dir}/h.tsv", "{in}", "{dir}/report"}, 2, "two outputs"},
      {"a table that is a directory", {"--haplotypes", "{dir}/sub", "{in}", "{dir}/report"}, 1,
       "cannot write '{dir}/sub': it is a directory"},
      {"the report in a missing folder", {"{in}", "{dir}/none/report"}, 1, "cannot write '{dir}/none/report'"},
      {"a name longer than its folder allows", {"--pairs", "{dir}/" + tooLong, "{in}", "{dir}/report"}, 1,
       "File name too long"},
      {"a long legal name", {"--pairs", "{dir}/" + longName, "{in}", "{dir}/report"}, 0, ""},
      {"a PLINK .map as output", {"{dir}/s.ped", "{dir}/s.map"}, 2, "is the input file '{dir}/s.map'"},
      {"/dev/null as report", {"--summary", "/dev/null", "{in}", "/dev/null"}, 0, ""},
      {"/dev/full as report", {"{in}", "/dev/full"}, 1, "cannot write '/dev/full'"},
      // Standard output is the file it was opened on.
      {"the report to standard output opened on the input", {"{in}", "-"}, 2,
       "the output '-' (standard output) is the input file '{in}'; it would be overwritten", "1<>'{in}'"},
      {"standard output opened on the PLINK .map", {"{dir}/s.ped", "-"}, 2,
       "the output '-' (standard output) is the input file '{dir}/s.map'", "1<>'{dir}/s.map'"},
      {"standard input and output opened on one file", {"-", "-"}, 2,
       "the output '-' (standard output) is the input file '-' (standard input)", "<'{in}' 1<>'{in}'"},
      {"a table at standard output's file", {"--pairs", "{dir}/report", "{in}", "-"}, 2,
       "'-' (standard output) and '{dir}/report' name one file for two outputs", "1<>'{dir}/report'"},
      // Symbolic links are followed to the file they lead to.
      {"a link to the input as report", {"{in}", "{dir}/to-input"}, 2,
       "the output '{dir}/to-input' is the input file '{in}'"},
      {"a link to a file yet to be made and that file",
       {"--pairs", "{dir}/to-new", "--haplotypes", "{dir}/sub/new.tsv", "{in}", "{dir}/report"}, 2,
       "'{dir}/sub/new.tsv' and '{dir}/to-new' name one file for two outputs"},
  };
  const std::string inText = "1\n2\n2\n1 2\n1 1\n";
  const fs::path in = write("in.geno", inText);
  write("s.map", "1 snp1 0 100\n");
  write("s.ped", "F I1 0 0 1 -9 A G\n");
  fs::create_symlink(in, dir_ / "to-input");
  fs::create_symlink("sub/new.tsv", dir_ / "to-new");
  const auto expand = [&](std::string text) {
    for (const auto& [key, value] : {std::pair{std::string("{dir}"), dir_.string()}, std::pair{std::string("{in}"), in.string()}}) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directory(dir_ / "sub");
    const fs::path report = write("report", "previous report\n");
    const std::vector<std::string> before = leftovers();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(a));
    const Outcome o = run(args, "/dev/null", expand(c.redirect));
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status == 0) {
      EXPECT_EQ(o.err, "");
      continue;
    }
    EXPECT_NE(o.err.find(expand(c.message)), std::string::npos) << o.err;
    EXPECT_EQ(slurp(report), "previous report\n");
    EXPECT_EQ(leftovers(), before);
    EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
    EXPECT_FALSE(fs::exists(dir_ / "sub" / "new.tsv"));
    EXPECT_EQ(slurp(dir_ / "s.map"), "1 snp1 0 100\n");
    EXPECT_EQ(slurp(in), inText);
  }
  EXPECT_TRUE(fs::exists(dir_ / longName));
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A replaced file keeps its mode; a new one gets what the umask allows.
TEST_F(Cli, OutputModes) {
  const fs::path in = write("in.geno", "1\n2\n2\n1 2\n1 1\n");
  const fs::path report = write("report", "previous report\n");
  fs::permissions(report, fs::perms::owner_read | fs::perms::owner_write);
  const std::string command = "umask 077; '" + std::string(HAPFREQ_BINARY) + "' --pairs '" + (dir_ / "new.tsv").string() +
                              "' '" + in.string() + "' '" + report.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(fs::status(report).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir_ / "new.tsv").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(report).rfind("Haplotypes:\n", 0), 0u);
}

// An output that is a symbolic link is written through: the file it leads to
// is made or replaced (keeping its mode), the link stays as it was, and no
// temporary file is left in either folder.
TEST_F(Cli, OutputsWriteThroughSymbolicLinks) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // work/NAME -> TARGET, the first one the report
    bool targetExists;
  };
  const fs::path shared = dir_ / "shared";
  const std::vector<Case> cases{
      {"a link to a file in another folder", {{"report", "../shared/report"}}, true},
      {"a link to a file yet to be made", {{"report", "../shared/report"}}, false},
      {"a link to a link", {{"report", "hop"}, {"hop", "../shared/report"}}, true},
      {"an absolute link", {{"report", (shared / "report").string()}}, true},
  };
  const fs::path in = write("in.geno", "2\n2 2\n3\n1 2 1 2\n1 1 2 2\n2 2 1 1\n");
  ASSERT_EQ(run({in.string(), (dir_ / "expected").string()}).status, 0);
  const std::string expected = slurp(dir_ / "expected");
  const auto names = [](const fs::path& folder) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.insert(e.path().filename().string());
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = dir_ / "work";
    fs::remove_all(work);
    fs::remove_all(shared);
    fs::create_directories(work);
    fs::create_directories(shared);
    std::set<std::string> links;
    for (const auto& [name, target] : c.links) {
      fs::create_symlink(target, work / name);
      links.insert(name);
    }
    if (c.targetExists) {
      write("shared/report", "previous report\n");
      fs::permissions(shared / "report", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
    const Outcome o = run({in.string(), (work / "report").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const auto& [name, target] : c.links) {
      std::error_code notALink;
      EXPECT_EQ(fs::read_symlink(work / name, notALink), target) << name << ": " << notALink.message();
    }
    EXPECT_EQ(names(work), links);
    EXPECT_EQ(names(shared), std::set<std::string>{"report"});
    EXPECT_TRUE(slurp(shared / "report") == expected);
    if (c.targetExists) {
      EXPECT_EQ(fs::status(shared / "report").permissions(),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
  }
}

// Every input is read exactly once: from a pipe and from a FIFO the copy
// --geno-out writes is the whole input.
TEST_F(Cli, GenoOutFromPipeAndFifo) {
  const std::string text = "2\n2 2\n3\n1 2 1 2\n1 1 2 2\n2 2 1 1\ntrailing text\n";
  const fs::path in = write("in.geno", text);
  const std::string bin = "'" + std::string(HAPFREQ_BINARY) + "'";
  const std::string d = "'" + dir_.string() + "/";
  ASSERT_EQ(std::system(("cat '" + in.string() + "' | " + bin + " --geno-out " + d + "pipe.geno' /dev/stdin " + d +
                         "pipe.report'").c_str()),
            0);
  EXPECT_EQ(slurp(dir_ / "pipe.geno"), text);
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const std::string fifo = "(cat '" + in.string() + "' > " + d + "fifo') & timeout 60 " + bin + " --geno-out " + d +
                           "fifo.geno' " + d + "fifo' " + d + "fifo.report'; status=$?; wait; exit $status";
  ASSERT_EQ(std::system(fifo.c_str()), 0);
  EXPECT_EQ(slurp(dir_ / "fifo.geno"), text);
  EXPECT_EQ(slurp(dir_ / "fifo.report"), slurp(dir_ / "pipe.report"));
}

// A gzip file of 2^32 bytes and a few more that takes about 256 MB of disk:
// the counts and the first 100 of 400 individuals in one member, then
// empty members whose headers carry 65,000 zero bytes of extra field each
// (holes in a sparse file), then the other 300 individuals in a last
// member, so that the file's size is 2^32 plus the first member's.
void writeGzipBeyond4GiB(const fs::path& path) {
  std::string first = "1\n2\n400\n";
  std::string last;
  for (int i = 0; i < 400; ++i) (i < 100 ? first : last) += std::to_string(1 + i % 2) + " " + std::to_string(1 + i / 2 % 2) + "\n";
  const fs::path folder = path.parent_path();
  std::ofstream(folder / "first.part") << first;
  std::ofstream(folder / "last.part") << last;
  ASSERT_EQ(std::system(("cd '" + folder.string() + "' && gzip -f first.part last.part").c_str()), 0);
  const std::string firstMember = slurp(folder / "first.part.gz");
  const std::string lastMember = slurp(folder / "last.part.gz");
  fs::remove(folder / "first.part.gz");
  fs::remove(folder / "last.part.gz");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::uint64_t at = 0;
  const auto put = [&](const std::string& bytes, std::uint64_t where) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(where)), static_cast<ssize_t>(bytes.size()));
  };
  put(firstMember, at);
  at += firstMember.size();
  // An empty member: header with an extra field of `extra` zero bytes, an
  // empty final deflate block (03 00), and a zero CRC and length.
  const auto emptyMember = [&](std::uint64_t extra) {
    put(std::string("\x1F\x8B\x08\x04\0\0\0\0\0\xFF", 10) + char(extra & 0xFF) + char(extra >> 8), at);
    put(std::string("\x03\0", 2), at + 12 + extra);
    at += 12 + extra + 2 + 8;
  };
  constexpr std::uint64_t kMember = 65022;  // 65,000 bytes of extra field
  const std::uint64_t filler = (std::uint64_t{1} << 32) - lastMember.size();
  const std::uint64_t members = (filler - 22) / kMember;
  for (std::uint64_t m = 0; m < members; ++m) emptyMember(kMember - 22);
  emptyMember(filler - members * kMember - 22);
  put(lastMember, at);
  ::close(fd);
  ASSERT_EQ(fs::file_size(path), (std::uint64_t{1} << 32) + firstMember.size());
}

// Inputs whose size or looseness once cost far more than they hold; each
// must finish quickly in a small address space, either with its report or
// refused as the case says (the memory budget's refusals before the text
// outgrows the budget). The time limit only guards against a hang.
TEST_F(Cli, BoundedResources) {
  struct Case {
    std::string name;
    std::string input;  // the text of the input file
    std::vector<std::string> options = {};
    int status = 0;
    // In the report of a run that succeeds, in the error of one refused.
    std::string message = "Haplotypes:\n1\t";
    std::string feed = {};  // a shell command whose output is the run's standard input ("-")
    std::function<void(const fs::path&)> make = {};  // makes the input file instead of `input`
    std::uint64_t addressKb = 65536;
    bool plainBuildOnly = false;  // too large for the sanitizers' pass
    std::string budget = "more than the memory budget of 24.0 MB (--max-memory)";  // in a refusal with status 4
    std::string file = "in.geno";  // the input's name
    std::string map = {};          // a PLINK .map beside the input
  };
  const auto shell = [](const std::string& command) {
    return [command](const fs::path& in) {
      ASSERT_EQ(std::system(("cd '" + in.parent_path().string() + "' && " + command).c_str()), 0);
    };
  };
  // 40 MB of text, 10,000,000 individuals of one locus.
  const std::string manyLines = "(printf '1\\n2\\n10000000\\n'; yes '1 2' | head -n 10000000)";
  const auto [fittingPed, fittingMap] = manySamplesPed(200000, 4);
  const auto [largePed, largeMap] = manySamplesPed(600000, 4);
  const std::vector<Case> cases{
      // 2000 loci: the picture's heatmap stays at most 200 cells a side,
      // written as it is drawn, and no pair's linkage is kept for it.
      {"a picture of 2000 loci", foundersInput(2000, 100), {"--plot", "p.svg"}},
      // One locus of 2^31-1 alleles: labels and tables follow what the file holds.
      {"huge allele count", "1\n2147483647\n3\n1 2\n5 9\n2147483647 1\n", {"--haplotypes", "h.tsv"}},
      // 2^45 haplotypes in the first EM, whose first change is summed exactly
      // for a tolerance close to it.
      {"loose tolerance over a huge space",
       "3\n262144 262144 262144\n4\n1 1 5 5 9 9\n1 1 5 5 9 9\n7 7 100 100 2000 2000\n7 7 100 100 2000 2000\n",
       {"--tol", "0.7072"}},
      // zlib counts its input in 32 bits: all of the file is read, not its
      // size modulo 2^32 (which is the first member alone). Its mapping
      // needs more address space than the others.
      {"a gzip file beyond 4 GiB", "", {}, 0, "Individual ID:#400\n", "",
       writeGzipBeyond4GiB, std::uint64_t{8} << 20, true},
      // The text counts against the budget as it arrives, before the lines
      // are tabled: compressed, plain, and from a stream with no end.
      {"gzip inflating beyond the budget", "", {"--max-memory", "24M"}, 4, "reading {in} needs about", "",
       shell(manyLines + " | gzip -1 > in.geno")},
      {"gzip on standard input beyond the budget", "", {"--max-memory", "24M"}, 4,
       "reading standard input needs about", "cat in.geno", shell(manyLines + " | gzip -1 > in.geno")},
      {"a plain file larger than the budget", "", {"--max-memory", "24M"}, 4, "reading {in} needs about 38.1 MB", "",
       shell(manyLines + " > in.geno")},
      // 12 MB of text fit, the tables of its 3,000,000 lines do not: refused
      // as the lines come, before their tables are built.
      {"a plain file whose lines pass the budget", "", {"--max-memory", "40M"}, 4, "reading {in} needs about", "",
       shell("(printf '1\\n2\\n3000000\\n'; yes '1 2' | head -n 3000000) > in.geno"), 65536, false,
       "more than the memory budget of 40.0 MB"},
      {"an endless text on standard input", "", {"--max-memory", "24M"}, 4, "reading standard input needs about",
       "yes '1 2'"},
      {"/dev/zero on standard input", "", {}, 3, "standard input:1: this is binary data, not genotype text",
       "cat /dev/zero"},
      // Many replicates of many loci: only the tails of each haplotype's
      // replicate frequencies are kept, and no replicate computes linkage
      // that no output asks for.
      {"many bootstrap replicates", linkedInput(150, 60, 4), {"--bootstrap", "400", "--haplotypes", "replicates.tsv"}},
      // With --ld, the tails of every pair's values or the replicates'
      // tables, whichever is smaller.
      {"many bootstrap replicates with linkage", linkedInput(150, 60, 4),
       {"--bootstrap", "400", "--ld", "ld.tsv"}},
      // Linkage of many loci is written as it is computed.
      {"linkage of many loci with the bootstrap", linkedInput(1200, 40, 4), {"--bootstrap", "10", "--ld", "ld.tsv"}},
      // PLINK and VCF readers build the genotypes without a string per
      // allele or the text of a conversion, and count what they hold: a
      // .ped of 8 MB and a VCF of 13 MB fit, larger ones are refused while
      // they are read.
      {.name = "PLINK of many samples", .input = fittingPed, .file = "in.ped", .map = fittingMap},
      {.name = "PLINK beyond the budget", .input = largePed, .options = {"--max-memory", "48M"}, .status = 4,
       .message = "reading {in} needs about ", .budget = "more than the memory budget of", .file = "in.ped",
       .map = largeMap},
#ifdef HAPFREQ_HAVE_HTSLIB
      {.name = "VCF of many sites", .input = foundersVcf(8000, 400, 4), .file = "in.vcf"},
      {.name = "VCF beyond the budget", .input = foundersVcf(8000, 800, 4), .options = {"--max-memory", "32M"},
       .status = 4, .message = "reading {in} needs about ", .budget = "more than the memory budget of",
       .file = "in.vcf"},
#endif
      // Two million starts of the final EM: only the best start is kept, so
      // the count costs time, not memory.
      {"millions of final-EM starts", "2\n3 3\n3\n1 2 1 2\n1 3 2 3\n2 2 1 3\n", {"--final-em", "--starts", "2000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef HAPFREQ_SANITIZED
    if (c.plainBuildOnly) continue;
    const std::string limit;  // the sanitizers reserve far more address space
#else
    const std::string limit = "ulimit -v " + std::to_string(c.addressKb) + "; ";
#endif
    const fs::path in = dir_ / c.file;
    if (c.make) {
      c.make(in);
    } else if (c.feed.empty()) {
      write(c.file, c.input);
    }
    if (!c.map.empty()) write(fs::path(c.file).replace_extension(".map").string(), c.map);
    std::string command = limit + "cd '" + dir_.string() + "' && " + (c.feed.empty() ? "" : c.feed + " | ") +
                          "timeout 60 '" + HAPFREQ_BINARY + "'";
    for (const std::string& o : c.options) command += " '" + o + "'";
    command += std::string(" '") + (c.feed.empty() ? in.string() : "-") + "' out 2>stderr";
    const int raw = std::system(command.c_str());
    fs::remove(in);
    const std::string err = slurp(dir_ / "stderr");
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << err;
    std::string message = c.message;
    if (const std::size_t at = message.find("{in}"); at != std::string::npos) message.replace(at, 4, in.string());
    if (c.status == 0) {
      EXPECT_EQ(slurp(dir_ / "out").rfind("Haplotypes:\n1\t", 0), 0u);
      EXPECT_NE(slurp(dir_ / "out").find(message), std::string::npos);
    } else {
      EXPECT_EQ(err.rfind("hapfreq: error: " + message, 0), 0u) << err;
      if (c.status == 4) {
        EXPECT_NE(err.find(c.budget), std::string::npos) << err;
      }
      EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
    fs::remove(dir_ / "out");
  }
  EXPECT_NE(slurp(dir_ / "h.tsv").find("\t2147483647\n"), std::string::npos);
  const std::string svg = slurp(dir_ / "p.svg");
  EXPECT_LT(svg.size(), std::size_t{4} << 20);
  std::size_t rects = 0;
  for (std::size_t at = svg.find("<rect"); at != std::string::npos; at = svg.find("<rect", at + 1)) ++rects;
  EXPECT_GE(rects, 200u * 200u);
  // The heatmap's cells, the background and the legend, and the allele
  // cells of the 20 bars, at most 400 loci a row however many there are.
  EXPECT_LE(rects, 200u * 200u + 20u * 400u + 20u);
  EXPECT_NE(svg.find("a cell: the largest r\u00B2 of its 10 \u00D7 10 loci"), std::string::npos);
  // A block is named by its first locus, down the side and under the grid
  // (one block in four here, the cells being smaller than a line).
  std::size_t blockNames = 0;
  for (std::size_t at = svg.find(">L1961<"); at != std::string::npos; at = svg.find(">L1961<", at + 1)) ++blockNames;
  EXPECT_EQ(blockNames, 2u);
  if (havePython()) {
    EXPECT_TRUE(wellFormedForPython(dir_ / "p.svg", {}));
  }
  // 1200 loci: every pair of loci, with its intervals.
  const std::string ld = slurp(dir_ / "ld.tsv");
  EXPECT_EQ(std::count(ld.begin(), ld.end(), '\n'), 1 + 1200 * 1199 / 2);
}

// A run whose estimate explains nobody, or not everybody, says so.
TEST_F(Cli, WarningsOnEmptyEstimates) {
  const std::string golden = std::string(HAPFREQ_GOLDEN_DIR) + "/small_snp.geno";
  const Outcome none = run({"--min-freq", "0.6", "--summary", (dir_ / "s.json").string(), golden, (dir_ / "a").string()});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.err.find("hapfreq: warning: no haplotype survived the estimation of 40 complete individuals"),
            std::string::npos)
      << none.err;
  EXPECT_NE(slurp(dir_ / "s.json").find("\"warnings\": [\"no haplotype survived"), std::string::npos);
  const Outcome some = run({"--min-freq", "0.3", golden, (dir_ / "b").string()});
  EXPECT_NE(some.err.find("hapfreq: warning: 36 of 40 complete individuals have no haplotype pair"), std::string::npos)
      << some.err;
  const Outcome fine = run({"--summary", (dir_ / "s.json").string(), golden, (dir_ / "c").string()});
  EXPECT_EQ(fine.err, "");
  EXPECT_NE(slurp(dir_ / "s.json").find("\"warnings\": []"), std::string::npos);
}

// Most of the sample left out for missing alleles: the estimate describes a
// minority (or nobody), so the run says so and points to --missing use. Half
// or fewer left out is an ordinary dataset and stays silent.
TEST_F(Cli, WarningsOnMostIndividualsLeftOut) {
  // Two loci of two alleles; individuals 2 to 4 each miss one allele.
  const fs::path mostMissing = write("most.geno", "2\n2 2\n4\n1 2 1 1\n0 2 1 2\n1 1 2 0\n2 2 0 1\n");
  const fs::path halfMissing = write("half.geno", "2\n2 2\n4\n1 2 1 1\n0 2 1 2\n1 1 2 1\n2 2 0 1\n");
  const fs::path nothingTyped = write("untyped.geno", "2\n2 2\n3\n0 0 0 0\n0 0 0 0\n1 2 1 0\n");
  const std::string allMissing = std::string(HAPFREQ_GOLDEN_DIR) + "/all_missing.geno";
  const std::string useHint = "; --missing use keeps them, each missing allele standing for any allele of its locus";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{allMissing},
       "10 of 10 individuals have a missing allele and are left out (--missing drop); the report lists no "
       "haplotype" + useHint},
      {{mostMissing.string()},
       "3 of 4 individuals have a missing allele and are left out (--missing drop); the estimate rests on the "
       "other 1" + useHint},
      {{"--missing", "drop", mostMissing.string()}, "3 of 4 individuals have a missing allele"},
      {{"--missing", "use", nothingTyped.string()}, "2 of 3 individuals have no allele typed and are left out; "
                                                     "the estimate rests on the other 1"},
      {{halfMissing.string()}, ""},
      {{"--missing", "use", mostMissing.string()}, ""},
  };
  for (const auto& [args, warning] : cases) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> full{"--summary", (dir_ / "s.json").string()};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back((dir_ / "out").string());
    const Outcome o = run(full);
    EXPECT_EQ(o.status, 0) << o.err;  // a warning, not an error
    const std::string summary = slurp(dir_ / "s.json");
    if (warning.empty()) {
      EXPECT_EQ(o.err, "");
      EXPECT_NE(summary.find("\"warnings\": []"), std::string::npos) << summary;
      continue;
    }
    EXPECT_EQ(o.err.rfind("hapfreq: warning: " + warning, 0), 0u) << o.err;
    EXPECT_NE(summary.find("\"warnings\": [\"" + warning), std::string::npos) << summary;
  }
}

TEST_F(Cli, HelpToAFullDeviceFails) {
  const int raw = std::system(("'" + std::string(HAPFREQ_BINARY) + "' --help >/dev/full 2>/dev/null").c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
}

TEST_F(Cli, InputDirectoryAndUnwritableOutput) {
  const Outcome dirInput = run({dir_.string(), (dir_ / "out").string()});
  EXPECT_EQ(dirInput.status, 1);
  EXPECT_NE(dirInput.err.find("is a directory"), std::string::npos);

  const fs::path in = write("in.geno", "1\n2\n1\n1 2\n");
  const Outcome noFolder = run({in.string(), (dir_ / "no" / "such" / "out").string()});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_NE(noFolder.err.find("cannot write"), std::string::npos) << noFolder.err;
  EXPECT_EQ(leftovers(), std::vector<std::string>{"in.geno"});
}

}  // namespace

namespace {

using hapfreq::test_files::tsv;

const std::string kData = HAPFREQ_TEST_DATA_DIR;

TEST_F(Cli, PlinkInputMatchesItsConversion) {
  const Outcome o = run({"--geno-out", (dir_ / "conv.geno").string(), "--haplotypes", (dir_ / "h.tsv").string(),
                         "--pairs", (dir_ / "p.tsv").string(), kData + "/small.ped", (dir_ / "ped.report").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(run({(dir_ / "conv.geno").string(), (dir_ / "geno.report").string()}).status, 0);
  EXPECT_EQ(slurp(dir_ / "ped.report"), slurp(dir_ / "geno.report"));
  // Alleles numbered in byte order of their labels: A=1 G=2 at snp1.
  EXPECT_EQ(slurp(dir_ / "conv.geno").substr(0, 20), "4\n2 2 2 2\n10\n2 2 1 2");

  const auto haplotypes = tsv(slurp(dir_ / "h.tsv"));
  ASSERT_GT(haplotypes.size(), 1u);
  EXPECT_EQ(haplotypes[0], (std::vector<std::string>{"row", "frequency", "expected_count", "snp1", "snp2", "snp3", "snp4"}));
  for (std::size_t r = 1; r < haplotypes.size(); ++r) {
    EXPECT_EQ(haplotypes[r][0], std::to_string(r));
    // Nine complete individuals (IND4 misses an allele): 18 haplotypes.
    EXPECT_DOUBLE_EQ(std::stod(haplotypes[r][2]), std::stod(haplotypes[r][1]) * 18);
    EXPECT_TRUE(haplotypes[r][3] == "A" || haplotypes[r][3] == "G");
    EXPECT_TRUE(haplotypes[r][4] == "C" || haplotypes[r][4] == "T");
  }
  const auto pairs = tsv(slurp(dir_ / "p.tsv"));
  EXPECT_EQ(pairs[0], (std::vector<std::string>{"individual", "status", "pair", "first_row", "second_row", "share"}));
  bool sawMissing = false;
  for (const auto& row : pairs) {
    if (row[0] == "IND4") {
      EXPECT_EQ(row[1], "missing");
      sawMissing = true;
    }
  }
  EXPECT_TRUE(sawMissing);
  EXPECT_EQ(pairs[1][0], "IND1");
}

// --format ped takes the .map beside the file, whatever its extension.
TEST_F(Cli, PlinkMapBesideAnyExtension) {
  write("study.map", "1 snp1 0 100\n1 snp2 0 200\n");
  const fs::path ped = write("study.txt", "F I1 0 0 1 -9 A G C C\nF I2 0 0 1 -9 A A C T\n");
  const Outcome o = run({"--format", "ped", ped.string(), (dir_ / "out").string()});
  EXPECT_EQ(o.status, 0) << o.err;
}

TEST_F(Cli, PlinkErrors) {
  write("bad.map", "6 snp1 0 5000\n6 snp2 0 5100\n");
  const fs::path ped = write("bad.ped", "F1 I1 0 0 1 -9 A A C C\nF2 I2 0 0 1 -9 A A C\n");
  const Outcome o = run({ped.string(), (dir_ / "out").string()});
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find("bad.ped:2: the line has 3 allele columns"), std::string::npos) << o.err;
  // A .ped without its .map is read as a genotype file, and fails as one.
  const fs::path lone = write("lone.ped", "F1 I1 0 0 1 -9 A A\n");
  EXPECT_EQ(run({lone.string(), (dir_ / "out").string()}).status, 3);
}

// Paths are bytes; the summary stays valid UTF-8 whatever they hold.
// --sort frequency writes the same lines as the report's order, each with
// its own row number, by decreasing frequency and equal ones by row; the
// report and the default table are those of a run without it.
TEST_F(Cli, HaplotypeTableSortedByFrequency) {
  const std::string input = std::string(HAPFREQ_EXAMPLES_DIR) + "/snp.geno";
  ASSERT_EQ(run({"--haplotypes", (dir_ / "plain.tsv").string(), input, (dir_ / "plain.report").string()}).status, 0);
  const Outcome o = run({"--sort", "frequency", "--haplotypes", (dir_ / "sorted.tsv").string(), input,
                         (dir_ / "sorted.report").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(slurp(dir_ / "sorted.report"), slurp(dir_ / "plain.report"));
  const auto plain = tsv(slurp(dir_ / "plain.tsv"));
  const auto sorted = tsv(slurp(dir_ / "sorted.tsv"));
  ASSERT_EQ(sorted.size(), plain.size());
  ASSERT_GT(plain.size(), 20u);
  EXPECT_EQ(sorted.front(), plain.front());
  // The same lines: line k of the report's order is the one numbered k.
  std::vector<std::vector<std::string>> byRow(plain.size());
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    const std::size_t row = std::stoul(sorted[k][0]);
    ASSERT_LT(row, plain.size());
    EXPECT_TRUE(byRow[row].empty()) << "row " << row << " twice";
    byRow[row] = sorted[k];
  }
  for (std::size_t row = 1; row < plain.size(); ++row) EXPECT_EQ(byRow[row], plain[row]) << "row " << row;
  bool moved = false;
  for (std::size_t k = 2; k < sorted.size(); ++k) {
    const double before = std::stod(sorted[k - 1][1]), here = std::stod(sorted[k][1]);
    EXPECT_GE(before, here) << "line " << k;
    if (before == here) {
      EXPECT_LT(std::stoul(sorted[k - 1][0]), std::stoul(sorted[k][0])) << "line " << k;
    }
    moved = moved || sorted[k][0] != plain[k][0];
  }
  EXPECT_TRUE(moved);
  EXPECT_EQ(run({"--sort", "size", input, (dir_ / "x").string()}).status, 2);
}

// --locus-names names a genotype file's loci in the tables and the picture
// and changes nothing else; the named formats refuse it, as do names that
// are not one per locus, and nothing is written then.
TEST_F(Cli, LocusNamesOfGenotypeText) {
  const fs::path in = write("three.geno", "3\n2 2 3\n4\n1 2 1 1 2 3\n1 1 2 2 3 3\n2 2 1 2 1 1\n1 2 1 2 1 2\n");
  const std::vector<std::string> outputs{"--haplotypes", (dir_ / "h.tsv").string(), "--ld", (dir_ / "ld.tsv").string(),
                                         "--plot", (dir_ / "p.svg").string()};
  std::vector<std::string> args = outputs;
  args.insert(args.end(), {in.string(), (dir_ / "plain.report").string()});
  ASSERT_EQ(run(args).status, 0);
  args = outputs;
  args.insert(args.end(), {"--locus-names", "rs7,HLA-B,D6S1", in.string(), (dir_ / "named.report").string()});
  const Outcome named = run(args);
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(slurp(dir_ / "named.report"), slurp(dir_ / "plain.report"));
  const auto table = tsv(slurp(dir_ / "h.tsv"));
  EXPECT_EQ(std::vector<std::string>(table[0].end() - 3, table[0].end()), (std::vector<std::string>{"rs7", "HLA-B", "D6S1"}));
  const auto ld = tsv(slurp(dir_ / "ld.tsv"));
  ASSERT_EQ(ld.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{ld[1][0], ld[1][1], ld[3][0], ld[3][1]}),
            (std::vector<std::string>{"rs7", "HLA-B", "HLA-B", "D6S1"}));
  EXPECT_NE(slurp(dir_ / "p.svg").find(">D6S1<"), std::string::npos);

  write("s.map", "1 snp1 0 100\n");
  const fs::path ped = write("s.ped", "F I1 0 0 1 -9 A G\n");
  const fs::path gl = write("t.gl", "P1%A*01:01+A*02:01^B*08:01+B*07:02\n");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> refused{
      {"VCF", {"--locus-names", "a", std::string(HAPFREQ_TEST_DATA_DIR) + "/small.vcf"}, "vcf input names its own loci"},
      {"PLINK", {"--locus-names", "a", ped.string()}, "ped input names its own loci"},
      {"GL", {"--locus-names", "A,B", gl.string()}, "gl input names its own loci (--loci selects them)"},
      {"too few", {"--locus-names", "a,b", in.string()}, "--locus-names gives 2 names for the 3 loci of " + in.string()},
      {"twice", {"--locus-names", "a,b,a", in.string()}, "each once; a is twice"},
      {"empty", {"--locus-names", "a,,c", in.string()}, "a name is empty"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> a = c.args;
    a.insert(a.end(), {"--haplotypes", (dir_ / "refused.tsv").string(), (dir_ / "refused.report").string()});
    const Outcome o = run(a);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "refused.report"));
    EXPECT_FALSE(fs::exists(dir_ / "refused.tsv"));
  }
}

// --geno-out keeps each locus's name and allele labels after the last
// individual's line, where reading stops: the file reads back to the same
// genotypes (the same report), with no warning, and says what the numbers
// stand for, as the VCF itself does (its ID, REF and ALT columns).
TEST_F(Cli, GenoOutKeepsTheLabels) {
  const std::string vcf = std::string(HAPFREQ_TEST_DATA_DIR) + "/small.vcf";
  const Outcome converted = run({"--geno-out", (dir_ / "c.geno").string(), vcf, (dir_ / "vcf.report").string()});
  ASSERT_EQ(converted.status, 0) << converted.err;
  const Outcome again = run({(dir_ / "c.geno").string(), (dir_ / "geno.report").string()});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(slurp(dir_ / "geno.report"), slurp(dir_ / "vcf.report"));
  std::vector<std::string> expected;
  std::istringstream lines(slurp(vcf));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = tsv(line + "\n")[0];
    const std::string name = f[2] == "." ? f[0] + ":" + f[1] : f[2];
    std::string alleles = f[3] + "\t" + f[4];
    for (char& c : alleles) c = c == ',' ? '\t' : c;
    expected.push_back("#locus\t" + std::to_string(expected.size() + 1) + "\t" + name + "\t" + alleles);
  }
  ASSERT_FALSE(expected.empty());
  const std::string text = slurp(dir_ / "c.geno");
  std::vector<std::string> written;
  std::istringstream out(text);
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("#locus\t", 0) == 0) written.push_back(line);
  }
  EXPECT_EQ(written, expected);
  // Genotype text keeps its own bytes; with --locus-names it gains the names.
  const std::string plainText = "2\n2 2\n2\n1 2 1 1\n2 2 1 2";
  const fs::path plain = write("plain.geno", plainText);
  ASSERT_EQ(run({"--geno-out", (dir_ / "same.geno").string(), plain.string(), (dir_ / "r1").string()}).status, 0);
  EXPECT_EQ(slurp(dir_ / "same.geno"), plainText);
  ASSERT_EQ(run({"--locus-names", "x,y", "--geno-out", (dir_ / "named.geno").string(), plain.string(), (dir_ / "r2").string()}).status, 0);
  const std::string named = slurp(dir_ / "named.geno");
  EXPECT_EQ(named.rfind(plainText + "\n#", 0), 0u) << named;
  EXPECT_NE(named.find("\n#locus\t1\tx\n#locus\t2\ty\n"), std::string::npos) << named;
  const Outcome back = run({(dir_ / "named.geno").string(), (dir_ / "r3").string()});
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(back.err, "");
  EXPECT_EQ(slurp(dir_ / "r3"), slurp(dir_ / "r2"));
}

TEST_F(Cli, SummaryEscapesBytesThatAreNotUtf8) {
  const fs::path in = write("in\xff\xc3\xa9.geno", "1\n2\n1\n1 2\n");
  ASSERT_EQ(run({"--summary", (dir_ / "s.json").string(), in.string(), (dir_ / "out").string()}).status, 0);
  const std::string json = slurp(dir_ / "s.json");
  EXPECT_NE(json.find("in\\ufffd\xc3\xa9.geno"), std::string::npos) << json;  // é stays, 0xff is replaced
  EXPECT_EQ(json.find('\xff'), std::string::npos);
}

TEST_F(Cli, SummaryJson) {
  const std::string golden = std::string(HAPFREQ_GOLDEN_DIR) + "/group_ligation.geno";
  const Outcome o = run({"--summary", (dir_ / "s.json").string(), golden, (dir_ / "out").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string json = slurp(dir_ / "s.json");
  for (const char* field : {"\"version\": ", "\"command_line\": [", "\"individuals\": {\"total\": 200",
                            "\"segments\": 2", "\"strategy\": \"group\", \"passes\": 1", "\"runs_at_iteration_cap\": ",
                            "\"log_likelihood\": -", "\"wall_seconds\": ", "\"peak_memory_kb\": "}) {
    EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
  }
  EXPECT_TRUE(slurp(dir_ / "out") == slurp(std::string(HAPFREQ_GOLDEN_DIR) + "/group_ligation.report"));
}

// The strings of the summary's array `key` (plain strings: the escapes \"
// and \\ only), or nothing when the summary has no such key.
std::optional<std::vector<std::string>> summaryStrings(const std::string& json, const std::string& key) {
  const std::string opening = "\"" + key + "\": [";
  std::size_t at = json.find(opening);
  if (at == std::string::npos) return std::nullopt;
  std::vector<std::string> items;
  for (at += opening.size(); at < json.size() && json[at] != ']'; ++at) {
    if (json[at] != '"') continue;  // the separators
    std::string item;
    for (++at; at < json.size() && json[at] != '"'; ++at) {
      if (json[at] == '\\') ++at;
      item += json[at];
    }
    items.push_back(item);
  }
  return items;
}

// The summary names the haplotype table's columns as the table has them:
// its fixed columns, then one per locus named as in the input, with and
// without the bootstrap's columns. A reader of the summary (the workflow's
// merge) can then tell every locus column from the others.
TEST_F(Cli, SummaryNamesTheHaplotypeTableColumns) {
  std::vector<std::string> genoLoci;
  for (int l = 1; l <= 24; ++l) genoLoci.push_back("L" + std::to_string(l));
  struct Case {
    std::string input;
    std::vector<std::string> options;
    std::vector<std::string> loci;  // from the input file, as written there
  };
  const std::vector<Case> cases{
      {std::string(HAPFREQ_EXAMPLES_DIR) + "/snp.geno", {}, genoLoci},
      {std::string(HAPFREQ_EXAMPLES_DIR) + "/snp.geno", {"--bootstrap", "3"}, genoLoci},
      {std::string(HAPFREQ_TEST_DATA_DIR) + "/small.ped", {}, {"snp1", "snp2", "snp3", "snp4"}},
      {std::string(HAPFREQ_TEST_DATA_DIR) + "/small.ped", {"--bootstrap", "3"}, {"snp1", "snp2", "snp3", "snp4"}},
      {std::string(HAPFREQ_EXAMPLES_DIR) + "/hla_typings.gl", {"--format", "gl"}, {"A", "C", "B"}},
      {std::string(HAPFREQ_EXAMPLES_DIR) + "/hla_typings.gl", {"--format", "gl", "--bootstrap", "3"}, {"A", "C", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.options.empty() ? "" : " " + c.options[0]));
    std::vector<std::string> args = c.options;
    for (const std::string& a : {std::string("--haplotypes"), (dir_ / "h.tsv").string(), std::string("--summary"),
                                 (dir_ / "s.json").string(), c.input, (dir_ / "out").string()}) {
      args.push_back(a);
    }
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string json = slurp(dir_ / "s.json");
    const auto columns = summaryStrings(json, "haplotype_columns");
    const auto loci = summaryStrings(json, "locus_names");
    ASSERT_TRUE(columns && loci) << json;
    EXPECT_EQ(*loci, c.loci);
    std::vector<std::string> header = *columns;
    header.insert(header.end(), loci->begin(), loci->end());
    const auto rows = tsv(slurp(dir_ / "h.tsv"));
    ASSERT_GT(rows.size(), 1u);
    EXPECT_EQ(rows[0], header);
  }
}

// Labels that have broken the tables or the picture, each put in the
// second locus's name and allele (and a sample ID where the format allows).
struct LabelCase {
  const char* name;
  std::string label;
};

std::vector<LabelCase> awkwardLabels() {
  std::string accents;
  for (int k = 0; k < 40; ++k) accents += "\xc3\xa9";  // é, longer than any column: cut inside the run
  return {
      {"UTF-8 cut to fit", accents},
      {"a byte that is not UTF-8", "rs\xff" "1"},
      {"a lead byte cut short", "rs1\xc3"},
      {"control bytes", "rs\x01" "1\x1b[0m"},
      {"DEL", "rs\x7f" "1"},
      {"a non-character", "rs\xef\xbf\xbe" "1"},
      {"markup", "<rs&\"1\">"},
      {"a backslash before t", "rs\\t1"},
      {"carriage return", "rs\r1"},
      {"tab", "rs\t1"},
      {"line feed", "rs\n1"},
  };
}

// Rows as Python's csv module and most readers find them: a row ends at
// LF, CR LF or a lone CR.
std::vector<std::vector<std::string>> rowsAtEveryLineBreak(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.emplace_back(1);
    } else if (c == '\t') {
      rows.back().emplace_back();
    } else {
      rows.back().back() += c;
    }
  }
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// A field read back: \\ \t \n \r and \xHH stand for the bytes they name.
std::string unescapedField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    const std::map<char, char> named{{'\\', '\\'}, {'t', '\t'}, {'n', '\n'}, {'r', '\r'}};
    if (named.count(c)) {
      out += named.at(c);
    } else if (c == 'x' && i + 2 < field.size() && std::isxdigit(static_cast<unsigned char>(field[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(field[i + 2]))) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

// The tables of a run whose second locus (name and allele) is `label`:
// every row has the header's fields, and the label reads back whole.
void expectTablesHoldTheLabel(const fs::path& dir, const std::string& label, bool sampleId) {
  std::map<std::string, std::vector<std::vector<std::string>>> tables;
  for (const char* name : {"h.tsv", "ld.tsv", "p.tsv"}) {
    SCOPED_TRACE(name);
    tables[name] = rowsAtEveryLineBreak(slurp(dir / name));
    const auto& rows = tables[name];
    ASSERT_GT(rows.size(), 1u);
    for (std::size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(rows[r].size(), rows[0].size()) << "row " << r;
  }
  const auto& haplotypes = tables["h.tsv"];
  ASSERT_GE(haplotypes[0].size(), 5u);
  EXPECT_EQ(unescapedField(haplotypes[0][4]), label);
  EXPECT_TRUE(std::any_of(haplotypes.begin() + 1, haplotypes.end(), [&](const auto& row) {
    return row.size() > 4 && unescapedField(row[4]) == label;
  }));
  ASSERT_GE(tables["ld.tsv"][1].size(), 2u);
  EXPECT_EQ(unescapedField(tables["ld.tsv"][1][1]), label);  // the pair of loci 1 and 2
  if (sampleId) {
    const auto& pairs = tables["p.tsv"];
    EXPECT_TRUE(std::any_of(pairs.begin() + 1, pairs.end(), [&](const auto& row) { return unescapedField(row[0]) == label; }));
  }
}

// Three loci, eight individuals; allele 0 or 1 of each locus.
constexpr int kLabelGenotypes[8][3][2] = {
    {{0, 0}, {0, 0}, {0, 0}}, {{0, 1}, {0, 1}, {0, 1}}, {{1, 1}, {1, 1}, {1, 1}}, {{0, 1}, {0, 0}, {0, 1}},
    {{0, 0}, {0, 1}, {1, 1}}, {{1, 1}, {0, 1}, {0, 0}}, {{0, 1}, {1, 1}, {0, 1}}, {{0, 0}, {0, 0}, {0, 1}}};

// Through PLINK, whose fields hold any byte but whitespace: the label names
// the second variant, is one of its alleles and the third sample's ID.
TEST_F(Cli, AwkwardLabelsInPlinkKeepTablesAndPictureWellFormed) {
  const bool python = havePython();
  for (const LabelCase& c : awkwardLabels()) {
    if (std::any_of(c.label.begin(), c.label.end(), [](char b) { return std::isspace(static_cast<unsigned char>(b)); })) {
      continue;
    }
    SCOPED_TRACE(c.name);
    write("l.map", "1 snp1 0 100\n1 " + c.label + " 0 200\n1 snp3 0 300\n");
    const std::string alleles[3][2] = {{"A", "C"}, {c.label, "G"}, {"T", "C"}};
    std::string ped;
    for (int i = 0; i < 8; ++i) {
      ped += "F" + std::to_string(i + 1) + " " + (i == 2 ? c.label : "S" + std::to_string(i + 1)) + " 0 0 1 -9";
      for (int l = 0; l < 3; ++l) {
        for (const int a : kLabelGenotypes[i][l]) ped += " " + alleles[l][a];
      }
      ped += "\n";
    }
    const fs::path in = write("l.ped", ped);
    const Outcome o = run({"--haplotypes", (dir_ / "h.tsv").string(), "--pairs", (dir_ / "p.tsv").string(), "--ld",
                           (dir_ / "ld.tsv").string(), "--plot", (dir_ / "p.svg").string(), in.string(),
                           (dir_ / "out").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    expectTablesHoldTheLabel(dir_, c.label, true);
    if (python) {
      EXPECT_TRUE(wellFormedForPython(dir_ / "p.svg", {dir_ / "h.tsv", dir_ / "ld.tsv", dir_ / "p.tsv"}));
    }
  }
}

// Bootstrap intervals, linkage and the picture: opt-in outputs beside a
// report that stays as it was, the same on every thread count, and seeded.
TEST_F(Cli, BootstrapLinkageAndPlot) {
  const std::string in = std::string(HAPFREQ_EXAMPLES_DIR) + "/many_alleles.geno";
  ASSERT_EQ(run({in, (dir_ / "plain.report").string()}).status, 0);
  std::string tables[2], linkage[2];
  for (int k = 0; k < 2; ++k) {
    const std::string threads = k == 0 ? "1" : "3";
    const Outcome o = run({"--bootstrap", "12", "--threads", threads, "--haplotypes", (dir_ / "h.tsv").string(),
                           "--ld", (dir_ / "ld.tsv").string(), "--plot", (dir_ / "p.svg").string(), in,
                           (dir_ / "b.report").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(slurp(dir_ / "b.report"), slurp(dir_ / "plain.report"));
    tables[k] = slurp(dir_ / "h.tsv");
    linkage[k] = slurp(dir_ / "ld.tsv");
  }
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_EQ(linkage[0], linkage[1]);
  // A budget that holds fewer replicates together runs them in turn, to
  // the same intervals.
  ASSERT_EQ(run({"--bootstrap", "12", "--threads", "3", "--max-memory", "40M", "--haplotypes",
                 (dir_ / "h40.tsv").string(), in, (dir_ / "b.report").string()}).status, 0);
  EXPECT_EQ(slurp(dir_ / "h40.tsv"), tables[0]);
  EXPECT_EQ(tables[0].rfind("row\tfrequency\texpected_count\tci_low\tci_high\tbootstrap_support\tL1\t", 0), 0u);
  std::istringstream rows(tables[0]);
  std::string line;
  std::getline(rows, line);
  int count = 0;
  while (std::getline(rows, line)) {
    std::istringstream cells(line);
    std::string row, f, expected, low, high, support;
    cells >> row >> f >> expected >> low >> high >> support;
    EXPECT_LE(0.0, std::stod(low)) << line;
    EXPECT_LE(std::stod(low), std::stod(high)) << line;
    EXPECT_LE(std::stod(high), 1.0) << line;
    EXPECT_GE(std::stod(support), 0.0) << line;
    EXPECT_LE(std::stod(support), 1.0) << line;
    ++count;
  }
  EXPECT_GT(count, 10);
  // 11 loci: 55 pairs, with their intervals.
  EXPECT_EQ(linkage[0].rfind("locus1\tlocus2\td_prime\tr2\td_prime_low\td_prime_high\tr2_low\tr2_high\twn\nL1\tL2\t", 0), 0u);
  EXPECT_EQ(std::count(linkage[0].begin(), linkage[0].end(), '\n'), 56);
  const std::string svg = slurp(dir_ / "p.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("href"), std::string::npos);

  // Another seed draws other replicates; without --bootstrap the table and
  // --ld have their plain columns.
  ASSERT_EQ(run({"--bootstrap", "12", "--seed", "7", "--haplotypes", (dir_ / "h7.tsv").string(), in,
                 (dir_ / "b.report").string()}).status, 0);
  EXPECT_NE(slurp(dir_ / "h7.tsv"), tables[0]);
  ASSERT_EQ(run({"--haplotypes", (dir_ / "h0.tsv").string(), "--ld", (dir_ / "ld0.tsv").string(), in,
                 (dir_ / "b.report").string()}).status, 0);
  EXPECT_EQ(slurp(dir_ / "h0.tsv").rfind("row\tfrequency\texpected_count\tL1\t", 0), 0u);
  EXPECT_EQ(slurp(dir_ / "ld0.tsv").rfind("locus1\tlocus2\td_prime\tr2\twn\nL1\tL2\t", 0), 0u);
  for (const char* bad : {"0", "-3", "many"}) {
    EXPECT_EQ(run({"--bootstrap", bad, in, (dir_ / "b.report").string()}).status, 2) << bad;
  }
}

// The fields of a tab-separated table, line by line.
std::vector<std::vector<std::string>> tsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// --hwe: a row per locus over the individuals typed there. Locus L1 is
// AA, BB, BB among the typed (n = 3, two copies of A: heterozygote counts 0
// and 2 weigh 3 and 12, so p = 0.2; expected heterozygosity 1 - 1/9 - 4/9);
// the fourth individual lacks an allele at L1, so it is left out there
// under --missing use too, and counts at L2 under --missing drop too (which
// leaves it out of the estimate alone: the report is the one without
// --hwe). L2 has three alleles: the Monte-Carlo test, the same for every
// thread count.
TEST_F(Cli, HardyWeinbergTable) {
  const fs::path in = write("h.geno", "2\n2 3\n4\n1 1 1 2\n2 2 2 3\n2 2 1 3\n1 0 1 1\n");
  struct Case {
    std::vector<std::string> options;
    const char* l2Typed;  // the fourth individual counts at L2
  };
  const std::vector<Case> cases{{{}, "4"}, {{"--missing", "use"}, "4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.l2Typed);
    std::string tables[2];
    for (int k = 0; k < 2; ++k) {
      std::vector<std::string> args = c.options;
      const std::vector<std::string> more{"--hwe", (dir_ / "hwe.tsv").string(), "--hwe-draws", "500", "--threads",
                                          k == 0 ? "1" : "3", in.string(), (dir_ / "out").string()};
      args.insert(args.end(), more.begin(), more.end());
      const Outcome o = run(args);
      ASSERT_EQ(o.status, 0) << o.err;
      tables[k] = slurp(dir_ / "hwe.tsv");
    }
    EXPECT_EQ(tables[0], tables[1]);
    std::vector<std::string> plain = c.options;
    plain.insert(plain.end(), {in.string(), (dir_ / "plain").string()});
    ASSERT_EQ(run(plain).status, 0);
    EXPECT_EQ(slurp(dir_ / "out"), slurp(dir_ / "plain"));
    const auto rows = tsvRows(tables[0]);
    ASSERT_EQ(rows.size(), 3u) << tables[0];
    EXPECT_EQ(rows[0], (std::vector<std::string>{"locus", "typed", "alleles", "observed_het", "expected_het", "p_value",
                                                 "method", "draws"}));
    ASSERT_EQ(rows[1].size(), 8u);
    EXPECT_EQ(rows[1][0], "L1");
    EXPECT_EQ(rows[1][1], "3");
    EXPECT_EQ(rows[1][2], "2");
    EXPECT_EQ(std::stod(rows[1][3]), 0.0);
    EXPECT_NEAR(std::stod(rows[1][4]), 4.0 / 9.0, 1e-15);
    EXPECT_NEAR(std::stod(rows[1][5]), 0.2, 1e-15);
    EXPECT_EQ(rows[1][6], "exact");
    EXPECT_EQ(rows[1][7], "0");
    ASSERT_EQ(rows[2].size(), 8u);
    EXPECT_EQ(rows[2][1], c.l2Typed);
    EXPECT_EQ(rows[2][6], "monte-carlo");
    EXPECT_EQ(rows[2][7], "500");
    EXPECT_GT(std::stod(rows[2][5]), 0.0);
    EXPECT_LE(std::stod(rows[2][5]), 1.0);
  }
  // The summary names the tests only when they were asked for.
  ASSERT_EQ(run({"--summary", (dir_ / "s.json").string(), in.string(), (dir_ / "out").string()}).status, 0);
  EXPECT_EQ(slurp(dir_ / "s.json").find("\"hwe\": ["), std::string::npos);
  ASSERT_EQ(run({"--summary", (dir_ / "s.json").string(), "--hwe", (dir_ / "hwe.tsv").string(), in.string(),
                 (dir_ / "out").string()}).status, 0);
  EXPECT_NE(slurp(dir_ / "s.json").find("\"hwe\": [{\"locus\": \"L1\", \"typed\": 3, \"alleles\": 2"),
            std::string::npos);
  const Outcome bad = run({"--hwe", (dir_ / "bad.tsv").string(), "--hwe-draws", "0", in.string(), (dir_ / "bad").string()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--hwe-draws"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(dir_ / "bad.tsv"));
}

// --ld-pairwise: every pair of loci as the plain --ld of a run on a file of
// those two loci alone (here the pair L1-L3, whose two-locus margins the
// estimate over all three loci need not give).
TEST_F(Cli, PairwiseLinkageIsEachPairsOwnEstimate) {
  const std::vector<std::vector<int>> people{
      {1, 2, 1, 2, 1, 3}, {1, 1, 1, 2, 2, 3}, {2, 2, 1, 1, 1, 1}, {1, 2, 2, 2, 3, 3}, {1, 2, 1, 2, 3, 2},
      {1, 1, 1, 1, 1, 2}, {2, 2, 2, 2, 3, 3}, {1, 2, 1, 2, 2, 2}, {1, 2, 1, 1, 1, 3}, {2, 2, 1, 2, 1, 1},
  };
  std::string all = "3\n2 2 3\n10\n", cut = "2\n2 3\n10\n";
  for (const auto& p : people) {
    for (std::size_t i = 0; i < 6; ++i) all += std::to_string(p[i]) + (i == 5 ? "\n" : " ");
    cut += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[4]) + " " +
           std::to_string(p[5]) + "\n";
  }
  const fs::path in = write("all.geno", all);
  const fs::path two = write("cut.geno", cut);
  ASSERT_EQ(run({"--ld", (dir_ / "plain.tsv").string(), in.string(), (dir_ / "r1").string()}).status, 0);
  const Outcome o = run({"--ld", (dir_ / "pairs.tsv").string(), "--ld-pairwise", in.string(), (dir_ / "r2").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  // The report stays that of the estimate over all loci.
  EXPECT_EQ(slurp(dir_ / "r1"), slurp(dir_ / "r2"));
  ASSERT_EQ(run({"--ld", (dir_ / "alone.tsv").string(), two.string(), (dir_ / "r3").string()}).status, 0);
  const auto pairs = tsvRows(slurp(dir_ / "pairs.tsv"));
  const auto alone = tsvRows(slurp(dir_ / "alone.tsv"));
  ASSERT_EQ(pairs.size(), 4u);
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_EQ(pairs[0], tsvRows(slurp(dir_ / "plain.tsv"))[0]);
  EXPECT_EQ(pairs[2][0], "L1");
  EXPECT_EQ(pairs[2][1], "L3");
  EXPECT_EQ(std::vector<std::string>(pairs[2].begin() + 2, pairs[2].end()),
            std::vector<std::string>(alone[1].begin() + 2, alone[1].end()));
  // Refused before anything is written: without --ld, or with --bootstrap.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--ld-pairwise", in.string(), (dir_ / "no").string()},
           {"--ld-pairwise", "--ld", (dir_ / "no.tsv").string(), "--bootstrap", "5", in.string(), (dir_ / "no").string()}}) {
    const Outcome refused = run(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--ld-pairwise"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    EXPECT_FALSE(fs::exists(dir_ / "no.tsv"));
  }
}

// The bootstrap within the budget: replicates refused in their share of it
// run again with fewer beside them (their final EMs need more than the share
// of eight side by side), and values for --ld that cannot be held are
// refused before any replicate runs, naming them.
TEST_F(Cli, BootstrapWithinTheBudget) {
  const std::string many = std::string(HAPFREQ_EXAMPLES_DIR) + "/many_alleles.geno";
  std::string tables[2];
  for (int k = 0; k < 2; ++k) {
    const Outcome o = run({"--best", "--bootstrap", "6", "--threads", "8", "--max-memory", k == 0 ? "200M" : "4G",
                           "--haplotypes", (dir_ / "h.tsv").string(), many, (dir_ / "b.report").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    tables[k] = slurp(dir_ / "h.tsv");
  }
  EXPECT_EQ(tables[0], tables[1]);

  const fs::path in = write("linked.geno", linkedInput(150, 60, 4));
  const fs::path ld = write("ld.tsv", "previous table\n");
  const Outcome refused = run({"--bootstrap", "2000", "--threads", "4", "--max-memory", "24M", "--ld", ld.string(),
                               in.string(), (dir_ / "refused.report").string()});
  EXPECT_EQ(refused.status, 4) << refused.err;
  EXPECT_NE(refused.err.find("hapfreq: error: keeping the values of 2000 bootstrap replicates ("), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("for --ld"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("more than the memory budget of 24.0 MB (--max-memory)"), std::string::npos)
      << refused.err;
  EXPECT_EQ(slurp(ld), "previous table\n");
  EXPECT_FALSE(fs::exists(dir_ / "refused.report"));
}


// ---- HLA typings: the options, the defaults they bring and the outputs that
// write named haplotypes. ----

// Three patients typed at A and B as GL lines, and the same typings as an
// HLA table. P3 is heterozygous at A only, so every phase is certain and
// the estimate keeps exactly the haplotypes written here.
const char kTypingsGl[] =
    "P1%HLA-A*01:01+HLA-A*01:01^HLA-B*08:01+HLA-B*08:01\n"
    "P2%HLA-A*02:01+HLA-A*02:01^HLA-B*44:02+HLA-B*44:02\n"
    "P3%HLA-A*01:01+HLA-A*02:01^HLA-B*08:01+HLA-B*08:01\n";
const char kTypingsTable[] =
    "id\tA_1\tA_2\tB_1\tB_2\n"
    "P1\tA*01:01\tA*01:01\tB*08:01\tB*08:01\n"
    "P2\tA*02:01\tA*02:01\tB*44:02\tB*44:02\n"
    "P3\tA*01:01\tA*02:01\tB*08:01\tB*08:01\n";

// The options of typings are read, checked and refused with messages that
// name the option and the value; they are refused on input other than GL
// and HLA tables, where they would mean nothing, and the reference table
// of --mac counts as an input no output may overwrite.
TEST_F(Cli, TypingOptionsParsedAndRefused) {
  const std::string gl = write("t.gl", kTypingsGl).string();
  const std::string geno = write("in.geno", "1\n2\n1\n1 2\n").string();
  const std::string mac = write("codes.txt", "AB\t01/02\n").string();
  const std::string out = (dir_ / "out").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // a part of stderr; empty: no message at all
  };
  const std::vector<Case> cases{
      {{"--format", "gl", gl, out}, 0, ""},
      {{"--format=hla-table", write("t.tsv", kTypingsTable).string(), out}, 0, ""},
      {{"--format", "GL", gl, out}, 2, "--format needs geno, vcf, ped, gl or hla-table, not 'GL'"},
      {{"--format", "gl", "--loci", "A,B", gl, out}, 0, ""},
      {{"--format", "gl", "--loci", "HLA-A,HLA-B", gl, out}, 0, ""},
      {{"--format", "gl", "--loci", "A,,B", gl, out}, 2,
       "--loci needs locus names separated by commas, such as A,C,B, not 'A,,B'"},
      {{"--format", "gl", "--loci", "A,B,", gl, out}, 2, "not 'A,B,'"},
      {{"--format", "gl", "--loci", "", gl, out}, 2, "--loci needs locus names separated by commas"},
      {{"--format", "gl", "--loci", "A,B,HLA-A", gl, out}, 2, "(each once; A is twice), not 'A,B,HLA-A'"},
      {{"--format", "gl", "--resolution", "0", gl, out}, 2, "--resolution needs a whole number of at least 1, not '0'"},
      {{"--format", "gl", "--resolution", "2f", gl, out}, 2, "--resolution needs a whole number of at least 1, not '2f'"},
      {{"--format", "gl", "--max-genotypes", "1000", gl, out}, 0, ""},
      {{"--format", "gl", "--max-genotypes", "0", gl, out}, 2,
       "--max-genotypes needs a whole number of at least 1, not '0'"},
      {{"--format", "gl", "--max-genotypes", "-5", gl, out}, 2, "not '-5'"},
      {{"--format", "gl", "--max-genotypes", " 5", gl, out}, 2, "not ' 5'"},
      {{"--format", "gl", "--max-genotypes", "1e6", gl, out}, 2, "not '1e6'"},
      {{"--format", "gl", "--max-genotypes", "18446744073709551616", gl, out}, 2, "not '18446744073709551616'"},
      {{"--format", "gl", "--mac", mac, gl, mac}, 2, "is the input file"},
      {{"--loci", "A", geno, out}, 2, "--loci works on GL and HLA-table input only"},
      {{"--resolution", "2", geno, out}, 2, "--resolution works on GL and HLA-table input only"},
      {{"--mac", mac, geno, out}, 2, "--mac works on GL and HLA-table input only"},
      {{"--max-genotypes", "5", geno, out}, 2, "--max-genotypes works on GL and HLA-table input only"},
      {{"--format", "gl", "--geno-out", (dir_ / "converted").string(), gl, out}, 2,
       "--geno-out converts genotype, VCF and PLINK input only, not HLA typings"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    fs::remove(out);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.message.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      EXPECT_EQ(o.err.rfind("hapfreq: error: ", 0), 0u) << o.err;
      EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
    EXPECT_EQ(fs::exists(out), c.status == 0);
  }
  EXPECT_EQ(slurp(mac), "AB\t01/02\n");

  // --loci reaches the reader: the loci in its order, a locus not listed
  // left out of every table.
  const Outcome reordered = run({"--format", "gl", "--loci", "B,A", "--haplotypes", (dir_ / "h.tsv").string(), gl, out});
  ASSERT_EQ(reordered.status, 0) << reordered.err;
  const auto rows = tsv(slurp(dir_ / "h.tsv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"row", "frequency", "expected_count", "haplotype", "B", "A"}));
  const Outcome onlyA = run({"--format", "gl", "--loci", "A", "--haplotypes", (dir_ / "h.tsv").string(), gl, out});
  ASSERT_EQ(onlyA.status, 0) << onlyA.err;
  EXPECT_NE(onlyA.err.find("hapfreq: warning: "), std::string::npos) << "the ignored locus B passed in silence";
  EXPECT_EQ(tsv(slurp(dir_ / "h.tsv"))[0], (std::vector<std::string>{"row", "frequency", "expected_count", "haplotype", "A"}));

  // The help says how the format is chosen and what --missing does to typings.
  // Words as the help wraps them, each run of blanks and line breaks one blank.
  std::string help;
  std::istringstream words(run({"--help"}).out);
  for (std::string word; words >> word;) help += (help.empty() ? "" : " ") + word;
  for (const char* part : {"--format geno|vcf|ped|gl|hla-table", "[default: by extension, or by content for GL and HLA tables]",
                           "GL and HLA tables use untyped loci unless --missing drop is given",
                           "--loci A,C,B", "--resolution K", "--mac FILE", "--max-genotypes N GL and HLA tables only",
                           "[default: 10000000]"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  }
}

// Registries type some loci only: for GL and HLA tables an untyped locus is
// used as --missing use uses a missing allele, unless --missing drop is
// given. Other input keeps --missing drop as its default.
TEST_F(Cli, TypingsUseUntypedLociByDefault) {
  // P4 types A only.
  const std::string gl = write("t.gl", std::string(kTypingsGl) + "P4%HLA-A*02:01+HLA-A*01:01\n").string();
  const std::string table = write("t.tsv", std::string(kTypingsTable) + "P4\tA*02:01\tA*01:01\t\t\n").string();
  for (const auto& [format, input] : {std::pair<std::string, std::string>{"gl", gl}, {"hla-table", table}}) {
    SCOPED_TRACE(format);
    const auto reportWith = [&, format = format, input = input](std::vector<std::string> options) {
      std::vector<std::string> args{"--format", format, "--summary", (dir_ / "s.json").string()};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(input);
      args.push_back((dir_ / "out").string());
      const Outcome o = run(args);
      EXPECT_EQ(o.status, 0) << o.err;
      return std::pair{slurp(dir_ / "out"), slurp(dir_ / "s.json")};
    };
    const auto [byDefault, defaultSummary] = reportWith({});
    const auto [used, usedSummary] = reportWith({"--missing", "use"});
    const auto [dropped, droppedSummary] = reportWith({"--missing", "drop"});
    EXPECT_TRUE(byDefault == used);
    EXPECT_NE(byDefault.find("Individual ID:#4\n#1\t"), std::string::npos) << byDefault;
    EXPECT_NE(dropped.find("Individual ID:#4\nMissing data!"), std::string::npos) << dropped;
    EXPECT_NE(defaultSummary.find("\"used\": 4"), std::string::npos) << defaultSummary;
    EXPECT_NE(defaultSummary.find("\"missing\": \"use\""), std::string::npos);
    EXPECT_NE(droppedSummary.find("\"used\": 3"), std::string::npos) << droppedSummary;
    EXPECT_NE(droppedSummary.find("\"missing\": \"drop\""), std::string::npos);
    // --best sets the estimation's knobs; it does not take the default away.
    const auto [best, bestSummary] = reportWith({"--best"});
    EXPECT_NE(bestSummary.find("\"missing\": \"use\""), std::string::npos) << bestSummary;
  }
  const std::string geno = write("in.geno", "2\n2 2\n2\n1 2 1 2\n1 2 0 0\n").string();
  ASSERT_EQ(run({geno, (dir_ / "out").string()}).status, 0);
  EXPECT_NE(slurp(dir_ / "out").find("Individual ID:#2\nMissing data!"), std::string::npos);
}

// Alleles a genotype file writes with text after their digits (HLA names
// such as 02:01, typed into the wrong format) are read as their numbers, as
// always, with one warning per run: the first such allele and its line,
// and how many there were in all, over every line (duplicate lines
// included) and whatever the thread count.
TEST_F(Cli, GenotypeTextWarnsOnceOfAllelesWithTextAfterTheirDigits) {
  struct Case {
    const char* name;
    std::string text;
    std::string digitsOnly;  // the same alleles without the text after their digits
    std::string warning;     // empty: none
  };
  const std::string header = "2\n3 3\n";
  const std::vector<Case> cases{
      {"plain", header + "2\n1 2 3 1\n2 2 1 3\n", header + "2\n1 2 3 1\n2 2 1 3\n", ""},
      {"one name", header + "2\n1 2 3 1\n02:01 2 1 3\n", header + "2\n1 2 3 1\n02 2 1 3\n",
       " line 5: 1 allele has text after the digits, which is ignored (the first, '02:01', is read as 2); if they are "
       "HLA allele names, read the file with --format gl or --format hla-table"},
      {"repeated lines", header + "4\n1 2 3 1\n01:01 2 1 03:01\n1 2 3 1\n01:01 2 1 03:01\n",
       header + "4\n1 2 3 1\n01 2 1 03\n1 2 3 1\n01 2 1 03\n",
       " line 5: 4 alleles have text after the digits, which is ignored (the first, '01:01', is read as 1); if they "
       "are HLA allele names, read the file with --format gl or --format hla-table"},
      // "2x" and "3;" are text after digits as much as "02:01" is; a sign is not.
      {"signs and other text", header + "3\n+1 2x 3 1\n1 2 3 1\n2 2 1 3;\n", header + "3\n+1 2 3 1\n1 2 3 1\n2 2 1 3\n",
       " line 4: 2 alleles have text after the digits, which is ignored (the first, '2x', is read as 2); if they are "
       "HLA allele names, read the file with --format gl or --format hla-table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = write("in.geno", c.text);
    const fs::path plain = write("plain.geno", c.digitsOnly);
    ASSERT_EQ(run({plain.string(), (dir_ / "expected").string()}).status, 0);
    for (const char* threads : {"1", "4"}) {
      const Outcome o = run({"--threads", threads, "--summary", (dir_ / "s.json").string(), in.string(),
                             (dir_ / "out").string()});
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(slurp(dir_ / "out") == slurp(dir_ / "expected")) << "the report changed";
      const auto warnings = summaryStrings(slurp(dir_ / "s.json"), "warnings");
      ASSERT_TRUE(warnings);
      if (c.warning.empty()) {
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(*warnings, std::vector<std::string>{});
      } else {
        EXPECT_EQ(o.err, "hapfreq: warning: " + in.string() + c.warning + "\n");
        EXPECT_EQ(*warnings, std::vector<std::string>{in.string() + c.warning});
      }
    }
  }
}

// For named alleles the tables write each haplotype whole, in GL form, and
// the pairs as h1+h2; the picture labels haplotypes with ~; the summary
// lists the extra column among those before the loci. The expected text is
// the fixture's haplotypes, written out by hand. GL lines and an HLA table
// of the same typings write the same.
TEST_F(Cli, NamedHaplotypesInGlForm) {
  const std::vector<std::vector<std::string>> haplotypes{
      {"1", "A*01:01~B*08:01", "A*01:01", "B*08:01"},
      {"2", "A*02:01~B*08:01", "A*02:01", "B*08:01"},
      {"3", "A*02:01~B*44:02", "A*02:01", "B*44:02"},
  };
  const std::vector<std::vector<std::string>> pairs{
      {"individual", "status", "pair", "first_row", "second_row", "share", "pair_gl"},
      {"P1", "listed", "1", "1", "1", "1", "A*01:01~B*08:01+A*01:01~B*08:01"},
      {"P2", "listed", "1", "3", "3", "1", "A*02:01~B*44:02+A*02:01~B*44:02"},
      {"P3", "listed", "1", "1", "2", "1", "A*01:01~B*08:01+A*02:01~B*08:01"},
      {"P4", "missing", "NA", "NA", "NA", "NA", "NA"},
  };
  // The frequencies these phases give: 3, 1 and 2 of the 6 chromosomes.
  const std::vector<double> frequencies{3.0 / 6, 1.0 / 6, 2.0 / 6};
  const std::string gl = write("t.gl", std::string(kTypingsGl) + "P4%HLA-A*02:01+HLA-A*01:01\n").string();
  const std::string table = write("t.tsv", std::string(kTypingsTable) + "P4\tA*02:01\tA*01:01\t\t\n").string();
  for (const auto& [format, input] : {std::pair<std::string, std::string>{"gl", gl}, {"hla-table", table}}) {
    SCOPED_TRACE(format);
    const Outcome o = run({"--format", format, "--missing", "drop", "--haplotypes", (dir_ / "h.tsv").string(),
                           "--pairs", (dir_ / "p.tsv").string(), "--plot", (dir_ / "plot.svg").string(), "--summary",
                           (dir_ / "s.json").string(), input, (dir_ / "out").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto h = tsv(slurp(dir_ / "h.tsv"));
    ASSERT_EQ(h.size(), haplotypes.size() + 1);
    EXPECT_EQ(h[0], (std::vector<std::string>{"row", "frequency", "expected_count", "haplotype", "A", "B"}));
    for (std::size_t r = 0; r < haplotypes.size(); ++r) {
      ASSERT_EQ(h[r + 1].size(), 6u);
      EXPECT_EQ(h[r + 1][0], haplotypes[r][0]);
      EXPECT_NEAR(std::stod(h[r + 1][1]), frequencies[r], 1e-9);
      EXPECT_EQ(std::vector<std::string>(h[r + 1].begin() + 3, h[r + 1].end()),
                std::vector<std::string>(haplotypes[r].begin() + 1, haplotypes[r].end()));
    }
    EXPECT_EQ(tsv(slurp(dir_ / "p.tsv")), pairs);
    const std::string svg = slurp(dir_ / "plot.svg");
    for (const auto& row : haplotypes) EXPECT_NE(svg.find(">" + row[1] + "<"), std::string::npos) << row[1];
    EXPECT_EQ(svg.find("A*01:01-B*08:01"), std::string::npos);
    const auto columns = summaryStrings(slurp(dir_ / "s.json"), "haplotype_columns");
    ASSERT_TRUE(columns);
    EXPECT_EQ(*columns, (std::vector<std::string>{"row", "frequency", "expected_count", "haplotype"}));
  }
  // The genotype text of the same alleles keeps its tables as they were.
  const std::string geno = write("t.geno", "2\n2 2\n3\n1 1 1 1\n2 2 2 2\n1 2 1 1\n").string();
  ASSERT_EQ(run({"--haplotypes", (dir_ / "h.tsv").string(), "--pairs", (dir_ / "p.tsv").string(), geno,
                 (dir_ / "out").string()}).status, 0);
  EXPECT_EQ(tsv(slurp(dir_ / "h.tsv"))[0], (std::vector<std::string>{"row", "frequency", "expected_count", "L1", "L2"}));
  EXPECT_EQ(tsv(slurp(dir_ / "p.tsv"))[0],
            (std::vector<std::string>{"individual", "status", "pair", "first_row", "second_row", "share"}));
}

// The summary of GL and HLA-table input tells what reading the typings
// found, in a "typing" object of fixed keys (read here by Python's JSON
// parser, independent of the writer); other input has none.
TEST_F(Cli, SummaryOfTypings) {
  if (!havePython()) GTEST_SKIP() << "python3 is not installed";
  const std::string gl = write("t.gl", kTypingsGl).string();
  const std::string geno = write("t.geno", "2\n2 2\n3\n1 1 1 1\n2 2 2 2\n1 2 1 1\n").string();
  const std::string check =
      "import json, sys\n"
      "s = json.load(open(sys.argv[1]))\n"
      "if sys.argv[2] == 'none':\n"
      "    sys.exit(0 if 'typing' not in s else 1)\n"
      "t = s['typing']\n"
      "assert set(t) == {'loci', 'ambiguous_individuals', 'genotypes_of_ambiguous', 'left_out_too_ambiguous',"
      " 'max_genotypes'}, sorted(t)\n"
      "assert set(t['genotypes_of_ambiguous']) == {'median', 'max'}\n"
      "for l in t['loci']:\n"
      "    assert set(l) == {'locus', 'alleles_seen', 'resolution', 'typed', 'ambiguous', 'untyped'}, sorted(l)\n"
      "    assert l['locus'] in s['locus_names']\n"
      "assert all(isinstance(t[k], int) for k in ('ambiguous_individuals', 'left_out_too_ambiguous', 'max_genotypes'))\n";
  const fs::path script = write("check.py", check);
  for (const auto& [args, expectTyping] :
       {std::pair<std::vector<std::string>, bool>{{"--format", "gl", gl}, true}, {{geno}, false}}) {
    std::vector<std::string> all{"--summary", (dir_ / "s.json").string()};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back((dir_ / "out").string());
    const Outcome o = run(all);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string command = "python3 '" + script.string() + "' '" + (dir_ / "s.json").string() + "' " +
                                (expectTyping ? "typing" : "none");
    EXPECT_EQ(std::system(command.c_str()), 0) << slurp(dir_ / "s.json");
  }
}

}  // namespace

#ifdef HAPFREQ_HAVE_HTSLIB
#include <htslib/bgzf.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

namespace {

// Copies a VCF into another container (mode "wb" for BCF, "wz" for bgzip).
void convertWithHtslib(const std::string& from, const std::string& to, const char* mode) {
  htsFile* in = hts_open(from.c_str(), "r");
  ASSERT_NE(in, nullptr);
  bcf_hdr_t* header = bcf_hdr_read(in);
  htsFile* out = hts_open(to.c_str(), mode);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bcf_hdr_write(out, header), 0);
  bcf1_t* record = bcf_init();
  while (bcf_read(in, header, record) == 0) ASSERT_EQ(bcf_write(out, header, record), 0);
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  hts_close(in);
  hts_close(out);
}

TEST_F(Cli, VcfAndBcfMatchTheirConversion) {
  const std::string vcf = kData + "/small.vcf";
  const Outcome o = run({"--geno-out", (dir_ / "conv.geno").string(), "--haplotypes", (dir_ / "h.tsv").string(),
                         "--pairs", (dir_ / "p.tsv").string(), vcf, (dir_ / "vcf.report").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(run({(dir_ / "conv.geno").string(), (dir_ / "geno.report").string()}).status, 0);
  EXPECT_EQ(slurp(dir_ / "vcf.report"), slurp(dir_ / "geno.report"));
  // 12 sites, the fifth with two ALT alleles; 24 samples; "./." and ".|1" as missing.
  const std::string conv = slurp(dir_ / "conv.geno");
  EXPECT_EQ(conv.substr(0, conv.find('\n', conv.find('\n') + 1)), "12\n2 2 2 2 3 2 2 2 2 2 2 2");
  EXPECT_NE(slurp(dir_ / "vcf.report").find("Individual ID:#6\nMissing data!"), std::string::npos);
  EXPECT_NE(slurp(dir_ / "vcf.report").find("Individual ID:#10\nMissing data!"), std::string::npos);

  const auto header = tsv(slurp(dir_ / "h.tsv"))[0];
  EXPECT_EQ(header[3], "rs100");
  EXPECT_EQ(header[5], "chr6:2254");  // a site without ID is named by position
  EXPECT_EQ(tsv(slurp(dir_ / "p.tsv"))[1][0], "S01");

  const std::string bcf = (dir_ / "small.bcf").string();
  convertWithHtslib(vcf, bcf, "wb");
  ASSERT_EQ(run({bcf, (dir_ / "bcf.report").string()}).status, 0);
  EXPECT_EQ(slurp(dir_ / "bcf.report"), slurp(dir_ / "vcf.report"));
}

// A VCF from standard input, plain or compressed, gives the file's report.
TEST_F(Cli, VcfFromStandardInput) {
  const std::string vcf = kData + "/small.vcf";
  ASSERT_EQ(run({vcf, (dir_ / "file.report").string()}).status, 0);
  ASSERT_EQ(std::system(("gzip -c '" + vcf + "' > '" + (dir_ / "small.vcf.gz").string() + "'").c_str()), 0);
  for (const std::string& in : {vcf, (dir_ / "small.vcf.gz").string()}) {
    const Outcome o = run({"--format", "vcf", "-", "-"}, in);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(o.out == slurp(dir_ / "file.report"));
  }
  EXPECT_EQ(run({"--format", "vcf", "--region", "chr6:1-10", "-", "-"}, vcf).status, 2);
}

// The regression, end to end: one biallelic locus, so that every genotype
// is its own pair and the fit is least squares of the trait on the copies
// of allele 2 (allele 1 the base). By hand, with x = 0 0 1 1 2 0 and
// y = 1 2 3 4 6 0: Sxx = 10/3, Sxy = 25/3, slope 2.5, intercept 1, residual
// sum of squares 2.5 over 6 - 2, se of the slope sqrt(0.625 / Sxx).
TEST_F(Cli, RegressionTable) {
  const fs::path in = write("in.geno", "1\n2\n6\n1 1\n1 1\n1 2\n2 1\n2 2\n1 1\n");
  const fs::path trait = write("trait.tsv", "id\ty\tcase\n1\t1\t0\n2\t2\t1\n3\t3\t0\n4\t4\t1\n5\t6\t1\n6\t0\t0\n");
  const fs::path glm = dir_ / "glm.tsv";
  const Outcome o = run({in.string(), (dir_ / "out").string(), "--trait", trait.string(), "--trait-column", "y",
                         "--glm", glm.string(), "--summary", (dir_ / "s.json").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto rows = tsv(slurp(glm));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"term", "alleles", "frequency", "coefficient", "se", "z", "p"}));
  EXPECT_EQ(rows[1][0], "intercept");
  EXPECT_NEAR(std::stod(rows[1][3]), 1.0, 1e-12);
  EXPECT_EQ(rows[2][1], "2");
  EXPECT_NEAR(std::stod(rows[2][2]), 4.0 / 12.0, 1e-12);
  EXPECT_NEAR(std::stod(rows[2][3]), 2.5, 1e-12);
  EXPECT_NEAR(std::stod(rows[2][4]), std::sqrt(0.625 * 3.0 / 10.0), 1e-12);
  EXPECT_NEAR(std::stod(rows[2][5]), 2.5 / std::sqrt(0.1875), 1e-10);
  EXPECT_EQ(rows[3], (std::vector<std::string>{"base", "1", rows[3][2], "NA", "NA", "NA", "NA"}));
  const std::string summary = slurp(dir_ / "s.json");
  EXPECT_NE(summary.find("\"regression\": {\"trait\": \"y\", \"trait_type\": \"gaussian\""), std::string::npos) << summary;

  // A binomial trait adds the odds ratio and its interval.
  const Outcome b = run({in.string(), (dir_ / "out").string(), "--trait", trait.string(), "--trait-column", "case",
                         "--trait-type", "binomial", "--glm", glm.string()});
  ASSERT_EQ(b.status, 0) << b.err;
  const auto odds = tsv(slurp(glm));
  ASSERT_EQ(odds[0].size(), 10u);
  EXPECT_EQ(odds[0][7], "or");
  const double coef = std::stod(odds[2][3]), se = std::stod(odds[2][4]);
  EXPECT_NEAR(std::stod(odds[2][7]), std::exp(coef), 1e-12 * std::exp(coef));
  EXPECT_NEAR(std::stod(odds[2][9]), std::exp(coef + 1.959963984540054 * se), 1e-9 * std::exp(coef + 2 * se));
}

TEST_F(Cli, RegressionErrors) {
  const fs::path in = write("in.geno", "1\n2\n6\n1 1\n1 1\n1 2\n2 1\n2 2\n1 1\n");
  // "copies" repeats the copies of allele 2, which the design holds already.
  const fs::path trait = write("trait.tsv", "id\ty\tflat\tcopies\n1\t1\t3\t0\n2\t2\t3\t0\n3\t3\t3\t1\n4\t4\t3\t1\n"
                                            "5\t6\t3\t2\n6\t0\t3\t0\n");
  const std::string out = (dir_ / "out").string(), glm = (dir_ / "glm.tsv").string();
  const std::vector<std::string> withTrait = {in.string(), out, "--trait", trait.string(), "--glm", glm};
  const auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> args = withTrait;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{in.string(), out, "--glm", glm}, "--glm needs --trait"},
      {{in.string(), out, "--trait", trait.string(), "--trait-column", "y", "--glm-min-frequency", "0.1"},
       "--glm-min-frequency needs --glm"},
      {plus({"--trait-column", "y", "--glm-min-frequency", "1"}), "--glm-min-frequency needs a number below 1, not '1'"},
      {plus({"--trait-column", "y", "--glm-min-frequency", "x"}), "--glm-min-frequency needs a number of at least 0, not 'x'"},
      {plus({"--trait-column", "flat"}), "the trait 'flat' takes one value only"},
      {plus({"--trait-column", "y", "--covariates", "copies"}), "the regression's design is singular"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(glm));
    EXPECT_FALSE(fs::exists(out));
  }
}

// ---- Association: the score test on the estimate ----

// The test of a trait, as given on the command line: each refusal names
// the option, or the file and line, and leaves no output behind.
TEST_F(Cli, AssociationOptionErrors) {
  const fs::path in = write("in.geno", "2\n2 2\n4\n1 2 1 2\n1 1 2 2\n2 2 1 1\n1 2 2 2\n");
  const fs::path traits = write("t.tsv", "id\tresp\tmale\n1\t0.5\t1\n2\t1.5\t0\n3\t2.5\t1\n4\t0.1\t0\n");
  const fs::path text = write("text.tsv", "id\tresp\n1\t0.5\n2\tabc\n3\t2.5\n4\t1\n");
  const fs::path notBinary = write("two.tsv", "id\tcase\n1\t0\n2\t1\n3\t2\n4\t1\n");
  const fs::path twice = write("twice.tsv", "id\tresp\n1\t0.5\n1\t1.5\n");
  const std::string out = (dir_ / "out").string();
  const std::string assoc = (dir_ / "a.tsv").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"--trait-column", "resp"}, 2, "--trait-column needs --trait"},
      {{"--assoc", assoc}, 2, "--assoc needs --trait"},
      {{"--trait", traits.string()}, 2, "--trait needs --trait-column naming the trait's column"},
      {{"--trait", traits.string(), "--trait-column", "resp", "--trait-type", "ordinal"}, 2,
       "--trait-type needs gaussian or binomial, not 'ordinal'"},
      {{"--trait", traits.string(), "--trait-column", "resp", "--haplo-effect", "codominant"}, 2,
       "--haplo-effect needs additive, dominant or recessive, not 'codominant'"},
      {{"--trait", traits.string(), "--trait-column", "resp", "--min-count", "-1"}, 2,
       "--min-count needs a number of at least 0, not '-1'"},
      {{"--trait", traits.string(), "--trait-column", "resp", "--permutations", "many"}, 2,
       "--permutations needs a whole number"},
      {{"--trait", traits.string(), "--trait-column", "resp", "--covariates", "male,male"}, 2,
       "--covariates needs column names separated by commas, each once, not 'male,male'"},
      {{"--trait", traits.string(), "--trait-column", "weight"}, 2,
       traits.string() + ": no column 'weight' (the columns are resp, male)"},
      {{"--trait", traits.string(), "--trait-column", "resp", "--covariates", "age"}, 2,
       traits.string() + ": no column 'age'"},
      {{"--trait", traits.string(), "--trait-column", "resp", "--assoc", "-"}, 2,
       "only the report (OUTPUT) can go to standard output, not --assoc"},
      {{"--trait", text.string(), "--trait-column", "resp"}, 3, text.string() + ":3: column 'resp': 'abc' is not a number"},
      {{"--trait", notBinary.string(), "--trait-column", "case", "--trait-type", "binomial"}, 3,
       notBinary.string() + ":4: column 'case': '2' is not 0 or 1"},
      {{"--trait", twice.string(), "--trait-column", "resp"}, 3, twice.string() + ":3: sample '1' is given twice"},
      {{"--trait", (dir_ / "none.tsv").string(), "--trait-column", "resp"}, 1, "none.tsv"},
      {{"--trait", traits.string(), "--trait-column", "resp", "--min-count", "1000"}, 2,
       "no haplotype is expected 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "--assoc") == args.end()) args.insert(args.end(), {"--assoc", assoc});
    args.insert(args.end(), {"--summary", (dir_ / "s.json").string(), in.string(), out});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(assoc));
    EXPECT_FALSE(fs::exists(dir_ / "s.json"));
  }
}

// hla_demo's loci DQB, DRB and B with its response: the table of tested
// haplotypes and the summary's global results, unmatched ids reported, the
// report as without the test, and permutations the same on any thread count.
TEST_F(Cli, AssociationTableSummaryAndWarnings) {
  const std::string dir = std::string(HAPFREQ_TEST_DATA_DIR) + "/score/";
  const std::string geno = dir + "hla_demo_dqb_drb_b.geno";
  // The table without individual 220 and with an id the input lacks.
  std::string table;
  {
    std::istringstream lines(slurp(dir + "hla_demo_traits.tsv"));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("220\t", 0) != 0) table += line + "\n";
    }
    table += "999\t1.0\t0\t1\t30\n";
  }
  const fs::path traits = write("traits.tsv", table);
  const Outcome plain = run({"--missing", "use", "--summary", (dir_ / "plain.json").string(), geno, (dir_ / "plain").string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(slurp(dir_ / "plain.json").find("score_test"), std::string::npos);
  EXPECT_EQ(slurp(dir_ / "plain.json").find("trait"), std::string::npos);

  std::string previous;
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    const Outcome o = run({"--missing", "use", "--trait", traits.string(), "--trait-column", "resp", "--covariates",
                           "male", "--permutations", "300", "--threads", threads, "--assoc",
                           (dir_ / "a.tsv").string(), "--summary", (dir_ / "s.json").string(), geno,
                           (dir_ / "out").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("1 sample id(s) name no individual of the input: '999'"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("1 individual(s) of the input have no row and are left out of the test"), std::string::npos);
    EXPECT_EQ(slurp(dir_ / "out"), slurp(dir_ / "plain"));
    const auto rows = tsv(slurp(dir_ / "a.tsv"));
    ASSERT_GT(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"haplotype", "alleles", "frequency", "score", "p", "p_perm"}));
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const double p = std::stod(rows[r][4]);
      const double z = std::stod(rows[r][3]);
      EXPECT_NEAR(p, std::erfc(std::abs(z) / std::sqrt(2.0)), 1e-12);
      const double k = std::stod(rows[r][5]) * 301 - 1;  // (1 + k)/(B + 1)
      EXPECT_NEAR(k, std::round(k), 1e-6);
      EXPECT_GE(std::stod(rows[r][2]) * 2 * 220, 5.0);  // expected at least --min-count times
    }
    const std::string summary = slurp(dir_ / "s.json");
    EXPECT_NE(summary.find("\"score_test\": {\"trait\": \"resp\", \"trait_type\": \"gaussian\", \"covariates\": [\"male\"]"),
              std::string::npos);
    EXPECT_NE(summary.find("\"individuals\": 219"), std::string::npos);
    EXPECT_NE(summary.find("\"haplotypes_tested\": " + std::to_string(rows.size() - 1)), std::string::npos);
    EXPECT_NE(summary.find("\"permutations\": 300"), std::string::npos);
    const std::string now = slurp(dir_ / "a.tsv") + summary.substr(summary.find("\"score_test\""));
    if (!previous.empty()) {
      EXPECT_EQ(now, previous);
    }
    previous = now;
  }
}

// With the frequencies fixed to haplo.em's own table, the program's global
// statistics are haplo.score's (haplo.stats 1.9.3, bench/score_peer.R) to
// 1e-4.
TEST_F(Cli, AssociationOnHaploEmFrequenciesIsHaploScore) {
  const std::string dir = std::string(HAPFREQ_TEST_DATA_DIR) + "/score/";
  std::map<std::string, std::pair<double, int>> peer;
  {
    std::istringstream lines(slurp(dir + "globals.tsv"));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      const auto cells = tsv(line).front();
      peer[cells[0]] = {std::stod(cells[1]), std::stoi(cells[2])};
    }
  }
  struct Case {
    std::string name, geno, traits;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases{
      {"hla_gaussian", "hla_demo_dqb_drb_b.geno", "hla_demo_traits.tsv", {"--trait-column", "resp"}},
      {"hla_binomial", "hla_demo_dqb_drb_b.geno", "hla_demo_traits.tsv",
       {"--trait-column", "low", "--trait-type", "binomial"}},
      {"hla_gaussian_male_age", "hla_demo_dqb_drb_b.geno", "hla_demo_traits.tsv",
       {"--trait-column", "resp", "--covariates", "male,age"}},
      {"seqhap_1_3", "seqhap_1_3.geno", "seqhap_traits.tsv", {"--trait-column", "disease", "--trait-type", "binomial"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // haplo.em's table under the column names --frequencies reads.
    const std::string table = slurp(dir + c.name + ".em.tsv");
    const std::size_t loci = tsv(table).front().size() - 1;
    std::string header;
    for (std::size_t l = 1; l <= loci; ++l) header += "L" + std::to_string(l) + "\t";
    const fs::path frequencies = write("f.tsv", header + "frequency\n" + table);
    std::vector<std::string> args{"--frequencies", frequencies.string(), "--missing", "use", "--trait", dir + c.traits};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--summary", (dir_ / "s.json").string(), dir + c.geno, (dir_ / "out").string()});
    const Outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string summary = slurp(dir_ / "s.json");
    const std::size_t at = summary.find("\"global\": ");
    ASSERT_NE(at, std::string::npos);
    const double global = std::stod(summary.substr(at + 10));
    ASSERT_EQ(peer.count(c.name), 1u);
    EXPECT_NEAR(global, peer[c.name].first, 1e-4 * peer[c.name].first);
    EXPECT_NE(summary.find("\"df\": " + std::to_string(peer[c.name].second) + ","), std::string::npos);
  }
}

// With --frequencies set to the table haplo.glm fitted from, --glm is that
// fit: every coefficient and standard error to 1e-4 relative (the peer's
// numbers are in tests/data/glm, from the peer run as a black box).
TEST_F(Cli, RegressionOnHaploEmFrequenciesIsHaploGlm) {
  const std::string data = HAPFREQ_TEST_DATA_DIR;
  for (const std::string family : {"gaussian", "binomial"}) {
    SCOPED_TRACE(family);
    const fs::path glm = dir_ / "glm.tsv";
    const Outcome o = run({"--frequencies", data + "/glm/hla_" + family + ".table.tsv", "--missing", "use", "--trait",
                           data + "/score/hla_demo_traits.tsv", "--trait-column", family == "gaussian" ? "resp" : "low",
                           "--trait-type", family, "--covariates", "male", "--glm", glm.string(),
                           "--glm-min-frequency", "0.02", data + "/score/hla_demo_dqb_drb_b.geno",
                           (dir_ / "out").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    std::map<std::string, std::pair<double, double>> ours;
    for (const auto& row : tsv(slurp(glm))) {
      if (row[0] == "term" || row[0] == "base") continue;
      ours[row[1] == "NA" ? row[0] : row[1]] = {std::stod(row[3]), std::stod(row[4])};
    }
    const auto peer = tsv(slurp(data + "/glm/hla_" + family + ".peer.tsv"));
    ASSERT_EQ(ours.size(), peer.size() - 1);
    for (std::size_t r = 1; r < peer.size(); ++r) {
      SCOPED_TRACE(peer[r][0]);
      ASSERT_EQ(ours.count(peer[r][0]), 1u);
      const double coefficient = std::stod(peer[r][1]), se = std::stod(peer[r][2]);
      EXPECT_NEAR(ours[peer[r][0]].first, coefficient, 1e-4 * std::abs(coefficient));
      EXPECT_NEAR(ours[peer[r][0]].second, se, 1e-4 * se);
    }
  }
}

TEST_F(Cli, VcfRegionOfAnIndexedFile) {
  const std::string gz = (dir_ / "small.vcf.gz").string();
  convertWithHtslib(kData + "/small.vcf", gz, "wz");
  ASSERT_EQ(tbx_index_build(gz.c_str(), 0, &tbx_conf_vcf), 0);
  const Outcome o = run({"--region", "chr6:1-2500", "--geno-out", (dir_ / "region.geno").string(), gz,
                         (dir_ / "out").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string region = slurp(dir_ / "region.geno");
  const int sites = std::stoi(region.substr(0, region.find('\n')));
  EXPECT_GT(sites, 0);
  EXPECT_LT(sites, 12);

  // A contig the file does not have is named, with the file's contigs, and
  // a name differing only by "chr" is pointed out, never taken silently.
  const Outcome other = run({"--region", "6:1-2500", gz, (dir_ / "out3").string()});
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("has no contig '6'; it names that contig 'chr6': use --region chr6:1-2500"),
            std::string::npos) << other.err;
  const Outcome absent = run({"--region", "chrX:1-2500", gz, (dir_ / "out3").string()});
  EXPECT_EQ(absent.status, 2);
  EXPECT_NE(absent.err.find("has no contig 'chrX'; its contigs are chr6"), std::string::npos) << absent.err;

  // The index is read too, so it cannot be an output, nor standard output's file.
  const std::string index = slurp(gz + ".tbi");
  const Outcome indexOut = run({"--region", "chr6:1-2500", gz, gz + ".tbi"});
  EXPECT_EQ(indexOut.status, 2);
  EXPECT_NE(indexOut.err.find("is the input file '" + gz + ".tbi'"), std::string::npos) << indexOut.err;
  const Outcome indexStdout = run({"--region", "chr6:1-2500", gz, "-"}, "/dev/null", "1<>'" + gz + ".tbi'");
  EXPECT_EQ(indexStdout.status, 2);
  EXPECT_NE(indexStdout.err.find("the output '-' (standard output) is the input file '" + gz + ".tbi'"),
            std::string::npos)
      << indexStdout.err;
  EXPECT_TRUE(slurp(gz + ".tbi") == index);

  // Without an index a region cannot be read: an uncompressed file and a
  // compressed one without its index fail alike, in one message of ours.
  fs::copy_file(gz, dir_ / "bare.vcf.gz");
  for (const std::string& unindexed : {kData + "/small.vcf", (dir_ / "bare.vcf.gz").string()}) {
    SCOPED_TRACE(unindexed);
    const Outcome noIndex = run({"--region", "chr6:1-2500", unindexed, (dir_ / "out2").string()});
    EXPECT_EQ(noIndex.status, 1);
    EXPECT_EQ(noIndex.err.rfind("hapfreq: error: cannot read '" + unindexed + "' by region", 0), 0u) << noIndex.err;
    EXPECT_EQ(noIndex.err.find("[E::"), std::string::npos) << noIndex.err;
    EXPECT_FALSE(fs::exists(dir_ / "out2"));
  }
}

// A region holds the sites whose POS lies in it, not a longer record that
// starts before it and reaches into it: neighbouring regions share no site.
TEST_F(Cli, VcfRegionTakesTheSitesWhosePositionLiesInIt) {
  std::string text =
      "##fileformat=VCFv4.2\n##contig=<ID=1,length=1000>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\tC\n";
  // A deletion at 98 whose REF reaches 102, then SNPs at 100, 101 and 105.
  text += "1\t98\tdel\tACGTA\tA\t.\t.\t.\tGT\t0/1\t0/0\t1/1\n";
  for (const char* pos : {"100", "101", "105"}) {
    text += std::string("1\t") + pos + "\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\t0/0\n";
  }
  const std::string plain = write("sites.vcf", text).string();
  const std::string gz = (dir_ / "sites.vcf.gz").string();
  convertWithHtslib(plain, gz, "wz");
  ASSERT_EQ(tbx_index_build(gz.c_str(), 0, &tbx_conf_vcf), 0);
  const struct {
    const char* region;
    int sites;
  } cases[] = {{"1:100-104", 2}, {"1:98-100", 2}, {"1:99-105", 3}, {"1:1-1000", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    const Outcome o = run({"--region", c.region, "--geno-out", (dir_ / "region.geno").string(), gz,
                           (dir_ / "out").string()});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string geno = slurp(dir_ / "region.geno");
    EXPECT_EQ(std::stoi(geno.substr(0, geno.find('\n'))), c.sites);
  }
}

TEST_F(Cli, VcfErrorsNameTheSampleAndSite) {
  const std::string head =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"haploid", "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1\n", "site 1:100: sample B has a haploid call"},
      {"triploid", "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1/1\t0/0/1\n", "site 1:100: has 3 alleles per genotype"},
      {"no GT", "1\t100\t.\tA\tG\t.\t.\t.\t.\t.\t.\n", "site 1:100: has no GT field"},
      {"no sites", "", "holds no sites"},
      {"allele beyond the ALT alleles", "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/3\n",
       "site 1:100: sample B calls allele 3, but the site has only 1 ALT allele(s)"},
  };
  for (const auto& [name, body, message] : cases) {
    SCOPED_TRACE(name);
    const fs::path vcf = write("bad.vcf", head + body);
    const Outcome o = run({vcf.string(), (dir_ / "out").string()});
    EXPECT_EQ(o.status, 3);
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
  const fs::path garbage = write("garbage.vcf", "this is not a VCF\n");
  const Outcome o = run({garbage.string(), (dir_ / "out").string()});
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.err.rfind("hapfreq: error: ", 0), 0u) << o.err;  // no htslib lines before ours
}

// Three sites of eight samples, the second with `label` as its ID and ALT
// allele, written through htslib's own records (BCF holds any byte there).
void writeLabelledBcf(const std::string& path, const std::string& label) {
  bcf_hdr_t* header = bcf_hdr_init("w");
  ASSERT_EQ(bcf_hdr_append(header, "##contig=<ID=1>"), 0);
  ASSERT_EQ(bcf_hdr_append(header, "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"), 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(bcf_hdr_add_sample(header, ("S" + std::to_string(i + 1)).c_str()), 0);
  ASSERT_EQ(bcf_hdr_sync(header), 0);
  htsFile* out = hts_open(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(bcf_hdr_write(out, header), 0);
  bcf1_t* record = bcf_init();
  for (int l = 0; l < 3; ++l) {
    bcf_clear(record);
    record->rid = bcf_hdr_name2id(header, "1");
    record->pos = 100 * (l + 1) - 1;
    const std::string id = l == 1 ? label : "snp" + std::to_string(l + 1);
    const std::string alt = l == 1 ? label : "G";
    ASSERT_EQ(bcf_update_id(header, record, id.c_str()), 0);
    const char* alleles[] = {"A", alt.c_str()};
    ASSERT_EQ(bcf_update_alleles(header, record, alleles, 2), 0);
    std::vector<int32_t> gt;
    for (const auto& sample : kLabelGenotypes) {
      for (const int a : sample[l]) gt.push_back(bcf_gt_unphased(a));
    }
    ASSERT_EQ(bcf_update_genotypes(header, record, gt.data(), static_cast<int>(gt.size())), 0);
    ASSERT_EQ(bcf_write(out, header, record), 0);
  }
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  hts_close(out);
}

// Through BCF, and through VCF text (whose fields hold a CR, as one
// reported, but no tab or LF).
TEST_F(Cli, AwkwardLabelsInVcfAndBcfKeepTablesAndPictureWellFormed) {
  const bool python = havePython();
  for (const LabelCase& c : awkwardLabels()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> inputs{(dir_ / "l.bcf").string()};
    writeLabelledBcf(inputs[0], c.label);
    if (c.label.find_first_of("\t\n") == std::string::npos) {
      std::string vcf =
          "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
      for (int i = 0; i < 8; ++i) vcf += "\tS" + std::to_string(i + 1);
      for (int l = 0; l < 3; ++l) {
        vcf += "\n1\t" + std::to_string(100 * (l + 1)) + "\t" + (l == 1 ? c.label : "snp" + std::to_string(l + 1)) +
               "\tA\t" + (l == 1 ? c.label : "G") + "\t.\t.\t.\tGT";
        for (const auto& sample : kLabelGenotypes) {
          vcf += "\t" + std::to_string(sample[l][0]) + "/" + std::to_string(sample[l][1]);
        }
      }
      inputs.push_back(write("l.vcf", vcf + "\n").string());
    }
    for (const std::string& in : inputs) {
      SCOPED_TRACE(in);
      const Outcome o = run({"--haplotypes", (dir_ / "h.tsv").string(), "--pairs", (dir_ / "p.tsv").string(), "--ld",
                             (dir_ / "ld.tsv").string(), "--plot", (dir_ / "p.svg").string(), in,
                             (dir_ / "out").string()});
      ASSERT_EQ(o.status, 0) << o.err;
      expectTablesHoldTheLabel(dir_, c.label, false);
      if (python) {
        EXPECT_TRUE(wellFormedForPython(dir_ / "p.svg", {dir_ / "h.tsv", dir_ / "ld.tsv", dir_ / "p.tsv"}));
      }
    }
  }
}

// A BGZF VCF cut at a block boundary, without the empty block that ends a
// complete file (what a writer killed part way leaves), is refused alike
// from a file and from a pipe, which cannot seek to the file's end; the
// whole file through a pipe is read.
TEST_F(Cli, VcfCutAtABlockBoundaryIsRefusedFromAPipeToo) {
  std::string head =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\tC\n";
  std::string first;
  std::string rest;
  for (int site = 0; site < 30; ++site) {
    const std::string calls[] = {"0/0", "0/1", "1/1"};
    (site < 12 ? first : rest) += "1\t" + std::to_string(100 + site) + "\t.\tA\tG\t.\t.\t.\tGT\t" + calls[site % 3] +
                                  "\t" + calls[(site / 3) % 3] + "\t" + calls[(site / 9) % 3] + "\n";
  }
  const std::string whole = (dir_ / "whole.vcf.gz").string();
  BGZF* out = bgzf_open(whole.c_str(), "w");
  ASSERT_NE(out, nullptr);
  const std::string firstBlock = head + first;
  ASSERT_EQ(bgzf_write(out, firstBlock.data(), firstBlock.size()), static_cast<ssize_t>(firstBlock.size()));
  ASSERT_EQ(bgzf_flush(out), 0);  // the first 12 sites end a block
  const auto cut = static_cast<std::uintmax_t>(bgzf_tell(out) >> 16);
  ASSERT_EQ(bgzf_write(out, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ASSERT_EQ(bgzf_close(out), 0);
  const fs::path cutPath = dir_ / "cut.vcf.gz";
  fs::copy_file(whole, cutPath);
  fs::resize_file(cutPath, cut);

  const auto throughPipe = [&](const fs::path& in) {
    const std::string command = "cat '" + in.string() + "' | '" + HAPFREQ_BINARY + "' --format vcf --geno-out '" +
                                (dir_ / "g.geno").string() + "' - '" + (dir_ / "out").string() + "' 2>'" +
                                (dir_ / "stderr").string() + "'";
    const int raw = std::system(command.c_str());
    return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", slurp(dir_ / "stderr")};
  };
  const Outcome file = run({cutPath.string(), (dir_ / "out").string()});
  const Outcome pipe = throughPipe(cutPath);
  for (const Outcome& o : {file, pipe}) {
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_NE(o.err.find(": after 12 sites: cannot be read: no BGZF EOF marker"), std::string::npos) << o.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "g.geno"));
  const Outcome complete = throughPipe(whole);
  ASSERT_EQ(complete.status, 0) << complete.err;
  EXPECT_EQ(slurp(dir_ / "g.geno").rfind("30\n", 0), 0u);
}

// Contigs whose names hold colons (GRCh38's HLA alleles) can be read by
// region: bare, with a range after the last colon, or in braces; where a
// text reads both as a contig and as a range of another, the braces decide.
TEST_F(Cli, VcfRegionOnContigsWithColons) {
  std::string text = "##fileformat=VCFv4.2\n";
  for (const char* contig : {"6", "HLA-A*01:01:01:01", "HLA-B*07", "HLA-B*07:02"}) {
    text += std::string("##contig=<ID=") + contig + ">\n";
  }
  text += "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\n";
  const auto site = [](const std::string& contig, int pos) {
    return contig + "\t" + std::to_string(pos) + "\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\n";
  };
  text += site("6", 50);
  for (const int pos : {100, 200, 300}) text += site("HLA-A*01:01:01:01", pos);
  text += site("HLA-B*07", 2) + site("HLA-B*07:02", 10);
  const std::string gz = (dir_ / "hla.vcf.gz").string();
  convertWithHtslib(write("hla.vcf", text).string(), gz, "wz");
  ASSERT_EQ(tbx_index_build(gz.c_str(), 0, &tbx_conf_vcf), 0);
  const struct {
    const char* region;
    int sites;  // 0: refused with status 2 and `message`
    const char* message;
  } cases[] = {
      {"HLA-A*01:01:01:01:1-250", 2, ""},
      {"HLA-A*01:01:01:01", 3, ""},
      {"{HLA-A*01:01:01:01}:150-", 2, ""},
      {"{HLA-A*01:01:01:01}", 3, ""},
      {"6:1-1,000", 1, ""},
      {"{HLA-B*07}:2", 1, ""},
      {"{HLA-B*07:02}", 1, ""},
      {"HLA-B*07:02", 0, "is ambiguous: the file has the contigs 'HLA-B*07:02' and 'HLA-B*07'"},
      {"HLA-A*01:01:01:02N", 0, "has no contig 'HLA-A*01:01:01:02N'; its contigs are 6, HLA-A*01:01:01:01"},
      {"{HLA-A*01:01:01:01", 0, "is not a region"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.region);
    fs::remove(dir_ / "region.geno");
    const Outcome o = run({"--region", c.region, "--geno-out", (dir_ / "region.geno").string(), gz,
                           (dir_ / "out").string()});
    if (c.sites == 0) {
      EXPECT_EQ(o.status, 2);
      EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
      EXPECT_FALSE(fs::exists(dir_ / "region.geno"));
      continue;
    }
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string geno = slurp(dir_ / "region.geno");
    EXPECT_EQ(std::stoi(geno.substr(0, geno.find('\n'))), c.sites);
  }
}

// Split multi-allelic records (bcftools norm -m-) keep their ID and
// position: the run goes on, with one warning naming the repeated names and
// the first site that repeats one.
TEST_F(Cli, VcfRepeatedLocusNamesAreWarnedAbout) {
  const std::string head =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\tC\n";
  const std::string split = head +
      "1\t100\trs7\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t1/1\n1\t100\trs7\tA\tT\t.\t.\t.\tGT\t0/0\t0/1\t0/0\n"
      "1\t150\trs8\tC\tT\t.\t.\t.\tGT\t0/1\t1/1\t0/0\n"
      "1\t200\t.\tA\tG\t.\t.\t.\tGT\t0/1\t1/1\t0/0\n1\t200\t.\tA\tC\t.\t.\t.\tGT\t0/0\t0/0\t0/1\n";
  const fs::path vcf = write("split.vcf", split);
  const Outcome o = run({"--summary", (dir_ / "s.json").string(), vcf.string(), (dir_ / "out").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "hapfreq: warning: '" + vcf.string() +
                       "': 2 locus names stand for more than one site (rs7, 1:200), first repeated at site 1:100; "
                       "the tables cannot tell such loci apart by name (split multi-allelic records keep their ID "
                       "and position: bcftools annotate --set-id gives them their own)\n");
  EXPECT_NE(slurp(dir_ / "s.json").find("\"warnings\": [\"'" + vcf.string() + "': 2 locus names"), std::string::npos);
  // Names that differ give no warning.
  const fs::path distinct = write("distinct.vcf", head + "1\t100\trs7\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t1/1\n"
                                                         "1\t100\trs9\tA\tT\t.\t.\t.\tGT\t0/0\t0/1\t0/0\n");
  const Outcome plain = run({distinct.string(), (dir_ / "out").string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
}

// A lone "." among diploid calls is a missing genotype.
TEST_F(Cli, VcfLoneDotIsMissing) {
  const fs::path vcf = write("dot.vcf",
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tA\tB\tC\n"
      "1\t100\t.\tA\tG\t.\t.\t.\tGT\t0/1\t.\t1/1\n1\t200\t.\tC\tT\t.\t.\t.\tGT\t0|1\t0/0\t1/1\n");
  const Outcome o = run({vcf.string(), (dir_ / "out").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(slurp(dir_ / "out").find("Individual ID:#2\nMissing data!"), std::string::npos);
}

}  // namespace
#endif

// hla_demo written as an HLA table and as GL lines (names from the codes the
// genotype file numbers in increasing value) is the genotype file's data:
// the same report, to the byte, whichever missing handling and allele order
// both runs are given. Frequency order breaks equal counts by the alleles'
// numbers for both, the nomenclature's order, not by the labels' bytes
// (DPB*11011 would come before DPB*1301).
TEST_F(Cli, NamedHlaDemoGivesTheGenotypeFilesReport) {
  const std::string geno = kData + "/hla_demo.geno";
  const std::vector<std::vector<std::string>> named{{"--format", "hla-table", kData + "/hla_demo.tsv"},
                                                    {"--format", "gl", kData + "/hla_demo.gl"}};
  for (const char* missing : {"use", "drop"}) {
    for (const char* order : {"input", "frequency"}) {
      SCOPED_TRACE(std::string("--missing ") + missing + " --allele-order " + order);
      const Outcome numeric = run({"--missing", missing, "--allele-order", order, geno, (dir_ / "geno.report").string()});
      ASSERT_EQ(numeric.status, 0) << numeric.err;
      for (const std::vector<std::string>& input : named) {
        SCOPED_TRACE(input[1]);
        std::vector<std::string> args{"--missing", missing, "--allele-order", order};
        args.insert(args.end(), input.begin(), input.end());
        args.push_back((dir_ / "named.report").string());
        const Outcome o = run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(slurp(dir_ / "named.report"), slurp(dir_ / "geno.report"));
      }
    }
  }
}

namespace {

// Four individuals of two loci, individuals 1 and 3 homozygous 1-1, 2 and 4
// homozygous 2-2, with a table giving them populations.
constexpr const char* kStrataInput = "2\n2 2\n4\n1 1 1 1\n2 2 2 2\n1 1 1 1\n2 2 2 2\n";

TEST_F(Cli, StrataTablesAndTheirRefusals) {
  const fs::path in = write("in.geno", kStrataInput);
  const std::string out = (dir_ / "out").string();
  const std::string table = (dir_ / "strata.tsv").string();
  struct Case {
    const char* what;
    std::string strata;  // the table's text; empty: no table written
    std::vector<std::string> options;
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {"--strata-out alone", "", {"--strata-out", (dir_ / "s.tsv").string()}, 2, "--strata-out needs --strata"},
      {"--permutations alone", "", {"--permutations", "5"}, 2, "--permutations needs --strata"},
      {"--strata-column alone", "", {"--strata-column", "x"}, 2, "--strata-column needs --strata"},
      {"no permutations", "id\tpop\n1\ta\n", {"--strata", table, "--permutations", "0"}, 2,
       "--permutations needs a whole number of at least 1, not '0'"},
      {"no such table", "", {"--strata", (dir_ / "none.tsv").string()}, 1, "none.tsv"},
      {"no such column", "id\tpop\n1\ta\n2\tb\n", {"--strata", table, "--strata-column", "sex"}, 2, "sex"},
      {"a short line", "id\tpop\n1\ta\n2\n", {"--strata", table}, 3, "strata.tsv:3:"},
      {"an id twice", "id\tpop\n1\ta\n1\tb\n", {"--strata", table}, 3, "strata.tsv:3:"},
      {"a population named pooled", "id\tpop\n1\ta\n2\tpooled\n", {"--strata", table}, 3,
       "strata.tsv:3: column 'pop': 'pooled' names the pooled sample's rows"},
      {"one population", "id\tpop\n1\ta\n2\ta\n3\tNA\n", {"--strata", table}, 3,
       "fall into 1 population(s); comparing populations needs at least two"},
      {"the table as an output", "id\tpop\n1\ta\n2\tb\n", {"--strata", table, "--strata-out", table}, 2,
       "is the input file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(table);
    fs::remove(out);
    if (!c.strata.empty()) write("strata.tsv", c.strata);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {in.string(), out});
    const Outcome o = run(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir_ / "s.tsv"));
  }
}

TEST_F(Cli, StrataLongTableSummaryAndWarnings) {
  const fs::path in = write("in.geno", kStrataInput);
  // Individual 4 has no row, 9 is no individual, 2's population is missing.
  const fs::path table = write("strata.tsv", "id\tsex\tsite\n1\tf\tnorth\n9\tm\tsouth\n2\tNA\tsouth\n3\tm\tsouth\n");
  const fs::path plain = dir_ / "plain";
  ASSERT_EQ(run({in.string(), plain.string()}).status, 0);
  const fs::path out = dir_ / "out";
  const fs::path longTable = dir_ / "long.tsv";
  const fs::path summary = dir_ / "summary.json";
  const Outcome o = run({"--strata", table.string(), "--strata-column", "sex", "--strata-out", longTable.string(),
                         "--summary", summary.string(), "--permutations", "9", in.string(), out.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("strata.tsv:3: sample id '9' names no individual of the input"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("strata.tsv: 2 individual(s) of the input have no population (column 'sex')"),
            std::string::npos)
      << o.err;
  // The report is the whole input's, as without populations.
  EXPECT_EQ(slurp(out), slurp(plain));
  // f holds individual 1 (haplotype 1-1 twice), m individual 3 (the same),
  // pooled both: every frequency is 1 and every count 2 n.
  EXPECT_EQ(slurp(longTable),
            "population\trow\tfrequency\texpected_count\tL1\tL2\n"
            "f\t1\t1\t2\t1\t1\n"
            "m\t1\t1\t2\t1\t1\n"
            "pooled\t1\t1\t4\t1\t1\n");
  const std::string json = slurp(summary);
  EXPECT_NE(json.find("\"strata\": {\"file\": \"" + table.string() + "\", \"column\": \"sex\""), std::string::npos)
      << json;
  // One haplotype everywhere: G is 0, every permutation reaches it, and the
  // populations do not differ (Hw = Hb = 0 leaves F_ST undefined).
  EXPECT_NE(json.find("\"g\": 0, \"permutations\": 9, \"permutations_at_least\": 9, \"p_value\": 1, "
                      "\"fst_estimator\": \"Hudson\", \"fst\": null"),
            std::string::npos)
      << json;
  // With --bootstrap each population's rows are what a run on a file of its
  // individuals alone writes, intervals and all.
  const std::vector<std::string> rows{"1 1 1 2", "2 2 1 2", "1 2 1 1", "1 1 2 2", "2 1 1 2", "1 1 1 1", "2 2 2 2"};
  std::string mixed = "2\n2 2\n7\n";
  std::string own = "2\n2 2\n3\n";
  std::string sites = "id\tsite\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    mixed += rows[i] + "\n";
    sites += std::to_string(i + 1) + (i % 2 == 0 ? "\tx\n" : "\ty\n");
    if (i % 2 == 1) own += rows[i] + "\n";
  }
  const fs::path mixedIn = write("mixed.geno", mixed);
  const fs::path ownIn = write("own.geno", own);
  const fs::path sitesTable = write("sites.tsv", sites);
  const fs::path ownTable = dir_ / "own.tsv";
  ASSERT_EQ(run({"--bootstrap", "6", "--haplotypes", ownTable.string(), ownIn.string(), (dir_ / "own").string()}).status, 0);
  ASSERT_EQ(run({"--bootstrap", "6", "--strata", sitesTable.string(), "--strata-out", longTable.string(),
                 mixedIn.string(), out.string()}).status,
            0);
  std::string expected;
  std::istringstream ownLines(slurp(ownTable));
  std::string line;
  std::getline(ownLines, line);
  const std::string header = "population\t" + line + "\n";
  while (std::getline(ownLines, line)) expected += "y\t" + line + "\n";
  const std::string got = slurp(longTable);
  EXPECT_EQ(got.substr(0, header.size()), header);
  EXPECT_NE(header.find("ci_low\tci_high\tbootstrap_support"), std::string::npos);
  EXPECT_NE(got.find("\n" + expected), std::string::npos) << got;

  // Without --strata the summary's settings name none of its options.
  const fs::path before = dir_ / "before.json";
  ASSERT_EQ(run({"--summary", before.string(), in.string(), plain.string()}).status, 0);
  for (const char* key : {"\"strata\"", "\"strata-column\"", "\"strata-out\"", "\"permutations\""}) {
    EXPECT_EQ(slurp(before).find(key), std::string::npos) << key;
  }
  EXPECT_NE(json.find("\"strata-column\": \"sex\""), std::string::npos);
}

}  // namespace
