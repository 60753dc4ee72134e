// The bytes of a text input: a file, or standard input for "-", inflated
// when they are gzip or BGZF (told by their first bytes, whatever the
// name). Other binary formats are refused with what they look like.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hapfreq {

// The text of an input: a regular file mapped into memory as it stands, or
// the bytes read from a stream or inflated.
class InputText {
 public:
  InputText() = default;
  explicit InputText(std::string bytes);
  static InputText mapped(void* mapping, std::size_t size);
  InputText(InputText&& other) noexcept;
  InputText& operator=(InputText&& other) noexcept;
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;
  ~InputText();

  std::string_view view() const { return view_; }

 private:
  void release();

  std::string owned_;
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  std::string_view view_;
};

// Throws FileError when the input cannot be read, InputError when it is
// binary data of another kind.
InputText readInputText(const std::string& path);

}  // namespace hapfreq
