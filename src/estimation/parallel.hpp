// Work spread over threads without changing any result: callers split work
// into items whose outcomes do not depend on each other, and combine the
// outcomes in a fixed order themselves.
#pragma once

#include <cstddef>
#include <functional>

namespace hapfreq {

class Parallel {
 public:
  // threads < 1 means one thread.
  explicit Parallel(int threads = 1) : threads_(threads < 1 ? 1 : threads) {}

  int threads() const { return threads_; }

  // Calls body(i) for i = 0 .. count-1, on up to threads() threads at once,
  // items taken in increasing order. The first exception thrown by a body is
  // rethrown here once every thread has stopped.
  void forEach(std::size_t count, const std::function<void(std::size_t)>& body) const;

  // Like forEach, passing the number (0 .. threads()-1) of the thread that
  // runs the item, for per-thread scratch space.
  void forEachOnThread(std::size_t count, const std::function<void(std::size_t, int)>& body) const;

 private:
  int threads_;
};

// The number of threads `requested` stands for: 0 means every core.
int resolveThreadCount(int requested);

}  // namespace hapfreq
