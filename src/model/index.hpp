// The indices every stage passes around. Each kind has its own type so that
// a table row cannot be used where a candidate position is meant; all count
// from 0, and each says "none" the same way: none(), its largest value.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace hapfreq {

template <typename Tag, typename Int>
class Index {
 public:
  using Value = Int;

  constexpr Index() = default;  // none
  constexpr explicit Index(Int value) : value_(value) {}
  template <typename Other>
  static constexpr Index of(Other value) {
    return Index(static_cast<Int>(value));
  }
  static constexpr Index none() { return Index(); }

  constexpr bool isNone() const { return value_ == kNone; }
  constexpr Int value() const { return value_; }
  // For subscripting the arrays the index counts through.
  constexpr std::size_t at() const { return static_cast<std::size_t>(value_); }

  constexpr Index& operator++() {
    ++value_;
    return *this;
  }
  constexpr auto operator<=>(const Index&) const = default;

 private:
  static constexpr Int kNone = std::numeric_limits<Int>::max();
  Int value_ = kNone;
};

// The indices 0 .. count-1 of one kind, for range-for loops.
template <typename I>
class IndexRange {
 public:
  class iterator {
   public:
    using value_type = I;
    using difference_type = std::ptrdiff_t;
    constexpr iterator() = default;
    constexpr explicit iterator(I at) : at_(at) {}
    constexpr I operator*() const { return at_; }
    constexpr iterator& operator++() {
      ++at_;
      return *this;
    }
    constexpr iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    constexpr bool operator==(const iterator&) const = default;

   private:
    I at_;
  };

  constexpr explicit IndexRange(std::size_t count) : count_(count) {}
  constexpr iterator begin() const { return iterator(I::of(0)); }
  constexpr iterator end() const { return iterator(I::of(count_)); }

 private:
  std::size_t count_;
};

struct RowTag;
struct CandidateTag;
struct ClassTag;

// A row of a haplotype table.
using Row = Index<RowTag, std::uint32_t>;
// A candidate's position in the space an EM runs over.
using Candidate = Index<CandidateTag, std::uint64_t>;
// A genotype class of the input.
using ClassId = Index<ClassTag, std::int32_t>;

}  // namespace hapfreq
