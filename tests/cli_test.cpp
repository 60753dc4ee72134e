// The program end to end: reports, messages and exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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

  Outcome run(const std::vector<std::string>& args) const {
    std::string command = std::string("'") + HAPFREQ_BINARY + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + (dir_ / "stdout").string() + "' 2>'" + (dir_ / "stderr").string() + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir_ / "stdout"), slurp(dir_ / "stderr")};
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
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(slurp(out) == slurp(expected)) << "report differs";
  }
  EXPECT_EQ(cases, 9);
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

TEST_F(Cli, UsageAndHelp) {
  const Outcome none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("hapfreq: error:", 0), 0u);
  EXPECT_NE(none.err.find("usage: hapfreq INPUT OUTPUT"), std::string::npos);
  EXPECT_EQ(run({"only-input"}).status, 2);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  for (const char* flag : {"-h", "--help"}) {
    const Outcome help = run({flag});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: hapfreq INPUT OUTPUT"), std::string::npos);
    EXPECT_EQ(help.err, "");
  }
}

TEST_F(Cli, FailuresLeaveNoReportAndKeepAnExistingOne) {
  struct Case {
    std::string name;
    std::string input;  // empty: the input path does not exist
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {"missing input", "", 1, "cannot open"},
      {"bad locus count", "0\n2\n1\n1 1\n", 3, ":1: the locus count is 0"},
      {"allele out of range", "1\n2\n2\n1 2\n1 3\n", 3, ":5: the second allele of locus 1 is 3, outside 1..2"},
      {"too few lines", "1\n2\n3\n1 2\n", 3, ":4: the file ends after 1 of 3 genotype lines"},
      {"not a number", "1\n2\n1\nx 1\n", 3, ":4: the first allele of locus 1 'x' is not a number"},
      {"too many haplotypes", "10\n99999 99999 99999 99999 99999 99999 99999 99999 99999 99999\n0\n", 3,
       ":2: loci 1 to 10 have more than 2^62 haplotypes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = c.input.empty() ? dir_ / "absent.geno" : write("in.geno", c.input);
    const fs::path out = write("report.txt", "previous report\n");
    const Outcome o = run({in.string(), out.string()});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err.rfind("hapfreq: error: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(in.string()), std::string::npos) << o.err;
    EXPECT_EQ(slurp(out), "previous report\n");
    fs::remove(dir_ / "in.geno");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"report.txt"});
    fs::remove(out);
  }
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
