// Preloaded into the program by the durability tests (LD_PRELOAD): every
// fsync() fails with EIO, as it does when the disk refuses data that a
// write() had accepted into the page cache. A run that flushes its outputs
// must then fail; one told not to flush never asks and is not affected.
#include <cerrno>

extern "C" int fsync(int) {
  errno = EIO;
  return -1;
}
