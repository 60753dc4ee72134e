// The command line: every option with its default lives in one struct, and
// the help text is generated from the same table that parses it.
#pragma once

#include <string>
#include <vector>

#include "run_options.hpp"

namespace hapfreq::cli {

enum class CommandAction { Run, Help, Version };

struct Command {
  CommandAction action = CommandAction::Run;
  RunOptions options;
  // Arguments after the two paths: ignored, with a warning.
  std::vector<std::string> ignored;
};

// Parses argv (without the program name). Throws UsageError naming the
// offending option or value.
Command parseCommandLine(const std::vector<std::string>& args);

// Usage and every option, grouped, with placeholders and defaults.
std::string helpText();

std::string versionText();

}  // namespace hapfreq::cli
