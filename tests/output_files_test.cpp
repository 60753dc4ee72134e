#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/thread_pool.hpp"
#include "cli/output_files.hpp"
#include "support/text_files.hpp"

namespace hapfreq::cli {
namespace {

namespace fs = std::filesystem;

using test_files::slurp;

// A signal that arrives while the outputs are moved into place waits until
// all of them are there; then it ends the process, and stderr says the
// outputs were written. The signal is made pending before the commit, the
// one moment a test can pick without racing. It is sent to the process, so
// with a thread pool alive any thread that does not block it could take it
// (and end the run with only some outputs renamed); the pool's workers must
// leave it to the thread that commits.
TEST(OutputFiles, SignalDuringCommitWaitsForEveryOutput) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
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
      const ThreadPool pool(threads);
      OutputFiles outputs;
      outputs.stage((dir / "a").string(), "new a\n");
      outputs.stage((dir / "b").string(), "new b\n");
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      ::sigprocmask(SIG_BLOCK, &term, nullptr);
      ::kill(::getpid(), SIGTERM);
      // Time for a worker that does not block the signal to take it.
      const timespec pause{0, 100'000'000};
      ::nanosleep(&pause, nullptr);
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
  // A symbolic link names the file it leads to, made yet or not.
  fs::create_symlink("sub/new.tsv", dir / "ahead");
  fs::create_symlink("ahead", dir / "ahead2");
  EXPECT_TRUE(samePath(d + "/ahead2", d + "/sub/new.tsv"));
  EXPECT_FALSE(samePath(d + "/ahead", d + "/new.tsv"));
  fs::create_symlink(dir / "old", dir / "sub" / "to-old");
  EXPECT_TRUE(samePath(d + "/sub/to-old", d + "/link"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hapfreq::cli
