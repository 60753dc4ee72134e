// The whole run: check the output paths, read the input, estimate, write
// every output at once.
#pragma once

#include <string>

#include "run_options.hpp"

namespace hapfreq::cli {

// Reads options.input, writes options.output and the optional tables.
// Throws UsageError, FileError, InputError or CapacityError.
void run(const RunOptions& options);

// What the progress output says of the threads of a run, where they find
// fewer cores than asked for: `asked` threads (0: one per core), `cores`
// on the machine, `load` its load average (negative: unknown). Empty where
// every thread used finds a free core; else how many threads are used and
// about how many cores were free, as the load average counts them.
std::string threadsNote(int asked, int cores, double load);

}  // namespace hapfreq::cli
