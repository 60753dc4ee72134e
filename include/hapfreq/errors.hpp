// The failures a call into hapfreq can end with. Each is an exception with
// the exit status the hapfreq program gives for it, so that a caller can
// tell a bad file from a bad setting or a run that would not fit.
#pragma once

#include <stdexcept>
#include <string>

namespace hapfreq {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFile = 1,       // a file cannot be opened, read or written
  kExitUsage = 2,      // a setting or the command line is wrong
  kExitMalformed = 3,  // the genotypes break their format or its limits
  kExitCapacity = 4,   // the estimation would outgrow what a run can hold
  kExitCancelled = 5,  // the caller asked the run to stop
};

// Every failure hapfreq reports; what() is the message the program prints.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual ExitStatus exitStatus() const noexcept = 0;
};

// A file that cannot be opened, read or written.
class FileError : public Error {
 public:
  using Error::Error;
  ExitStatus exitStatus() const noexcept override { return kExitFile; }
};

// Genotypes that break their format; the message names the file and line
// (or the record, for records without a line of their own).
class InputError : public Error {
 public:
  InputError(const std::string& file, long line, const std::string& what)
      : Error(file + ":" + std::to_string(line) + ": " + what) {}
  InputError(const std::string& file, const std::string& where, const std::string& what)
      : Error(file + ": " + where + ": " + what) {}
  ExitStatus exitStatus() const noexcept override { return kExitMalformed; }
};

// A setting out of its range, or options that cannot go together.
class UsageError : public Error {
 public:
  using Error::Error;
  ExitStatus exitStatus() const noexcept override { return kExitUsage; }
};

// A size that outgrows what a run can hold (the memory budget, index
// widths); thrown before the stage that would not fit is built.
class CapacityError : public Error {
 public:
  using Error::Error;
  ExitStatus exitStatus() const noexcept override { return kExitCapacity; }
};

// The caller's cancellation check said stop; the run keeps nothing.
class Cancelled : public Error {
 public:
  Cancelled() : Error("cancelled") {}
  ExitStatus exitStatus() const noexcept override { return kExitCancelled; }
};

}  // namespace hapfreq
