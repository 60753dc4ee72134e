// The lines of a small text file held whole, as the typings readers take
// them: numbered from 1, each without its LF or CR LF, a last line without
// an ending included; and a field with the blanks around it cut off.
#pragma once

#include <cstddef>
#include <string_view>

namespace hapfreq {

class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}

  // The next line, or false once there is none.
  bool next(std::string_view& line) {
    if (begin_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', begin_);
    line = text_.substr(begin_, end == std::string_view::npos ? std::string_view::npos : end - begin_);
    begin_ = end == std::string_view::npos ? text_.size() : end + 1;
    ++number_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    return true;
  }
  // The number of the line next() gave last.
  std::size_t number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t begin_ = 0;
  std::size_t number_ = 0;
};

// A text without the UTF-8 byte-order mark some editors write first.
inline std::string_view withoutByteOrderMark(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// `s` without the spaces and tabs at its two ends.
inline std::string_view trimBlanks(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace hapfreq
