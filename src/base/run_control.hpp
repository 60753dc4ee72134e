// How a long computation hears the one who asked for it: whether to stop,
// and where its progress lines and warnings go. Any thread of the
// computation may call it; the caller decides on which thread the lines
// are finally handed on.
#pragma once

#include <string>

namespace hapfreq {

class RunControl {
 public:
  virtual ~RunControl() = default;
  // Made once per EM update and between stages: throws Cancelled once the
  // caller asked for a stop, so that nothing half-made is kept.
  virtual void checkpoint() const = 0;
  // Whether anyone reads the progress lines: a computation need not make
  // lines nobody reads.
  virtual bool wantsProgress() const = 0;
  virtual void progress(const std::string& line) const = 0;
  virtual void warning(const std::string& line) const = 0;
  // Made now and then by a thread that waits for others to finish their
  // share of a call: it may hand on what they said and ask the caller
  // whether to stop (the others then stop at their next update). Never
  // throws.
  virtual void pollWhileWaiting() const {}
};

}  // namespace hapfreq
