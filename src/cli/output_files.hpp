// Output files written whole or not at all: each is written to a temporary
// file beside its destination, flushed to disk, and renamed into place only
// when every output of the run is ready. Until then an existing file at the
// destination stays as it was; temporary files are removed on failure.
//
// A destination that exists and is not a regular file (a terminal, a device
// such as /dev/null, a FIFO) cannot be replaced by a rename: it is written in
// place, after every output is ready and before any rename. A destination
// that is a symbolic link is written through: the file it leads to is made
// or replaced, and the link stays as it was.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hapfreq/outputs.hpp"

namespace hapfreq::cli {

// Makes an output's text, handing it on a buffer at a time.
using TextWriter = std::function<void(const TextSink&)>;

// Removes staged temporary files when SIGINT, SIGTERM or SIGHUP ends the
// run, then lets the signal end the process as it would have.
void removeTemporariesOnInterrupt();

// Refuses, with a FileError naming the path, a destination that cannot be
// written: a directory, a missing or unwritable parent directory (of the
// file a symbolic link leads to), an
// unwritable existing file, a socket, or a name too long for its directory.
void checkDestination(const std::string& path);

// "-" names standard input as INPUT and standard output as OUTPUT.
inline bool isStandardStream(const std::string& path) { return path == "-"; }

// True when the two paths name the same file, whether or not it exists
// yet: existing files by identity, others by their resolved directory and
// name, symbolic links followed to where they lead.
bool samePath(const std::string& a, const std::string& b);

// The same for an output and a file the run reads, with "-" standing for
// standard output and standard input, where that stream is a regular file
// (`hapfreq in.geno - 1<>in.geno` would write the report over its input).
bool outputIsInput(const std::string& output, const std::string& input);

// The same for two outputs, "-" standing for standard output where it is a
// regular file.
bool sameOutput(const std::string& a, const std::string& b);

// True for an existing destination that is written in place rather than
// replaced: a device or a FIFO.
bool writtenInPlace(const std::string& path);

// Whether each staged file is flushed to disk (fsync) before it is renamed
// into place. Flushing is the default: a full disk or an I/O error that only
// shows when the data reach the disk fails the run, and a crash soon after
// the run cannot leave a renamed output empty. Not flushing saves a wait on
// the disk per output (a large share of a run on a small input), at the
// cost of both.
enum class Durability { Flushed, Unflushed };

class OutputFiles {
 public:
  explicit OutputFiles(Durability durability = Durability::Flushed) : durability_(durability) {}
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  ~OutputFiles();

  // Writes `text` to a temporary file for `path` (or keeps it for writing in
  // place, as for "-", standard output). Throws FileError.
  void stage(const std::string& path, std::string text);
  // The same for the text `write` hands to its sink, which goes to the
  // temporary file as it comes. An exception from `write` leaves nothing.
  void stage(const std::string& path, const TextWriter& write);
  // Writes the in-place outputs, then moves every staged file into place
  // with SIGINT, SIGTERM and SIGHUP held back, so that a signal leaves either
  // none or all of the renamed outputs. A signal that arrived meanwhile ends
  // the process right after, with a line saying the outputs were written.
  // Throws FileError.
  void commit();

 private:
  struct Staged {
    std::string path;    // as given, for messages
    std::string target;  // where symbolic links lead: the file replaced
    std::string temp;
  };
  struct InPlace {
    std::string path;
    std::string text;
  };
  Durability durability_;
  std::vector<Staged> staged_;
  std::vector<InPlace> inPlace_;
};

}  // namespace hapfreq::cli
