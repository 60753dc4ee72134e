#include "base/thread_pool.hpp"

#include "base/run_control.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <mutex>
#include <system_error>

namespace hapfreq {

// One call's items. Workers join it under the pool's lock, so once the call
// has closed it nobody joins any more.
struct ThreadPool::Job {
  std::size_t count = 0;
  const std::function<void(std::size_t, int)>* body = nullptr;
  int maxHelpers = 0;
  int joined = 0;  // helpers so far; helper k runs as thread k
  int active = 0;  // helpers still at work
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorMutex;

  bool joinable() const { return joined < maxHelpers && next.load() < count; }

  void work(int thread) {
    while (!failed) {
      const std::size_t i = next++;
      if (i >= count) return;
      try {
        (*body)(i, thread);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  }
};

struct ThreadPool::Shared {
  std::mutex mutex;
  std::condition_variable work;  // a job was opened, or the pool stops
  std::condition_variable done;  // some job lost its last helper
  std::vector<Job*> open;        // innermost last
  bool stopping = false;
  int idle = 0;                  // workers waiting for a job

  Job* joinableJob() const {
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if ((*it)->joinable()) return *it;
    }
    return nullptr;
  }
};

namespace {

// Holds back, on the calling thread and while it lives, every signal that
// is not the immediate result of a fault of the code it runs. A thread
// started meanwhile keeps that mask for good.
class AsynchronousSignalsBlocked {
 public:
  AsynchronousSignalsBlocked() {
    sigset_t set;
    sigfillset(&set);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, fault);
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~AsynchronousSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  AsynchronousSignalsBlocked(const AsynchronousSignalsBlocked&) = delete;
  AsynchronousSignalsBlocked& operator=(const AsynchronousSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

ThreadPool::ThreadPool(int threads, const RunControl* control)
    : shared_(std::make_unique<Shared>()), control_(control) {
  const int helpers = std::max(threads, 1) - 1;
  workers_.reserve(static_cast<std::size_t>(helpers));
  // Workers start with the signals sent to the process blocked, so that one
  // of them (SIGTERM, SIGINT, SIGHUP) always reaches the thread that made
  // the pool. That thread decides when it may end the run: the commit of the
  // outputs holds those signals back on it, which would not keep a worker
  // from taking one in the middle of the renames. The thread that made the
  // pool takes them while it waits for the workers as at any other time.
  const AsynchronousSignalsBlocked blocked;
  for (int t = 0; t < helpers; ++t) {
    try {
      workers_.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

ThreadPool::~ThreadPool() {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->work.notify_all();
  for (std::thread& t : workers_) t.join();
}

void ThreadPool::workerLoop() const {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  while (true) {
    Job* job = nullptr;
    ++s.idle;
    s.work.wait(lock, [&] { return s.stopping || (job = s.joinableJob()) != nullptr; });
    --s.idle;
    if (s.stopping) return;
    const int thread = ++job->joined;
    ++job->active;
    lock.unlock();
    job->work(thread);
    lock.lock();
    if (--job->active == 0) s.done.notify_all();
  }
}

int ThreadPool::idleWorkers() const {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->idle;
}

void ThreadPool::forEach(std::size_t count, const std::function<void(std::size_t)>& body) const {
  forEachOnThread(count, threads(), [&body](std::size_t i, int) { body(i); });
}

void ThreadPool::forEachOnThread(std::size_t count, int maxThreads,
                                 const std::function<void(std::size_t, int)>& body) const {
  const int limit = std::max(1, std::min(threads(), maxThreads));
  const int helpers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(limit), count)) - 1;
  if (helpers <= 0) {
    for (std::size_t i = 0; i < count; ++i) body(i, 0);
    return;
  }
  Job job;
  job.count = count;
  job.body = &body;
  job.maxHelpers = helpers;
  Shared& s = *shared_;
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.open.push_back(&job);
  }
  s.work.notify_all();
  job.work(0);
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    std::erase(s.open, &job);
    const auto finished = [&job] { return job.active == 0; };
    if (control_ == nullptr) {
      s.done.wait(lock, finished);
    } else {
      // The caller hears from the run while its other threads finish.
      while (!s.done.wait_for(lock, std::chrono::milliseconds(10), finished)) {
        lock.unlock();
        control_->pollWhileWaiting();
        lock.lock();
      }
    }
  }
  if (job.error) std::rethrow_exception(job.error);
}

void forEachChunk(const ThreadPool* threads, std::size_t count, std::size_t chunk,
                  const std::function<void(std::size_t, std::size_t)>& body) {
  const std::size_t chunks = (count + chunk - 1) / chunk;
  const auto run = [&](std::size_t k) { body(k * chunk, std::min(count, (k + 1) * chunk)); };
  if (threads == nullptr || threads->threads() == 1 || chunks < 2) {
    for (std::size_t k = 0; k < chunks; ++k) run(k);
    return;
  }
  threads->forEach(chunks, run);
}

int resolveThreadCount(int requested) {
  const unsigned reported = std::thread::hardware_concurrency();
  const int cores = reported == 0 ? 1 : static_cast<int>(reported);
  return requested > 0 ? std::min(requested, cores) : cores;
}

}  // namespace hapfreq
