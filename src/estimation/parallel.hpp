// Work spread over threads without changing any result: callers split work
// into items whose outcomes do not depend on each other, and combine the
// outcomes in a fixed order themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace hapfreq {

// Calls made from inside other calls (an EM inside a ligation step that
// runs beside others) share one budget of threads: a call takes the threads
// that are idle when it starts, so no more than threads() ever run, and work
// that outlasts its neighbours picks up their threads at its next call.
class Parallel {
 public:
  // threads < 1 means one thread.
  explicit Parallel(int threads = 1)
      : threads_(threads < 1 ? 1 : threads), idle_(std::make_shared<std::atomic<int>>(threads_ - 1)) {}

  int threads() const { return threads_; }

  // Calls body(i) for i = 0 .. count-1 on the calling thread and on as many
  // idle threads as can help, items taken in increasing order. A helper that
  // the system cannot start is not waited for: the items go to the threads
  // that did start. The first exception thrown by a body is rethrown here
  // once every thread has stopped.
  void forEach(std::size_t count, const std::function<void(std::size_t)>& body) const;

  // Like forEach, on at most `maxThreads` threads, passing the number
  // (0 .. maxThreads-1) of the thread that runs the item, for per-call
  // scratch space.
  void forEachOnThread(std::size_t count, int maxThreads, const std::function<void(std::size_t, int)>& body) const;

 private:
  // Takes up to `wanted` idle threads; returns how many it got.
  int acquire(int wanted) const;

  int threads_;
  std::shared_ptr<std::atomic<int>> idle_;
};

// The number of threads `requested` stands for: 0 means every core, and
// no more threads than cores are used (more would only add memory and
// switching).
int resolveThreadCount(int requested);

}  // namespace hapfreq
