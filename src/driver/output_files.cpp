#include "driver/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "driver/errors.hpp"

namespace hapfreq {

namespace {

std::string systemError() { return std::strerror(errno); }

// The temporary files that exist right now. A signal handler can reach
// nothing but static storage, so the names are kept here, in fixed buffers
// it can read without allocating.
constexpr int kMaxTemporaries = 16;
constexpr std::size_t kMaxPath = 4096;
char temporaries[kMaxTemporaries][kMaxPath];
volatile std::sig_atomic_t temporaryCount = 0;

void onInterrupt(int signal) {
  for (int i = 0; i < temporaryCount; ++i) ::unlink(temporaries[i]);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Keeps SIGINT and SIGTERM away while the list of temporaries changes.
class InterruptBlock {
 public:
  InterruptBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptBlock() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptBlock(const InterruptBlock&) = delete;
  InterruptBlock& operator=(const InterruptBlock&) = delete;

 private:
  sigset_t saved_;
};

void registerTemporary(const std::string& temp) {
  if (temporaryCount >= kMaxTemporaries || temp.size() >= kMaxPath) return;
  std::memcpy(temporaries[temporaryCount], temp.c_str(), temp.size() + 1);
  temporaryCount = temporaryCount + 1;
}

void unregisterTemporary(const std::string& temp) {
  for (int i = 0; i < temporaryCount; ++i) {
    if (temp == temporaries[i]) {
      std::memcpy(temporaries[i], temporaries[temporaryCount - 1], kMaxPath);
      temporaryCount = temporaryCount - 1;
      return;
    }
  }
}

// The staged temporary is removed by the destructor.
[[noreturn]] void failWrite(const std::string& path, int fd) {
  const std::string reason = systemError();
  if (fd >= 0) ::close(fd);
  throw FileError("cannot write '" + path + "': " + reason);
}

}  // namespace

void removeTemporariesOnInterrupt() {
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
}

OutputFiles::~OutputFiles() {
  const InterruptBlock block;
  for (const Staged& s : staged_) {
    ::unlink(s.temp.c_str());
    unregisterTemporary(s.temp);
  }
}

void OutputFiles::stage(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp.XXXXXX";
  int fd = -1;
  {
    const InterruptBlock block;
    fd = ::mkstemp(temp.data());
    if (fd >= 0) registerTemporary(temp);
  }
  if (fd < 0) throw FileError("cannot write '" + path + "': " + systemError());
  staged_.push_back({path, temp});
  // mkstemp makes the file private to its owner; give it the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) failWrite(path, fd);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWrite(path, fd);
    }
    written += static_cast<std::size_t>(n);
  }
  // A full disk or an I/O error may only show when the data reach the disk.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) failWrite(path, fd);
  if (::close(fd) != 0) failWrite(path, -1);
}

void OutputFiles::commit() {
  while (!staged_.empty()) {
    const Staged s = staged_.front();
    const InterruptBlock block;
    if (::rename(s.temp.c_str(), s.path.c_str()) != 0) {
      throw FileError("cannot write '" + s.path + "': " + systemError());
    }
    unregisterTemporary(s.temp);
    staged_.erase(staged_.begin());
  }
}

}  // namespace hapfreq
