// Work spread over threads without changing any result: callers split work
// into items whose outcomes do not depend on each other, and combine the
// outcomes in a fixed order themselves.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace hapfreq {

class RunControl;

// The threads of one run, started once. A call runs its items on the
// calling thread and on the workers that are idle or become idle while it
// lasts; calls made from inside items (an EM inside a ligation step that runs
// beside others) are helped the same way, so no more than threads() threads
// ever work, and a call that outlasts its neighbours picks up their threads.
// Workers never take a signal sent to the process (only faults of their own
// code): such a signal goes to the thread that made the pool, so that thread
// alone decides when a signal may end the run.
class ThreadPool {
 public:
  // threads < 1 means one thread. Workers the system cannot start (out of
  // threads or of memory for their stacks) are done without.
  // `control`, when given, is polled while the thread that made a call
  // waits for the others to finish theirs.
  explicit ThreadPool(int threads = 1, const RunControl* control = nullptr);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The calling thread and the workers that did start.
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Workers waiting for work at this moment. A hint for choosing how to
  // split work that gives the same result either way: it changes as calls
  // come and go.
  int idleWorkers() const;

  // Calls body(i) for i = 0 .. count-1, items taken in increasing order.
  // The first exception thrown by a body is rethrown here once every thread
  // has left the call.
  void forEach(std::size_t count, const std::function<void(std::size_t)>& body) const;

  // Like forEach, on at most `maxThreads` threads, passing the number
  // (0 .. maxThreads-1) of the thread that runs the item, for per-call
  // scratch space.
  void forEachOnThread(std::size_t count, int maxThreads, const std::function<void(std::size_t, int)>& body) const;

 private:
  struct Job;
  struct Shared;

  void workerLoop() const;

  std::unique_ptr<Shared> shared_;
  std::vector<std::thread> workers_;
  const RunControl* control_;
};

// Calls body(begin, end) over consecutive chunks of `chunk` items covering
// 0 .. count-1, on the threads when given and more than one, else in order
// on the calling thread.
void forEachChunk(const ThreadPool* threads, std::size_t count, std::size_t chunk,
                  const std::function<void(std::size_t, std::size_t)>& body);

// The number of threads `requested` stands for: 0 means every core, and
// no more threads than cores are used (more would only add memory and
// switching).
int resolveThreadCount(int requested);

}  // namespace hapfreq
