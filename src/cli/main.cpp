// nuvexa: DOS drives from a Linux shell, through a nuvexa agent.
#include <signal.h>

#include <cstdio>

#include "cli/command_line.h"
#include "cli/run.h"
#include "cli/vm_command.h"
#include "host/interrupt.h"
#include "mount/mount_command.h"
#include "options/parse_error.h"

using namespace nuvexa;
using namespace nuvexa::cli;

namespace {

// 1 is for a command that ran and failed; 2 is for a command line or setup that cannot be used.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int failed(const std::string& error) {
  std::fprintf(stderr, "nuvexa: %s\n", error.c_str());
  return kExitFailed;
}

int usage(const std::string& error) {
  std::fprintf(stderr, "nuvexa: %s\n", error.c_str());
  return kExitUsage;
}

int start(const SessionOptions& options) {
  if (options.window.empty()) return usage("start needs --window FILE (try --help)");
  std::string error;
  // A setup problem counts as a usage error (status 2), and a failed start counts as a run failure
  // (status 1).
  if (!checkSetup(options.agent, error)) return usage(error);
  // The agent's kind follows options.pc: the PC kind when it is set, the native kind otherwise.
  const std::optional<int> pid = startAgent(options.window, options.agent, error,
                                            options.pc ? AgentKind::pc : AgentKind::native);
  if (!pid) return failed(error);
  std::printf("agent %d serves %s\n", *pid, options.window.c_str());
  return 0;
}

int stop(const SessionOptions& options) {
  if (options.window.empty()) return failed("stop needs --window FILE");
  std::string error;
  return stopAgent(options.window, error) ? 0 : failed(error);
}

}  // namespace

int run(int argc, char** argv) {
  // The mount and vm commands see argv first and return a status only when the command is theirs;
  // everything else goes to the general parser.
  if (const std::optional<int> status = mount::runMountCommand(argc, argv)) return *status;
  if (const std::optional<int> status = runVmCommand(argc, argv)) return *status;
  Invocation invocation;
  SessionOptions options;
  CLI::App app("", "nuvexa");
  describeCommands(app, invocation, &options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& failure) {
    // When parsing fails, a first word that names no command is reported as such, in place of the
    // parser's own message.
    const std::string unknown =
        unknownCommand(app, std::vector<std::string>(argv + 1, argv + argc));
    const std::string text =
        unknown.empty() ? describeParseError(failure) : "unknown command '" + unknown + "'";
    std::fprintf(stderr, "nuvexa: %s (try --help)\n", text.c_str());
    return kExitUsage;
  }
  // Drive options configure an agent that is being made, so alongside a window they are accepted
  // only for start and stop.
  const bool session = invocation.command == "start" || invocation.command == "stop";
  if (!session && !options.window.empty() &&
      (!options.agent.drives.empty() || !options.agent.limits.empty())) {
    std::fprintf(stderr,
                 "nuvexa: --drive and --drive-limit are for start or a private agent, not for "
                 "a window that an agent serves already (try --help)\n");
    return kExitUsage;
  }
  // A reader that goes away (nuvexa ls | head) is no reason to break an exchange.
  signal(SIGPIPE, SIG_IGN);
  if (invocation.command == "start") return start(options);
  if (invocation.command == "stop") return stop(options);
  // Interrupts are caught only from here, for commands that work through a session; start and stop
  // have returned already.
  catchInterrupt();
  std::string error;
  if (options.window.empty() && !checkSetup(options.agent, error)) return usage(error);
  // With no window, a private agent is started for this one run once its setup passes; with a
  // window, the session attaches to the agent serving it, at windowOffset.
  std::unique_ptr<Session> current = options.window.empty()
                                         ? startPrivate(options.agent, error)
                                         : attach(options.window, error, options.windowOffset);
  if (!current) return failed(error);
  const int status =
      invocation.command == "shell" ? runShell(*current) : runInSession(invocation, *current);
  // A failed close makes the status 1, even after a command that succeeded.
  if (!current->close(error)) return failed(error);
  return status;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    // Nothing the commands do throws past them but a local failure that no command expects
    // (out of memory, a folder that vanished under a walk): still one line and status 1.
    return failed(failure.what());
  }
}
