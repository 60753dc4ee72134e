#include "io/text_source.hpp"

#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "hapfreq/errors.hpp"
#include "base/sizes.hpp"

namespace hapfreq {

namespace {

// Reads longer than this gain nothing, and zlib counts its input and
// output in 32 bits.
constexpr std::size_t kLargestRead = std::size_t{1} << 30;
// The bytes a text's kind is told from.
constexpr std::size_t kHead = 4096;

void refuseBinary(std::string_view text, const std::string& name);

// Text of unknown length, as it is read or inflated, in anonymous memory of
// its own. It grows by remapping its pages, never by copying them, so it
// never holds two copies of the text the way a reallocated string would,
// and it stops with CapacityError as soon as it holds more than the budget
// leaves. Binary data are refused once their first bytes are in.
class GrowingText {
 public:
  GrowingText(std::string name, const MemoryBudget& budget) : name_(std::move(name)), budget_(budget) {}
  ~GrowingText() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
  }
  GrowingText(const GrowingText&) = delete;
  GrowingText& operator=(const GrowingText&) = delete;

  // Room for `bytes` more at the end, counted once written (grew).
  char* room(std::size_t bytes) {
    if (capacity_ - size_ >= bytes) return data_ + size_;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t wanted = (std::max(size_ + bytes, size_ + size_ / 4) + page - 1) / page * page;
    void* grown = data_ == nullptr
                      ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                      : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    return data_ + size_;
  }

  void grew(std::size_t bytes) {
    const bool headArrives = size_ < kHead && size_ + bytes >= kHead;
    size_ += bytes;
    if (!budget_.allows(size_)) throw CapacityError(overBudget("reading " + name_, size_, 0, budget_));
    if (headArrives) refuseBinary(view(), name_);
  }

  void append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    grew(bytes.size());
  }

  std::string_view view() const { return {data_, size_}; }

  InputText take() {
    InputText text = data_ != nullptr ? InputText::mapped(data_, capacity_, size_) : InputText();
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    return text;
  }

 private:
  std::string name_;
  MemoryBudget budget_;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// gzip members one after another, as BGZF writes them, inflated into a
// growing text as their bytes arrive. Zero bytes after a member, and only
// zero bytes to the end, are padding, which gzip accepts too.
class Inflater {
 public:
  Inflater(std::string name, GrowingText& out, std::size_t block) : name_(std::move(name)), out_(out), block_(block) {
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The next bytes, at most one read (kLargestRead): zlib takes no more at once.
  void feed(std::string_view packed) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z_.avail_in = static_cast<uInt>(packed.size());
    while (true) {
      if (padding_) {
        skipPadding();
        return;
      }
      if (ended_) {
        if (z_.avail_in == 0) return;
        if (*z_.next_in == 0) {
          padding_ = true;
          continue;
        }
        inflateReset(&z_);
        ended_ = false;
      }
      // Output may still be pending from a call that filled its room.
      if (z_.avail_in == 0 && !outputFull_) return;
      z_.next_out = reinterpret_cast<Bytef*>(out_.room(block_));
      z_.avail_out = static_cast<uInt>(block_);
      const int status = inflate(&z_, Z_NO_FLUSH);
      outputFull_ = z_.avail_out == 0;
      out_.grew(block_ - z_.avail_out);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status == Z_BUF_ERROR && z_.avail_in == 0) {
        return;  // nothing more to make of the input so far
      } else if (status != Z_OK) {
        throw damaged();
      }
    }
  }

  void finish() const {
    if (!ended_) throw FileError("cannot read '" + name_ + "': its gzip data are cut short");
  }

 private:
  FileError damaged() const { return FileError("cannot read '" + name_ + "': its gzip data are damaged or cut short"); }

  void skipPadding() {
    const auto* begin = z_.next_in;
    if (std::any_of(begin, begin + z_.avail_in, [](Bytef b) { return b != 0; })) throw damaged();
    z_.next_in += z_.avail_in;
    z_.avail_in = 0;
  }

