// Labels from input files are bytes: a VCF or BCF ID or allele, a PLINK ID
// or allele may hold a tab, a line break, another control byte, or bytes
// that are not UTF-8. Each output gets them in a form its format can hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "io/text_buffer.hpp"

namespace hapfreq {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the byte
// there does not begin one (overlong forms, surrogates and code points past
// U+10FFFF are not well formed, nor is a sequence cut short).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

// A field of a tab-separated table. A backslash is written as "\\", a tab,
// line feed and carriage return as "\t", "\n" and "\r", any other control
// byte (below 0x20, and 0x7f) and every byte that is not part of
// well-formed UTF-8 as "\x" and two lowercase hex digits. So a field never
// holds a tab or a line break, the table is valid UTF-8, the original bytes
// can be read back, and a label without those bytes is written as it is.
void putTsvField(TextBuffer& out, std::string_view field);

// The text as characters to show in an XML document, in well-formed UTF-8:
// every byte that is not part of well-formed UTF-8, every control character
// (C0 with tab and line breaks, DEL, C1) and the non-characters U+FFFE and
// U+FFFF, which XML cannot hold, become U+FFFD.
std::string displayText(std::string_view bytes);

// Characters of well-formed UTF-8 text, and its first `count` characters.
std::size_t characterCount(std::string_view utf8);
std::string_view firstCharacters(std::string_view utf8, std::size_t count);

// The text with the characters XML markup gives a meaning (& < > ") written
// as entities, for element content and double-quoted attributes.
std::string xmlEscaped(std::string_view text);

}  // namespace hapfreq
