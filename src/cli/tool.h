// The program nuvexa as the tool sees it: its whole command line parsed by one parser
// (mount and umount included, which the program hands to the mount), and every other
// command run here.
#pragma once

#include <optional>

#include "cli/command_line.h"
#include "cli/invocation.h"

namespace nuvexa::cli {

struct ParsedCommandLine {
  Invocation invocation;
  SessionOptions options;
  // Set when the command line ends the program by itself: --help, --version, a usage error
  // (reported on stderr).
  std::optional<int> status;
};

ParsedCommandLine parseCommandLine(int argc, char** argv);

// Runs a parsed command other than mount and umount; its exit status.
int runTool(const Invocation& invocation, const SessionOptions& options);

}  // namespace nuvexa::cli
