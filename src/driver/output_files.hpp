// Output files written whole or not at all: each is written to a temporary
// file beside its destination, flushed to disk, and renamed into place only
// when every output of the run is ready. Until then an existing file at the
// destination stays as it was; temporary files are removed on failure.
#pragma once

#include <string>
#include <vector>

namespace hapfreq {

// Removes staged temporary files when SIGINT or SIGTERM ends the run, then
// lets the signal end the process as it would have.
void removeTemporariesOnInterrupt();

class OutputFiles {
 public:
  OutputFiles() = default;
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  ~OutputFiles();

  // Writes `text` to a temporary file for `path`. Throws FileError.
  void stage(const std::string& path, const std::string& text);
  // Moves every staged file into place. Throws FileError.
  void commit();

 private:
  struct Staged {
    std::string path;
    std::string temp;
  };
  std::vector<Staged> staged_;
};

}  // namespace hapfreq
