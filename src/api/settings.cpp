// The estimation's knobs, checked where they are set: the program's options
// and a library caller's values meet the same ranges and the same messages.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/sizes.hpp"
#include "hapfreq/hapfreq.hpp"
#include "io/input.hpp"

namespace hapfreq {

namespace {

constexpr long kMostWhole = 1000000000;

// A number as the program's help shows one: 0.00001 rather than 1e-05.
std::string shownNumber(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.12f", v);
  std::string s = buffer;
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

[[noreturn]] void notWhole(std::string_view option, std::string_view shown) {
  throw UsageError("--" + std::string(option) + " needs a whole number of at least 1, not '" + std::string(shown) + "'");
}

[[noreturn]] void notFraction(std::string_view option, bool allowZero, std::string_view shown) {
  throw UsageError("--" + std::string(option) + " needs a number " + (allowZero ? "from 0" : "above 0") +
                   " and below 1, not '" + std::string(shown) + "'");
}

void checkWhole(std::string_view option, long long v, std::string_view shown) {
  if (v < 1 || v > kMostWhole) notWhole(option, shown);
}

void checkFraction(std::string_view option, double v, bool allowZero, std::string_view shown) {
  if (!std::isfinite(v) || v < 0.0 || (!allowZero && v == 0.0) || v >= 1.0) notFraction(option, allowZero, shown);
}

// The C conversions skip leading white space (and the trailing part is
// checked by hand): a number with blanks around it, as a script's quoting
// slip leaves it, is as malformed as any other stray character.
bool blankAtEdge(const std::string& value) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  return !value.empty() && (blank(value.front()) || blank(value.back()));
}

// Log-likelihood units: from 0 (off) to kMostPruneLoss.
constexpr double kMostPruneLoss = 1000.0;

void checkLoss(std::string_view option, double v, std::string_view shown) {
  if (!std::isfinite(v) || v < 0.0 || v > kMostPruneLoss) {
    throw UsageError("--" + std::string(option) + " needs a number from 0 to 1000, not '" + std::string(shown) + "'");
  }
}

double lossOf(std::string_view option, const std::string& value) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  if (value.empty() || blankAtEdge(value) || *end != '\0' || errno == ERANGE) checkLoss(option, -1.0, value);
  checkLoss(option, v, value);
  return v;
}

int wholeNumber(std::string_view option, const std::string& value) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || blankAtEdge(value) || *end != '\0' || errno != 0) notWhole(option, value);
  checkWhole(option, v, value);
  return static_cast<int>(v);
}

double fraction(std::string_view option, const std::string& value, bool allowZero) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  // A number below the normal range (1e-320) is read as the nearest double;
  // only an overflow is an error.
  const bool overflow = errno == ERANGE && std::abs(v) == HUGE_VAL;
  if (value.empty() || blankAtEdge(value) || *end != '\0' || overflow) notFraction(option, allowZero, value);
  checkFraction(option, v, allowZero, value);
  return v;
}

std::uint64_t seedOf(const std::string& value) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
  if (value.empty() || blankAtEdge(value) || value[0] == '-' || *end != '\0' || errno != 0) {
    throw UsageError("--seed needs a whole number from 0, not '" + value + "'");
  }
  return v;
}

MissingAlleles missingOf(const std::string& value) {
  if (value == "drop") return MissingAlleles::Drop;
  if (value == "use") return MissingAlleles::Use;
  throw UsageError("--missing needs drop or use, not '" + value + "'");
}

TooManyMissing tooManyMissingOf(const std::string& value) {
  if (value == "refuse") return TooManyMissing::Refuse;
  if (value == "leave-out") return TooManyMissing::LeaveOut;
  throw UsageError("--too-many-missing needs refuse or leave-out, not '" + value + "'");
}

AlleleOrdering alleleOrderOf(const std::string& value) {
  if (value == "input") return AlleleOrdering::Input;
  if (value == "frequency") return AlleleOrdering::Frequency;
  throw UsageError("--allele-order needs input or frequency, not '" + value + "'");
}

