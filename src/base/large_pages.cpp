#include "base/large_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace hapfreq {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundedUp(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocateLarge(std::size_t bytes) {
  const std::size_t size = roundedUp(bytes);
  // One huge page more than needed, so that the block can start on a huge
  // page boundary; the unaligned ends go back at once.
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: where huge pages are off, the block works as ordinary pages.
  ::madvise(block, size, MADV_HUGEPAGE);
  return block;
}

void releaseLarge(void* memory, std::size_t bytes) { ::munmap(memory, roundedUp(bytes)); }

}  // namespace hapfreq
