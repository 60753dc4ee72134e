// The callbacks of a long call of the library are made on the thread that
// made the call, never on another: callers such as R and Python may only be
// called back on their own thread. The work runs on that thread too (and on
// the threads of its pool); what the pool's other threads have to say waits
// in a queue until the calling thread next looks, at its next EM update or
// stage, or at the end.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "base/run_control.hpp"
#include "hapfreq/hapfreq.hpp"

namespace hapfreq {

// Runs `work` with a RunControl that carries its lines to `callbacks` and
// stops it once `callbacks.cancelled` says so (work then throws Cancelled,
// or the exception a callback threw). With no callback at all the work
// runs without one.
void runServed(const Callbacks& callbacks, const std::function<void(const RunControl*)>& work);

template <typename T>
T runServedFor(const Callbacks& callbacks, const std::function<T(const RunControl*)>& work) {
  std::optional<T> out;
  runServed(callbacks, [&](const RunControl* control) { out.emplace(work(control)); });
  return std::move(*out);
}

}  // namespace hapfreq
