// The bytes of a text input: a file, or standard input for "-", inflated
// when they are gzip or BGZF (told by their first bytes, whatever the
// name). Other binary formats are refused with what they look like.
#pragma once

#include <string>

namespace hapfreq {

// Throws FileError when the input cannot be read, InputError when it is
// binary data of another kind.
std::string readInputText(const std::string& path);

}  // namespace hapfreq
