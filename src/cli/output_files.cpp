#include "output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "hapfreq/errors.hpp"

namespace hapfreq::cli {

namespace {

namespace fs = std::filesystem;

std::string systemError() { return std::strerror(errno); }

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw FileError("cannot write '" + path + "': " + why);
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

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

sigset_t interruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kInterrupts) sigaddset(&set, s);
  return set;
}

// Keeps the interrupting signals away while the list of temporaries changes
// or while outputs are moved into place.
class InterruptBlock {
 public:
  InterruptBlock() {
    const sigset_t set = interruptSet();
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~InterruptBlock() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  InterruptBlock(const InterruptBlock&) = delete;
  InterruptBlock& operator=(const InterruptBlock&) = delete;

 private:
  sigset_t saved_;
};

bool interruptPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) != 0) return false;
  for (const int s : kInterrupts) {
    if (sigismember(&pending, s) == 1) return true;
  }
  return false;
}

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
  refuse(path, reason);
}

void writeAll(const std::string& path, int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWrite(path, fd);
    }
    written += static_cast<std::size_t>(n);
  }
}

std::string directoryOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// The longest file name the directory takes.
std::size_t nameMax(const std::string& directory) {
  const long n = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(NAME_MAX);
}

// A temporary name beside the destination that stays within the
// directory's name length, however long the destination's name is.
std::string temporaryTemplate(const std::string& path) {
  constexpr std::string_view kSuffix = ".tmp.XXXXXX";
  const std::string directory = directoryOf(path);
  const std::string name = fs::path(path).filename().string();
  const std::size_t room = nameMax(directory) - kSuffix.size();
  return (fs::path(directory) / name.substr(0, room)).string() + std::string(kSuffix);
}

// The mode for a new file: what the umask allows of rw-rw-rw-.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Where a chain of symbolic links ends, found link by link so that a link to
// a file yet to be made leads there too. A relative target counts from its
// link's directory. Anything else (a path that is no link, a loop, an
// unreadable link) is left for the caller's own checks to report.
std::string linkTarget(const std::string& path) {
  constexpr int kMostLinks = 40;  // the kernel's own limit on a path's links
  fs::path p = path;
  for (int link = 0; link < kMostLinks; ++link) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) return p.string();
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) return path;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return path;
}

// The path by its resolved directory and its name, for a file that need not
// exist (a symbolic link is followed to where it leads).
std::string normalised(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(linkTarget(path), ec);
  fs::path directory = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) directory = p.parent_path().lexically_normal();
  return (directory / p.filename()).string();
}

// The file behind a standard stream, when it is a regular file: only there
// would a write overwrite what is read (a terminal, a pipe or a device holds
// nothing to lose, and one terminal may well be both standard input and
// output).
bool regularStream(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

// The file a path names, for the identity checks: "-" is the standard stream
// `fd` when one is given, counted only when it is a regular file.
enum class Named { Nothing, Existing, New };
constexpr int kNoStream = -1;
Named fileNamed(const std::string& path, int fd, struct stat& st) {
  if (fd != kNoStream && isStandardStream(path)) return regularStream(fd, st) ? Named::Existing : Named::Nothing;
  return ::stat(path.c_str(), &st) == 0 ? Named::Existing : Named::New;
}

// Existing files by identity, files yet to be made by where they would be;
// a path that names nothing comparable (a stream that is no regular file)
// is the same as nothing.
bool sameFileAs(const std::string& a, int aStream, const std::string& b, int bStream) {
  struct stat sa {};
  struct stat sb {};
  const Named na = fileNamed(a, aStream, sa);
  const Named nb = fileNamed(b, bStream, sb);
  if (na == Named::Nothing || nb == Named::Nothing || na != nb) return false;
  if (na == Named::Existing) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return normalised(a) == normalised(b);
}

}  // namespace

void removeTemporariesOnInterrupt() {
  for (const int s : kInterrupts) {
    // A signal the caller chose to ignore (nohup, a background job) stays
    // ignored.
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    std::signal(s, onInterrupt);
  }
}

