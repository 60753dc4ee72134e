// Memory for the run's largest arrays (phase-pair entries, compiled EM
// input) in huge pages where the system offers them. Such arrays are made
// anew at every level of every EM; from the ordinary allocator each one is a
// fresh mapping whose every 4 KiB page faults on first touch (about 400,000
// faults on a million-donor run). Asked for 2 MiB pages, the system faults
// once per 2 MiB. Small arrays come from the ordinary allocator.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace hapfreq {

// Raw memory of at least `bytes`, and its release (with the same size).
void* allocateLarge(std::size_t bytes);
void releaseLarge(void* memory, std::size_t bytes);

// Below this, an allocation goes to the ordinary allocator.
inline constexpr std::size_t kLargeAllocation = std::size_t{4} << 20;

template <typename T>
struct LargePageAllocator {
  using value_type = T;

  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeAllocation) return std::allocator<T>().allocate(n);
    return static_cast<T*>(allocateLarge(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargeAllocation) {
      std::allocator<T>().deallocate(p, n);
      return;
    }
    releaseLarge(p, bytes);
  }

  template <typename U>
  bool operator==(const LargePageAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

// The same memory for arrays whose every element is written before it is
// read: resize() and the sized constructor leave new elements as the
// allocation made them instead of writing each with its default value. A
// large array is then touched once, where its values are written (on the
// threads that compute them), rather than first zeroed whole on the thread
// that makes it, each of its pages faulted there.
template <typename T>
struct OverwrittenAllocator : LargePageAllocator<T> {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  template <typename U>
  struct rebind {
    using other = OverwrittenAllocator<U>;
  };

  OverwrittenAllocator() = default;
  template <typename U>
  OverwrittenAllocator(const OverwrittenAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly

  // A new element without a value: the caller writes it before reading it.
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using OverwrittenVector = std::vector<T, OverwrittenAllocator<T>>;

}  // namespace hapfreq
