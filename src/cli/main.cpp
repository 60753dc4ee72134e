// hapfreq: haplotype frequencies from unphased multi-locus genotypes.
#include <csignal>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "options.hpp"
#include "output_files.hpp"
#include "run.hpp"
#include "hapfreq/errors.hpp"

namespace {

int fail(int status, const std::string& message) {
  std::cerr << "hapfreq: error: " << message << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hapfreq;
  using namespace hapfreq::cli;
  // A file-size limit must surface as a write error, not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // So must a reader that went away (`hapfreq in - | head -1`): the write
  // fails with EPIPE like any other, is reported, and the run ends as a
  // failed one, its temporary files removed and nothing renamed.
  std::signal(SIGPIPE, SIG_IGN);
  removeTemporariesOnInterrupt();
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    Command command = parseCommandLine(args);
    if (command.action != CommandAction::Run) {
      std::cout << (command.action == CommandAction::Help ? helpText() : versionText()) << std::flush;
      if (!std::cout) return fail(kExitFile, "cannot write to standard output");
      return kExitSuccess;
    }
    if (!command.ignored.empty()) {
      std::string list;
      for (const std::string& a : command.ignored) list += " '" + a + "'";
      std::cerr << "hapfreq: warning: ignoring the arguments after the input and output paths:" << list << "\n";
    }
    command.options.commandLine.assign(argv, argv + argc);
    run(command.options);
    return kExitSuccess;
  } catch (const UsageError& e) {
    std::cerr << "hapfreq: error: " << e.what() << "\nusage: hapfreq [OPTIONS] INPUT OUTPUT (see hapfreq --help)\n";
    return kExitUsage;
  } catch (const Error& e) {
    // Every other failure of the library says its own exit status.
    return fail(e.exitStatus(), e.what());
  } catch (const std::bad_alloc&) {
    return fail(kExitCapacity, "out of memory");
  } catch (const std::exception& e) {
    // Whatever else the system refuses (threads, locks) ends the run with a
    // message, never an abort.
    return fail(kExitCapacity, e.what());
  }
}
