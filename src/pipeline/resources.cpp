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

std::uint64_t bytesOfGenotypes(const GenotypeData& data) {
  const auto classes = static_cast<std::uint64_t>(data.nClass());
  const auto loci = static_cast<std::uint64_t>(data.nloci);
  // Ambiguous typings are shared by the data's copies, but a renumbered
  // copy makes its own: counted with each.
  return classes * (sizeof(GenotypeClass) + loci * sizeof(AllelePair) + sizeof(int)) +
         static_cast<std::uint64_t>(data.classOfSample.size()) * sizeof(ClassId) +
         (data.typings ? data.typings->bytes() : 0);
}

std::uint64_t bytesOfBlock(const Block& block) {
  const auto rows = static_cast<std::uint64_t>(block.table.rowCount());
  // Keys and frequencies, and a hash table of up to four slots a row (a
  // key index and a row each).
  const std::uint64_t bytes = rows * (static_cast<std::uint64_t>(block.table.width()) * sizeof(HapIndex) + sizeof(double) +
                                4 * (sizeof(HapIndex) + sizeof(std::uint64_t)));
  return bytes + block.lists.bytes();
}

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

std::uint64_t memoryLimitOf(std::uint64_t asked) { return asked == 0 ? defaultMemoryBudget() : asked; }

}  // namespace hapfreq
