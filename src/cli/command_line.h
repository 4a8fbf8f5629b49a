// The command line of nuvexa: the session options and every command with its options,
// operands, help and examples. The shell parses each of its lines with the same commands.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/invocation.h"
#include "host/session.h"

namespace nuvexa::cli {

struct SessionOptions {
  std::string window;                    // --window or NUVEXA_WINDOW
  std::optional<uint64_t> windowOffset;  // --window-offset: the window's place in a RAM file
  AgentSetup agent;                      // --drive, --drive-limit
  bool pc = false;                       // start --pc: NUVEXA.COM inside nuvexa-pc
};

// The program's parser; `session` null for the shell's, which has no session options.
void describeCommands(CLI::App& app, Invocation& invocation, SessionOptions* session);

// The first word of the arguments that names no command, where a command should be; empty
// when there is none.
std::string unknownCommand(CLI::App& app, const std::vector<std::string>& arguments);
// The one line that says what is wrong with a command line the parser refused: an unknown
// command, operands that do not fit the command (said in its own terms: "get takes
// REMOTE... LOCAL (at least 2)"), an unknown option, an option without its value.
std::string describeFailure(CLI::App& app, const CLI::ParseError& failure,
                            const std::vector<std::string>& arguments);

}  // namespace nuvexa::cli
