// Preloaded into the program by the interruption tests (LD_PRELOAD): after
// the first rename() of the process it sends SIGTERM to the process and
// gives the signal a moment to be taken before the next rename starts, so a
// signal that arrives between two renames of the commit can be seen at work.
#include <dlfcn.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  static bool signalled = false;
  const int result = next(from, to);
  if (!signalled) {
    signalled = true;
    ::kill(::getpid(), SIGTERM);
    const timespec pause{0, 200'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return result;
}
