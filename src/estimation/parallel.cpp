#include "estimation/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace hapfreq {

void Parallel::forEach(std::size_t count, const std::function<void(std::size_t)>& body) const {
  forEachOnThread(count, threads_, [&body](std::size_t i, int) { body(i); });
}

int Parallel::acquire(int wanted) const {
  int idle = idle_->load();
  while (wanted > 0 && idle > 0) {
    const int take = std::min(idle, wanted);
    if (idle_->compare_exchange_weak(idle, idle - take)) return take;
  }
  return 0;
}

void Parallel::forEachOnThread(std::size_t count, int maxThreads,
                               const std::function<void(std::size_t, int)>& body) const {
  const int limit = std::max(1, std::min(threads_, maxThreads));
  const int wanted = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(limit), count)) - 1;
  const int helpers = acquire(wanted);
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) body(i, 0);
    return;
  }
  const int workers = helpers + 1;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorMutex;
  const auto work = [&](int thread) {
    while (!failed) {
      const std::size_t i = next++;
      if (i >= count) return;
      try {
        body(i, thread);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(errorMutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers - 1));
  for (int t = 1; t < workers; ++t) {
    try {
      pool.emplace_back([&work, this, t] {
        work(t);
        // Back to the budget as soon as this helper runs out of items, so
        // that work still going on elsewhere can use it.
        *idle_ += 1;
      });
    } catch (const std::system_error&) {
      // Out of threads or memory for their stacks: the helpers that did
      // start share the items, and the rest go back to the budget.
      *idle_ += workers - t;
      break;
    }
  }
  work(0);
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

int resolveThreadCount(int requested) {
  const unsigned reported = std::thread::hardware_concurrency();
  const int cores = reported == 0 ? 1 : static_cast<int>(reported);
  return requested > 0 ? std::min(requested, cores) : cores;
}

}  // namespace hapfreq
