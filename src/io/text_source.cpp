#include "io/text_source.hpp"

#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"

namespace hapfreq {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;

// gzip members one after another, as BGZF writes them, inflated as their
// bytes arrive.
class Inflater {
 public:
  explicit Inflater(std::string name) : name_(std::move(name)) {
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  void feed(std::string_view packed) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z_.avail_in = static_cast<uInt>(packed.size());
    while (z_.avail_in > 0) {
      if (ended_) {
        inflateReset(&z_);
        ended_ = false;
      }
      const std::size_t before = out_.size();
      out_.resize(before + kBlock);
      z_.next_out = reinterpret_cast<Bytef*>(out_.data() + before);
      z_.avail_out = static_cast<uInt>(kBlock);
      const int status = inflate(&z_, Z_NO_FLUSH);
      out_.resize(before + kBlock - z_.avail_out);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK) {
        throw FileError("cannot read '" + name_ + "': its gzip data are damaged or cut short");
      }
    }
  }

  std::string finish() {
    if (!ended_) throw FileError("cannot read '" + name_ + "': its gzip data are cut short");
    return std::move(out_);
  }

 private:
  std::string name_;
  z_stream z_{};
  std::string out_;
  bool ended_ = false;
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isGzip(std::string_view head) { return startsWith(head, "\x1F\x8B"); }

// A descriptor closed when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ > 2) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes, going on after interruptions; 0 at the end.
std::size_t readSome(int fd, char* into, std::size_t size, const std::string& name) {
  while (true) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw FileError("cannot read '" + name + "': " + std::strerror(errno));
  }
}

// A pipe, a FIFO, a device or standard input, read in large blocks and
// inflated on the way when it starts like gzip.
std::string readStream(int fd, const std::string& name) {
  std::string bytes;
  std::unique_ptr<Inflater> inflater;
  std::vector<char> block(kBlock);
  while (true) {
    const std::size_t n = readSome(fd, block.data(), block.size(), name);
    if (n == 0) break;
    const std::string_view got(block.data(), n);
    if (inflater == nullptr && bytes.size() < 2) {
      bytes.append(got);
      if (bytes.size() < 2) continue;
      if (!isGzip(bytes)) continue;
      inflater = std::make_unique<Inflater>(name);
      inflater->feed(bytes);
      continue;
    }
    if (inflater != nullptr) {
      inflater->feed(got);
    } else {
      bytes.append(got);
    }
  }
  return inflater != nullptr ? inflater->finish() : bytes;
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

InputText::InputText(std::string bytes) : owned_(std::move(bytes)), view_(owned_) {}

InputText::InputText(InputText&& other) noexcept { *this = std::move(other); }

InputText& InputText::operator=(InputText&& other) noexcept {
  if (this == &other) return *this;
  release();
  const bool owned = other.mapping_ == nullptr;
  owned_ = std::move(other.owned_);
  mapping_ = std::exchange(other.mapping_, nullptr);
  mappingSize_ = std::exchange(other.mappingSize_, 0);
  view_ = owned ? std::string_view(owned_) : other.view_;
  other.view_ = {};
  return *this;
}

InputText::~InputText() { release(); }

void InputText::release() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
  mapping_ = nullptr;
  mappingSize_ = 0;
}

InputText InputText::mapped(void* mapping, std::size_t size) {
  InputText text;
  text.mapping_ = mapping;
  text.mappingSize_ = size;
  text.view_ = std::string_view(static_cast<const char*>(mapping), size);
  return text;
}

InputText readInputText(const std::string& path) {
  const bool standard = path == "-";
  const std::string name = standard ? "standard input" : path;
  const OpenFile file(standard ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) throw FileError("cannot open '" + path + "': " + std::strerror(errno));
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0) throw FileError("cannot read '" + name + "': " + std::strerror(errno));
  InputText text;
  void* mapping = MAP_FAILED;
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    mapping = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, file.fd(), 0);
  }
  if (mapping != MAP_FAILED) {
    // A regular file is read in place; compressed, it is inflated from there.
    text = InputText::mapped(mapping, static_cast<std::size_t>(status.st_size));
    ::madvise(mapping, static_cast<std::size_t>(status.st_size), MADV_WILLNEED);
    if (isGzip(text.view())) {
      Inflater inflater(name);
      inflater.feed(text.view());
      text = InputText(inflater.finish());
    }
  } else {
    text = InputText(readStream(file.fd(), name));
  }
  const BinaryKind kind = binaryKind(text.view().substr(0, 4096));
  if (!kind.what.empty()) throw InputError(name, 1, "this is " + kind.what + ", not genotype text" + kind.advice);
  return text;
}

}  // namespace hapfreq