std::uint64_t sizeOf(const std::string& value) {
  const std::uint64_t bytes = blankAtEdge(value) ? 0 : parseSize(value);
  if (bytes == 0) throw UsageError("--max-memory needs a size such as 500M or 4G, not '" + value + "'");
  return bytes;
}

}  // namespace

double fractionFromText(std::string_view option, std::string_view text, bool allowZero) {
  return fraction(option, std::string(text), allowZero);
}

int wholeNumberFromText(std::string_view option, std::string_view text) {
  return wholeNumber(option, std::string(text));
}

void ReadOptions::validate() const {
  if (!region.empty()) regionReadings(region);
}

const char* formatName(InputFormat format) { return inputFormatName(format); }

InputFormat inputFormatOf(const std::string& path, const ReadOptions& options) {
  return formatOf(InputSource{path, options.format, options.region, options.missing, options.typing});
}

Settings Settings::best() {
  Settings settings;
  settings.alleleOrder = AlleleOrdering::Frequency;
  settings.finalEm = true;
  settings.starts = 0;
  settings.pruneLoss = kBestPruneLoss;
  return settings;
}

void Settings::validate() const {
  checkWhole("max-iter", maxIterations, std::to_string(maxIterations));
  checkFraction("tol", tolerance, true, shownNumber(tolerance));
  checkFraction("min-freq", minFrequency, true, shownNumber(minFrequency));
  checkFraction("final-tol", finalTolerance, true, shownNumber(finalTolerance));
  checkWhole("final-max-iter", finalMaxIterations, std::to_string(finalMaxIterations));
  // 0 starts: as many as the data's size allows.
  if (starts != 0) checkWhole("starts", starts, std::to_string(starts));
  checkLoss("prune-loss", pruneLoss, shownNumber(pruneLoss));
  if (threads != 0) checkWhole("threads", threads, std::to_string(threads));
  if (missing != MissingAlleles::Drop && missing != MissingAlleles::Use) {
    throw UsageError("--missing needs drop or use, not '" + std::to_string(static_cast<int>(missing)) + "'");
  }
  if (tooManyMissing != TooManyMissing::Refuse && tooManyMissing != TooManyMissing::LeaveOut) {
    throw UsageError("--too-many-missing needs refuse or leave-out, not '" +
                     std::to_string(static_cast<int>(tooManyMissing)) + "'");
  }
  if (alleleOrder != AlleleOrdering::Input && alleleOrder != AlleleOrdering::Frequency) {
    throw UsageError("--allele-order needs input or frequency, not '" + std::to_string(static_cast<int>(alleleOrder)) +
                     "'");
  }
}

void Settings::set(std::string_view option, std::string_view text) {
  const std::string value(text);
  if (option == "max-iter") {
    maxIterations = wholeNumber(option, value);
  } else if (option == "tol") {
    tolerance = fraction(option, value, true);
  } else if (option == "min-freq") {
    minFrequency = fraction(option, value, true);
  } else if (option == "missing") {
    missing = missingOf(value);
  } else if (option == "too-many-missing") {
    tooManyMissing = tooManyMissingOf(value);
  } else if (option == "allele-order") {
    alleleOrder = alleleOrderOf(value);
  } else if (option == "final-em") {
    if (value == "on" || value.empty()) {
      finalEm = true;
    } else if (value == "off") {
      finalEm = false;
    } else {
      throw UsageError("--final-em is on or off, not '" + value + "'");
    }
  } else if (option == "final-tol") {
    finalTolerance = fraction(option, value, true);
  } else if (option == "final-max-iter") {
    finalMaxIterations = wholeNumber(option, value);
  } else if (option == "prune-loss") {
    pruneLoss = lossOf(option, value);
  } else if (option == "starts") {
    starts = wholeNumber(option, value);
  } else if (option == "seed") {
    seed = seedOf(value);
  } else if (option == "threads") {
    threads = value == "0" ? 0 : wholeNumber(option, value);
  } else if (option == "max-memory") {
    maxMemory = sizeOf(value);
  } else {
    throw UsageError("unknown setting '" + std::string(option) + "'");
  }
}

}  // namespace hapfreq
