#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/output_files.hpp"

namespace hapfreq {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A signal that arrives while the outputs are moved into place waits until
// all of them are there; then it ends the process, and stderr says the
// outputs were written. The signal is made pending before the commit, the
// one moment a test can pick without racing.
TEST(OutputFiles, SignalDuringCommitWaitsForEveryOutput) {
  const fs::path dir = fs::temp_directory_path() / ("hapfreq_commit_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "a") << "old a\n";
  std::ofstream(dir / "b") << "old b\n";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    removeTemporariesOnInterrupt();
    OutputFiles outputs;
    outputs.stage((dir / "a").string(), "new a\n");
    outputs.stage((dir / "b").string(), "new b\n");
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    ::raise(SIGTERM);
    outputs.commit();
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    ::_exit(0);  // not reached: the signal ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(slurp(dir / "a"), "new a\n");
  EXPECT_EQ(slurp(dir / "b"), "new b\n");
  EXPECT_EQ(slurp(dir / "stderr"), "hapfreq: interrupted; every output was written first\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 3u);  // a, b, stderr: no temporary left
  fs::remove_all(dir);
}

TEST(OutputFiles, SamePathWhetherOrNotTheFileExists) {
  const fs::path dir = fs::temp_directory_path() / ("hapfreq_paths_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  const std::string d = dir.string();
  EXPECT_TRUE(samePath(d + "/new.tsv", d + "/./new.tsv"));
  EXPECT_TRUE(samePath(d + "/new.tsv", d + "/sub/../new.tsv"));
  EXPECT_FALSE(samePath(d + "/new.tsv", d + "/sub/new.tsv"));
  std::ofstream(dir / "old") << "x";
  fs::create_hard_link(dir / "old", dir / "link");
  EXPECT_TRUE(samePath(d + "/old", d + "/link"));
  EXPECT_FALSE(samePath(d + "/old", d + "/new.tsv"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hapfreq