void checkDestination(const std::string& path) {
  if (path.empty()) refuse(path, "the path is empty");
  if (isStandardStream(path)) return;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) refuse(path, "it is a directory");
    if (S_ISSOCK(st.st_mode)) refuse(path, "it is a socket");
    if (::access(path.c_str(), W_OK) != 0) refuse(path, systemError());
    // Devices and FIFOs are written in place; only a regular file is
    // replaced by a rename in its directory.
    if (!S_ISREG(st.st_mode)) return;
  } else if (errno != ENOENT) {
    refuse(path, systemError());
  }
  // A link is written through: the file is made or replaced where it leads.
  const std::string directory = directoryOf(linkTarget(path));
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0) refuse(path, "its directory: " + systemError());
  if (!S_ISDIR(dir.st_mode)) refuse(path, "'" + directory + "' is not a directory");
  if (::access(directory.c_str(), W_OK | X_OK) != 0) refuse(path, "its directory: " + systemError());
}

bool writtenInPlace(const std::string& path) {
  if (isStandardStream(path)) return true;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool samePath(const std::string& a, const std::string& b) { return sameFileAs(a, kNoStream, b, kNoStream); }

bool outputIsInput(const std::string& output, const std::string& input) {
  return sameFileAs(output, STDOUT_FILENO, input, STDIN_FILENO);
}

bool sameOutput(const std::string& a, const std::string& b) {
  return sameFileAs(a, STDOUT_FILENO, b, STDOUT_FILENO);
}

OutputFiles::~OutputFiles() {
  const InterruptBlock block;
  for (const Staged& s : staged_) {
    ::unlink(s.temp.c_str());
    unregisterTemporary(s.temp);
  }
}

void OutputFiles::stage(const std::string& path, std::string text) {
  stage(path, [&text](const TextSink& out) { out(text); });
}

void OutputFiles::stage(const std::string& path, const TextWriter& write) {
  const auto keepForCommit = [&] {
    std::string text;
    write([&text](std::string_view part) { text.append(part); });
    inPlace_.push_back({path, std::move(text)});
  };
  if (isStandardStream(path)) return keepForCommit();
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) refuse(path, "it is a directory");
  if (exists && !S_ISREG(existing.st_mode)) return keepForCommit();
  // Through a symbolic link the temporary lies beside the file it leads to
  // and replaces that file, so the link stays a link.
  const std::string target = linkTarget(path);
  std::string temp = temporaryTemplate(target);
  int fd = -1;
  {
    const InterruptBlock block;
    fd = ::mkstemp(temp.data());
    if (fd >= 0) registerTemporary(temp);
  }
  if (fd < 0) refuse(path, systemError());
  staged_.push_back({path, target, temp});
  // mkstemp makes the file private to its owner: a replaced file keeps its
  // mode, a new one gets what the umask allows.
  const mode_t mode = exists ? (existing.st_mode & 07777) : newFileMode();
  if (::fchmod(fd, mode) != 0) failWrite(path, fd);
  // The text goes to the file as it is made, in writes of a buffer's size.
  constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  std::string pending;
  const auto flush = [&] {
    if (!pending.empty()) writeAll(path, fd, pending);
    pending.clear();
  };
  write([&](std::string_view part) {
    if (part.size() >= kBufferBytes) {
      flush();
      writeAll(path, fd, part);
      return;
    }
    pending.append(part);
    if (pending.size() >= kBufferBytes) flush();
  });
  flush();
  // A full disk or an I/O error may only show when the data reach the disk.
  if (durability_ == Durability::Flushed && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) failWrite(path, fd);
  if (::close(fd) != 0) failWrite(path, -1);
}

void OutputFiles::commit() {
  for (const InPlace& o : inPlace_) {
    if (isStandardStream(o.path)) {
      writeAll("standard output", STDOUT_FILENO, o.text);
      continue;
    }
    const int fd = ::open(o.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) refuse(o.path, systemError());
    writeAll(o.path, fd, o.text);
    if (::close(fd) != 0) failWrite(o.path, -1);
  }
  inPlace_.clear();

  const InterruptBlock block;
  // A rename fails when something else took the destination meanwhile; look
  // at every one before moving the first.
  for (const Staged& s : staged_) {
    struct stat st {};
    if (::stat(s.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) refuse(s.path, "it is a directory");
  }
  for (const Staged& s : staged_) {
    if (::rename(s.temp.c_str(), s.target.c_str()) != 0) refuse(s.path, systemError());
    unregisterTemporary(s.temp);
  }
  staged_.clear();
  if (interruptPending()) {
    static constexpr char kMessage[] = "hapfreq: interrupted; every output was written first\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  }
}

}  // namespace hapfreq::cli
