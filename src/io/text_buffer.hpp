// Text output built in large buffers: numbers formatted with std::to_chars
// (the same characters as printf's "%f", "%.17g" and "%d", without its
// format parsing or locale), lines appended without a string each, and
// handed on a buffer at a time.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace hapfreq {

class ThreadPool;

// Where finished text goes, a buffer at a time, in order.
using TextSink = std::function<void(std::string_view)>;

class TextBuffer {
 public:
  void put(std::string_view text) { text_.append(text); }
  void put(char c) { text_.push_back(c); }
  void putInt(std::integral auto value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, static_cast<std::size_t>(end - digits));
  }
  // As "%f": six decimals.
  void putFixed(double value);
  // As "%.17g": enough digits to read back the same double.
  void putExact(double value);

  std::size_t size() const { return text_.size(); }
  std::string_view view() const { return text_; }
  void clear() { text_.clear(); }
  std::string take() { return std::move(text_); }

  // Hands the text to `out` and empties the buffer once it has grown past
  // `threshold` bytes (by default a buffer's worth).
  void flushIfFull(const TextSink& out, std::size_t threshold = kFlushBytes) {
    if (text_.size() >= threshold) flush(out);
  }
  void flush(const TextSink& out) {
    if (!text_.empty()) out(text_);
    text_.clear();
  }

  static constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

 private:
  std::string text_;
};

// "%.17g" of one value, for the few places that need it as a string.
std::string exactNumber(double value);

// Formats items 0 .. count-1 in order, each by `format` into a buffer, and
// hands the text to `out` in item order. With threads, consecutive chunks
// of items are formatted side by side, a bounded number at a time.
void writeItems(const TextSink& out, std::size_t count, const ThreadPool* threads,
                const std::function<void(std::size_t, TextBuffer&)>& format);

}  // namespace hapfreq
