#include "cli/tool.h"

#include <signal.h>

#include <cstdio>

#include "cli/run.h"
#include "host/interrupt.h"

namespace nuvexa::cli {

namespace {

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
  if (!checkSetup(options.agent, error)) return usage(error);
  const std::optional<int> pid = startAgent(options.window, options.agent, error);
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

ParsedCommandLine parseCommandLine(int argc, char** argv) {
  ParsedCommandLine parsed;
  Invocation& invocation = parsed.invocation;
  SessionOptions& options = parsed.options;
  CLI::App app("", "nuvexa");
  describeCommands(app, invocation, &options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    parsed.status = app.exit(help);
    return parsed;
  } catch (const CLI::ParseError& failure) {
    const std::string text =
        describeFailure(app, failure, std::vector<std::string>(argv + 1, argv + argc));
    std::fprintf(stderr, "nuvexa: %s (try --help)\n", text.c_str());
    parsed.status = kExitUsage;
    return parsed;
  }
  const bool session = invocation.command == "start" || invocation.command == "stop";
  if (!session && !options.window.empty() &&
      (!options.agent.drives.empty() || !options.agent.limits.empty())) {
    std::fprintf(stderr,
                 "nuvexa: --drive and --drive-limit are for start or a private agent, not for "
                 "a window that an agent serves already (try --help)\n");
    parsed.status = kExitUsage;
  }
  return parsed;
}

int runTool(const Invocation& invocation, const SessionOptions& options) {
  // A reader that goes away (nuvexa ls | head) is no reason to break an exchange.
  signal(SIGPIPE, SIG_IGN);
  if (invocation.command == "start") return start(options);
  if (invocation.command == "stop") return stop(options);
  catchInterrupt();
  std::string error;
  if (options.window.empty() && !checkSetup(options.agent, error)) return usage(error);
  std::unique_ptr<Session> current =
      options.window.empty() ? startPrivate(options.agent, error) : attach(options.window, error);
  if (!current) return failed(error);
  const int status =
      invocation.command == "shell" ? runShell(*current) : runInSession(invocation, *current);
  if (!current->close(error)) return failed(error);
  return status;
}

}  // namespace nuvexa::cli
