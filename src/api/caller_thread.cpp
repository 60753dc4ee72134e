#include "api/caller_thread.hpp"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace hapfreq {

namespace {

class ServedControl final : public RunControl {
 public:
  explicit ServedControl(const Callbacks& callbacks)
      : callbacks_(callbacks), caller_(std::this_thread::get_id()) {}

  // Any thread stops at its next update once a stop was decided; the
  // calling thread also hands on what the others said and asks the caller.
  void checkpoint() const override {
    if (stop_.load(std::memory_order_relaxed)) throw Cancelled();
    if (!onCaller()) return;
    guarded([this] {
      deliverQueued();
      if (callbacks_.cancelled && callbacks_.cancelled()) throw Cancelled();
    });
  }

  bool wantsProgress() const override { return static_cast<bool>(callbacks_.progress); }
  void progress(const std::string& line) const override {
    if (callbacks_.progress) say(Kind::Progress, line);
  }
  void warning(const std::string& line) const override {
    if (callbacks_.warning) say(Kind::Warning, line);
  }

  // The others stop at their next update once the caller said stop; a
  // callback's exception is kept for the caller, as guarded() keeps it.
  void pollWhileWaiting() const override {
    if (!onCaller()) return;
    try {
      deliverQueued();
      if (callbacks_.cancelled && callbacks_.cancelled()) stop_ = true;
    } catch (...) {
      if (!callerFailure_) callerFailure_ = std::current_exception();
      stop_ = true;
    }
  }

  // On the calling thread, once the work is over: what is still queued.
  void finish() const { deliverQueued(); }

  // What a callback threw (or the Cancelled its answer made), which the
  // caller is owed even where a worker that saw the stop failed first.
  std::exception_ptr callerFailure() const { return callerFailure_; }

 private:
  enum class Kind { Progress, Warning };
  struct Line {
    Kind kind;
    std::string text;
  };

  bool onCaller() const { return std::this_thread::get_id() == caller_; }

  void say(Kind kind, const std::string& text) const {
    if (!onCaller()) {
      const std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back({kind, text});
      return;
    }
    guarded([&] {
      deliverQueued();
      deliver(kind, text);
    });
  }

  // A callback that throws (an interrupt in R or Python) or a cancellation
  // stops every thread of the work at its next update; the exception goes
  // on to the caller. The workers stop with a Cancelled of their own, which
  // may reach the pool before this one does: it is kept to be thrown last.
  template <typename F>
  void guarded(F&& f) const {
    try {
      f();
    } catch (...) {
      if (!callerFailure_) callerFailure_ = std::current_exception();
      stop_ = true;
      throw;
    }
  }

  void deliverQueued() const {
    std::deque<Line> lines;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      lines.swap(queued_);
    }
    for (const Line& line : lines) deliver(line.kind, line.text);
  }

  void deliver(Kind kind, const std::string& text) const {
    (kind == Kind::Progress ? callbacks_.progress : callbacks_.warning)(text);
  }

  const Callbacks& callbacks_;
  const std::thread::id caller_;
  mutable std::mutex mutex_;
  mutable std::deque<Line> queued_;
  mutable std::atomic<bool> stop_{false};
  mutable std::exception_ptr callerFailure_;  // set and read on the calling thread only
};

}  // namespace

void runServed(const Callbacks& callbacks, const std::function<void(const RunControl*)>& work) {
  if (!callbacks.progress && !callbacks.warning && !callbacks.cancelled) {
    work(nullptr);
    return;
  }
  const ServedControl control(callbacks);
  try {
    work(&control);
  } catch (...) {
    // What the work said before it failed is still the caller's to see;
    // the failure itself wins over a callback's failing now. Where a
    // callback's exception or the caller's cancellation stopped the work,
    // that is what the caller gets, not the Cancelled of a worker that
    // stopped for it.
    try {
      control.finish();
    } catch (...) {
    }
    if (const std::exception_ptr failure = control.callerFailure()) std::rethrow_exception(failure);
    throw;
  }
  control.finish();
}

}  // namespace hapfreq
