// nuvexa shell: the tool's commands at a prompt, with line editing and history (libedit)
// when a person types them, plain lines read otherwise.
#include <editline/readline.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/drive_folders.h"
#include "cli/run.h"
#include "host/interrupt.h"

namespace nuvexa::cli {

namespace {

std::string historyFile() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) + "/.nuvexa_history" : std::string();
}

// The prompt names the agent's current folder.
std::string prompt(Session& session) {
  std::string error;
  std::string current = "?";
  if (session.begin(error)) {
    try {
      current = session.client().currentDir();
    } catch (const ClientError&) {
    }
    session.end();
  }
  return "nuvexa " + current + "> ";
}

bool readCommand(Session& session, bool terminal, std::string& line) {
  if (!terminal) return static_cast<bool>(std::getline(std::cin, line));
  char* text = readline(prompt(session).c_str());
  if (!text) return false;
  line = text;
  std::free(text);
  if (line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
  return true;
}

// One line: a command of the tool, `help`, or empty. The status of the command.
int runLine(Session& session, const std::string& line) {
  Invocation invocation;
  CLI::App app("The tool's commands; `exit` or end of input ends the session.", "");
  describeCommands(app, invocation, nullptr);
  try {
    app.parse(line, false);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& failure) {
    const std::string text = describeFailure(app, failure, CLI::detail::split_up(line));
    std::fprintf(stderr, "nuvexa: %s (try help)\n", text.c_str());
    return 2;
  }
  return runInSession(invocation, session);
}

// The agent's current folders when the shell began, or nothing when it could not tell.
std::optional<DriveFolders> recordFolders(Session& session) {
  std::string error;
  if (!session.begin(error)) return std::nullopt;
  std::optional<DriveFolders> saved;
  try {
    saved = DriveFolders::record(session.client());
  } catch (const ClientError&) {
  }
  session.end();
  return saved;
}

// A cd at the prompt lasts as long as the shell: other commands find the folders as they
// were before it.
void restoreFolders(Session& session, const std::optional<DriveFolders>& saved) {
  std::string error;
  if (!saved || !session.begin(error)) return;
  try {
    saved->restore(session.client());
  } catch (const ClientError& failure) {
    std::fprintf(stderr, "nuvexa: %s\n", failure.what());
  }
  session.end();
}

}  // namespace

int runShell(Session& session) {
  const std::optional<DriveFolders> folders = recordFolders(session);
  const bool terminal = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
  const std::string history = historyFile();
  if (terminal && !history.empty()) read_history(history.c_str());
  int status = 0;
  std::string line;
  while (readCommand(session, terminal, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    const std::string word = line.substr(start, line.find_first_of(" \t", start) - start);
    if (word == "exit" || word == "quit") break;
    status = runLine(session, word == "help" ? "--help" : line);
    clearInterrupt();
  }
  if (terminal && !history.empty()) write_history(history.c_str());
  restoreFolders(session, folders);
  return status;
}

}  // namespace nuvexa::cli
