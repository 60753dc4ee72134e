#include "base/sizes.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace hapfreq {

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

std::string overBudget(const std::string& step, std::uint64_t bytes, std::uint64_t pairs, std::uint64_t budget) {
  return step + " needs about " + formatSize(bytes) + " for its " + std::to_string(pairs) +
         " phase pairs, more than the memory budget of " + formatSize(budget) + " (--max-memory)";
}

std::string overBudget(const std::string& step, std::uint64_t bytes, std::uint64_t pairs, const MemoryBudget& budget) {
  std::string text = step + " needs about " + formatSize(bytes);
  if (pairs > 0) text += " for its " + std::to_string(pairs) + " phase pairs";
  if (budget.held > 0) text += " besides the " + formatSize(budget.held) + " the run holds already";
  return text + ", more than the memory budget of " + formatSize(budget.limit) + " (--max-memory)";
}

}  // namespace hapfreq
