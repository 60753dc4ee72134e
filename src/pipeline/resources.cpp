#include "pipeline/resources.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace hapfreq {

namespace {

// A number from a cgroup file, or 0 for "max" and anything unreadable.
std::uint64_t cgroupLimit(const char* path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return 0;
  try {
    return std::stoull(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::uint64_t defaultMemoryBudget() {
  std::uint64_t limit = 0;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) limit = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  const auto lower = [&limit](std::uint64_t other) {
    if (other > 0 && (limit == 0 || other < limit)) limit = other;
  };
  lower(cgroupLimit("/sys/fs/cgroup/memory.max"));                    // cgroup v2
  lower(cgroupLimit("/sys/fs/cgroup/memory/memory.limit_in_bytes"));  // cgroup v1 (huge when unlimited)
  struct rlimit address {};
  if (::getrlimit(RLIMIT_AS, &address) == 0 && address.rlim_cur != RLIM_INFINITY) lower(address.rlim_cur);
  if (limit == 0) limit = std::uint64_t{4} << 30;
  return limit / 10 * 8;
}

std::uint64_t parseSize(const std::string& text) {
  std::size_t used = 0;
  double value = 0.0;
  try {
    value = std::stod(text, &used);
  } catch (...) {
    return 0;
  }
  if (!std::isfinite(value) || value <= 0.0) return 0;
  std::string unit = text.substr(used);
  std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::toupper(c); });
  double scale = 1.0;
  if (unit.empty() || unit == "B") {
    scale = 1.0;
  } else if (unit == "K" || unit == "KB" || unit == "KIB") {
    scale = 1024.0;
  } else if (unit == "M" || unit == "MB" || unit == "MIB") {
    scale = 1024.0 * 1024.0;
  } else if (unit == "G" || unit == "GB" || unit == "GIB") {
    scale = 1024.0 * 1024.0 * 1024.0;
  } else if (unit == "T" || unit == "TB" || unit == "TIB") {
    scale = 1024.0 * 1024.0 * 1024.0 * 1024.0;
  } else {
    return 0;
  }
  const double bytes = value * scale;
  if (bytes >= 1.8e19) return 0;
  return static_cast<std::uint64_t>(bytes);
}

std::string formatSize(std::uint64_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 1024.0 && u < 5) {
    v /= 1024.0;
    ++u;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return buffer;
}

}  // namespace hapfreq
