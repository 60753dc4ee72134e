#include "io/text_escape.hpp"

namespace hapfreq {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

unsigned char byteAt(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

bool isControl(unsigned char b) { return b < 0x20 || b == 0x7f; }

// Bytes a table field cannot hold as they are; everything else is ASCII
// text or part of a UTF-8 sequence still to be checked.
bool plainTsvByte(unsigned char b) { return !isControl(b) && b != '\\' && b < 0x80; }

// A well-formed sequence that XML holds but that shows nothing readable: a
// C1 control (U+0080..U+009F) or U+FFFE, U+FFFF.
bool unshownSequence(std::string_view sequence) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(sequence[k]); };
  if (sequence.size() == 2) return b(0) == 0xc2 && b(1) < 0xa0;
  return sequence.size() == 3 && b(0) == 0xef && b(1) == 0xbf && b(2) >= 0xbe;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const unsigned char b = byteAt(text, i);
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) {
    n = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 3;
    if (b == 0xe0) low = 0xa0;
    if (b == 0xed) high = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 4;
    if (b == 0xf0) low = 0x90;
    if (b == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  if (byteAt(text, i + 1) < low || byteAt(text, i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byteAt(text, i + k) < 0x80 || byteAt(text, i + k) > 0xbf) return 0;
  }
  return n;
}

void putTsvField(TextBuffer& out, std::string_view field) {
  std::size_t i = 0;
  while (i < field.size()) {
    // The run of bytes written as they are, in one piece.
    std::size_t end = i;
    while (end < field.size()) {
      const unsigned char b = byteAt(field, end);
      const std::size_t sequence = b >= 0x80 ? utf8SequenceLength(field, end) : 0;
      if (plainTsvByte(b)) {
        ++end;
      } else if (sequence > 0) {
        end += sequence;
      } else {
        break;
      }
    }
    out.put(field.substr(i, end - i));
    if (end == field.size()) return;
    const unsigned char b = byteAt(field, end);
    switch (b) {
      case '\\': out.put("\\\\"); break;
      case '\t': out.put("\\t"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        const char escape[] = {'\\', 'x', kHex[b >> 4], kHex[b & 0xf]};
        out.put(std::string_view(escape, sizeof escape));
      }
    }
    i = end + 1;
  }
}

std::string displayText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char b = byteAt(bytes, i);
    if (b < 0x80) {
      if (isControl(b)) {
        out += kReplacement;
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8SequenceLength(bytes, i);
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    const std::string_view sequence = bytes.substr(i, n);
    out += unshownSequence(sequence) ? kReplacement : sequence;
    i += n;
  }
  return out;
}

std::size_t characterCount(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return count;
}

std::string_view firstCharacters(std::string_view utf8, std::size_t count) {
  std::size_t started = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((byteAt(utf8, i) & 0xc0) == 0x80) continue;
    if (started == count) return utf8.substr(0, i);
    ++started;
  }
  return utf8;
}

std::string xmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace hapfreq
