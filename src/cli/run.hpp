// The whole run: check the output paths, read the input, estimate, write
// every output at once.
#pragma once

#include "run_options.hpp"

namespace hapfreq::cli {

// Reads options.input, writes options.output and the optional tables.
// Throws UsageError, FileError, InputError or CapacityError.
void run(const RunOptions& options);

}  // namespace hapfreq::cli
