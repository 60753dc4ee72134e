// The bytes of a text input: a file, or standard input for "-", inflated
// when they are gzip or BGZF (told by their first bytes, whatever the
// name). Other binary formats are refused with what they look like.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/sizes.hpp"

namespace hapfreq {

// The text of an input: a regular file mapped into memory as it stands, or
// the bytes read from a stream or inflated, in memory of their own.
class InputText {
 public:
  InputText() = default;
  // `size` bytes of text at the start of a mapping of `mappingSize` bytes,
  // unmapped when the text goes.
  static InputText mapped(void* mapping, std::size_t mappingSize, std::size_t size);
  InputText(InputText&& other) noexcept;
  InputText& operator=(InputText&& other) noexcept;
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;
  ~InputText();

  std::string_view view() const { return view_; }

 private:
  void release();

  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  std::string_view view_;
};

// Bytes read at a time from a stream or a compressed file, and the most
// output one call to the inflater makes.
inline constexpr std::size_t kReadBlock = std::size_t{1} << 20;

// Throws FileError when the input cannot be read, InputError when it is
// binary data of another kind, and CapacityError as soon as its text (as
// it is read or inflated) passes what `budget` leaves. Streams and
// compressed files are read `block` bytes at a time (tests make it small
// to cross every boundary).
InputText readInputText(const std::string& path, const MemoryBudget& budget = {}, std::size_t block = kReadBlock);

}  // namespace hapfreq
