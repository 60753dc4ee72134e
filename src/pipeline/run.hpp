// The whole run: check the output paths, read the input, estimate, write
// every output at once.
#pragma once

#include "pipeline/run_options.hpp"

namespace hapfreq {

// Reads options.input, writes options.output and the optional tables.
// Throws UsageError, FileError, InputError or CapacityError.
void run(const RunOptions& options);

}  // namespace hapfreq
