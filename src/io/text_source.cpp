#include "io/text_source.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "base/errors.hpp"

namespace hapfreq {

namespace {

std::string readRaw(const std::string& path) {
  std::ostringstream bytes;
  if (path == "-") {
    bytes << std::cin.rdbuf();
    if (std::cin.bad()) throw FileError("cannot read standard input");
    return bytes.str();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError("cannot open '" + path + "': " + std::strerror(errno));
  bytes << in.rdbuf();
  if (in.bad()) throw FileError("cannot read '" + path + "'");
  return bytes.str();
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// gzip members one after another, as BGZF writes them.
std::string inflated(const std::string& path, const std::string& packed) {
  std::string out;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  char buffer[1 << 16];
  while (true) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (status == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      inflateReset(&z);
      continue;
    }
    if (status != Z_OK) {
      inflateEnd(&z);
      throw FileError("cannot read '" + path + "': its gzip data are damaged or cut short");
    }
    if (z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      throw FileError("cannot read '" + path + "': its gzip data are cut short");
    }
  }
  inflateEnd(&z);
  return out;
}

// What a binary file looks like (empty for text), and what to do about it.
struct BinaryKind {
  std::string what;
  std::string advice;
};

BinaryKind binaryKind(std::string_view head) {
  const std::string onlyGzip = "; only gzip and BGZF compression are read";
  if (startsWith(head, "BAM\1")) return {"a BAM file (aligned reads)", ""};
  if (startsWith(head, "BCF\2") || startsWith(head, "BCF\4")) return {"a BCF file", "; read it with --format vcf"};
  if (startsWith(head, "\xFD" "7zXZ")) return {"xz-compressed data", onlyGzip};
  if (startsWith(head, "\x28\xB5\x2F\xFD")) return {"zstd-compressed data", onlyGzip};
  if (startsWith(head, "BZh") && head.size() > 3 && head[3] >= '1' && head[3] <= '9' &&
      head.find('\0') != std::string_view::npos) {
    return {"bzip2-compressed data", onlyGzip};
  }
  if (startsWith(head, "PK\3\4")) return {"a zip archive", ""};
  if (startsWith(head, "\x7F" "ELF")) return {"an executable program (ELF)", ""};
  if (startsWith(head, "%PDF")) return {"a PDF document", ""};
  if (head.find('\0') != std::string_view::npos) return {"binary data", ""};
  return {};
}

}  // namespace

std::string readInputText(const std::string& path) {
  std::string bytes = readRaw(path);
  const std::string name = path == "-" ? "standard input" : path;
  if (startsWith(bytes, "\x1F\x8B")) bytes = inflated(name, bytes);
  const BinaryKind kind = binaryKind(std::string_view(bytes).substr(0, 4096));
  if (!kind.what.empty()) throw InputError(name, 1, "this is " + kind.what + ", not genotype text" + kind.advice);
  return bytes;
}

}  // namespace hapfreq
