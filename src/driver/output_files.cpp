#include "driver/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/errors.hpp"

namespace hapfreq {

namespace {

std::string systemError() { return std::strerror(errno); }

[[noreturn]] void failWrite(const std::string& path, int fd, const std::string& temp) {
  const std::string reason = systemError();
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  throw FileError("cannot write '" + path + "': " + reason);
}

}  // namespace

OutputFiles::~OutputFiles() {
  for (const Staged& s : staged_) ::unlink(s.temp.c_str());
}

void OutputFiles::stage(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw FileError("cannot write '" + path + "': " + systemError());
  // mkstemp makes the file private to its owner; give it the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) failWrite(path, fd, temp);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWrite(path, fd, temp);
    }
    written += static_cast<std::size_t>(n);
  }
  // A full disk or an I/O error may only show when the data reach the disk.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) failWrite(path, fd, temp);
  if (::close(fd) != 0) failWrite(path, -1, temp);
  staged_.push_back({path, temp});
}

void OutputFiles::commit() {
  while (!staged_.empty()) {
    const Staged s = staged_.front();
    if (::rename(s.temp.c_str(), s.path.c_str()) != 0) {
      throw FileError("cannot write '" + s.path + "': " + systemError());
    }
    staged_.erase(staged_.begin());
  }
}

}  // namespace hapfreq