  std::string name_;
  GrowingText& out_;
  std::size_t block_;
  z_stream z_{};
  bool ended_ = false;
  bool padding_ = false;
  bool outputFull_ = false;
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

// Whether a regular file starts like gzip, read without moving its offset.
bool fileStartsLikeGzip(int fd, const std::string& name) {
  char head[2];
  while (true) {
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n >= 0) return isGzip(std::string_view(head, static_cast<std::size_t>(n)));
    if (errno != EINTR) throw FileError("cannot read '" + name + "': " + std::strerror(errno));
  }
}

// A pipe, a FIFO, a device, standard input or a compressed file, read
// `block` bytes at a time and inflated on the way when it starts like gzip.
// Only the text is kept: the compressed bytes pass through one block.
InputText readStream(int fd, const std::string& name, const MemoryBudget& budget, std::size_t block) {
  GrowingText text(name, budget);
  std::vector<char> packed(std::max<std::size_t>(block, 2));
  // The first two bytes tell gzip from text.
  std::size_t have = 0;
  while (have < 2) {
    const std::size_t n = readSome(fd, packed.data() + have, packed.size() - have, name);
    if (n == 0) break;
    have += n;
  }
  if (isGzip(std::string_view(packed.data(), have))) {
    Inflater inflater(name, text, block);
    for (std::size_t n = have; n > 0; n = readSome(fd, packed.data(), block, name)) {
      inflater.feed(std::string_view(packed.data(), n));
    }
    inflater.finish();
    return text.take();
  }
  packed.resize(have);
  text.append(std::string_view(packed.data(), have));
  packed = {};
  while (true) {
    char* room = text.room(block);
    const std::size_t n = readSome(fd, room, block, name);
    if (n == 0) break;
    text.grew(n);
  }
  return text.take();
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

void refuseBinary(std::string_view text, const std::string& name) {
  const BinaryKind kind = binaryKind(text.substr(0, kHead));
  if (!kind.what.empty()) throw InputError(name, 1, "this is " + kind.what + ", not genotype text" + kind.advice);
}

}  // namespace

InputText::InputText(InputText&& other) noexcept { *this = std::move(other); }

InputText& InputText::operator=(InputText&& other) noexcept {
  if (this == &other) return *this;
  release();
  mapping_ = std::exchange(other.mapping_, nullptr);
  mappingSize_ = std::exchange(other.mappingSize_, 0);
  view_ = std::exchange(other.view_, {});
  return *this;
}

InputText::~InputText() { release(); }

void InputText::release() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
  mapping_ = nullptr;
  mappingSize_ = 0;
}

InputText InputText::mapped(void* mapping, std::size_t mappingSize, std::size_t size) {
  InputText text;
  text.mapping_ = mapping;
  text.mappingSize_ = mappingSize;
  text.view_ = std::string_view(static_cast<const char*>(mapping), size);
  return text;
}

InputText readInputText(const std::string& path, const MemoryBudget& budget, std::size_t block) {
  block = std::clamp<std::size_t>(block, 1, kLargestRead);
  const bool standard = path == "-";
  const std::string name = standard ? "standard input" : path;
  const OpenFile file(standard ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) throw FileError("cannot open '" + path + "': " + std::strerror(errno));
  struct stat status {};
  if (::fstat(file.fd(), &status) != 0) throw FileError("cannot read '" + name + "': " + std::strerror(errno));
  InputText text;
  void* mapping = MAP_FAILED;
  const auto size = static_cast<std::size_t>(status.st_size);
  // Plain text in a regular file is read in place, and refused before it
  // is touched when it alone passes the budget. A compressed file is read
  // like a stream, so that its compressed bytes do not stay in memory
  // beside the text.
  if (S_ISREG(status.st_mode) && size > 0 && !fileStartsLikeGzip(file.fd(), name)) {
    if (!budget.allows(size)) throw CapacityError(overBudget("reading " + name, size, 0, budget));
    mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  }
  if (mapping != MAP_FAILED) {
    text = InputText::mapped(mapping, size, size);
    ::madvise(mapping, size, MADV_WILLNEED);
  } else {
    text = readStream(file.fd(), name, budget, block);
  }
  refuseBinary(text.view(), name);
  return text;
}

}  // namespace hapfreq
