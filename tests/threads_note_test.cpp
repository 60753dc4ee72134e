#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run.hpp"

namespace hapfreq::cli {
namespace {

// The progress line on threads and cores: said where the threads used find
// fewer free cores than they are (the load average, rounded, counting the
// busy cores), or where more threads were asked for than there are cores;
// silent otherwise, and for one thread.
TEST(ThreadsNote, SaysWhereTheThreadsFindFewerCores) {
  struct Case {
    int asked;
    int cores;
    double load;
    std::string note;
  };
  const std::vector<Case> cases{
      {4, 15, 2.4, ""},     // 13 free
      {4, 15, 11.0, ""},    // 4 free: as many as threads
      {1, 15, 20.0, ""},    // one thread: nothing to share
      {4, 15, -1.0, ""},    // load unknown
      {4, 15, 11.6, "about 3 of 15 cores are free (load average 11.60): the 4 threads share busy cores, and the run "
                    "takes longer than on 4 free cores"},
      {0, 8, 0.4, ""},      // every core, all free
      {0, 8, 1.5, "about 6 of 8 cores are free (load average 1.50): the 8 threads share busy cores, and the run takes "
                  "longer than on 8 free cores"},
      {4, 2, 0.0, "4 threads asked for, 2 cores: 2 threads are used"},
      {4, 2, 30.0, "4 threads asked for, 2 cores: 2 threads are used; about 0 of 2 cores are free (load average "
                   "30.00): the 2 threads share busy cores, and the run takes longer than on 2 free cores"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " threads, " + std::to_string(c.cores) + " cores, load " +
                 std::to_string(c.load));
    EXPECT_EQ(threadsNote(c.asked, c.cores, c.load), c.note);
  }
}

}  // namespace
}  // namespace hapfreq::cli
