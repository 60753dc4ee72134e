// Failures a run can end with, each mapped to its own exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace hapfreq {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFile = 1,       // a file cannot be opened, read or written
  kExitUsage = 2,      // the command line is wrong
  kExitMalformed = 3,  // the genotype file breaks the format or its limits
  kExitCapacity = 4,   // the estimation would outgrow what a run can hold
};

// A file that cannot be opened, read or written.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input that breaks the genotype format; the message names file and line.
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& file, long line, const std::string& what)
      : std::runtime_error(file + ":" + std::to_string(line) + ": " + what) {}
  // For records without a line of their own (a VCF site, a sample).
  InputError(const std::string& file, const std::string& where, const std::string& what)
      : std::runtime_error(file + ": " + where + ": " + what) {}
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A size that outgrows what a run can hold (memory budget, index widths).
class CapacityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace hapfreq
