#include "cli/tool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/run.h"
#include "cli/vm_command.h"
#include "host/interrupt.h"

namespace nuvexa::cli {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBusy = 3;           // --no-wait, and another command held the window
constexpr int kExitInterrupted = 130;  // Ctrl-C, as a shell reports SIGINT

// The process that holds the window file's lock (a flock of another nuvexa command), as
// /proc/locks tells it; 0 when it cannot tell.
long holderOf(const struct stat& window) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, device;
    long pid = 0;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> device)) continue;
    if (kind != "FLOCK" || number.find("->") != std::string::npos) continue;
    const size_t colon = device.rfind(':');
    if (colon != std::string::npos &&
        device.substr(colon + 1) == std::to_string(static_cast<unsigned long>(window.st_ino))) {
      return pid;
    }
  }
  return 0;
}

// Before the command takes the window: when another command holds it, says so after a
// second ("waiting for the window (held by pid N)") and waits, or with --no-wait fails at
// once. The exit status to end with, or nothing to go on.
std::optional<int> awaitWindow(const std::string& path, bool noWait) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // attaching said what is wrong with it
  struct stat st {};
  (void)fstat(fd, &st);
  const auto start = std::chrono::steady_clock::now();
  bool said = false;
  std::optional<int> status;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    const long pid = holderOf(st);
    const std::string holder = pid > 0 ? " (held by pid " + std::to_string(pid) + ")" : "";
    if (noWait) {
      std::fprintf(stderr, "nuvexa: window file %s: another command holds it%s\n", path.c_str(),
                   holder.c_str());
      status = kExitBusy;
      break;
    }
    if (interrupted()) {
      status = kExitInterrupted;
      break;
    }
    if (!said && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
      std::fprintf(stderr, "nuvexa: waiting for the window%s\n", holder.c_str());
      said = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);  // the lock, if taken, goes with it: the command takes its own
  return status;
}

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
  } catch (const CLI::CallForVersion& version) {
    parsed.status = app.exit(version);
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
  if (invocation.command.rfind("vm ", 0) == 0) return runVmCommand(invocation, options.window);
  catchInterrupt();
  std::string error;
  if (options.window.empty() && !checkSetup(options.agent, error)) return usage(error);
  std::unique_ptr<Session> current = options.window.empty()
                                         ? startPrivate(options.agent, error)
                                         : attach(options.window, error, options.windowOffset);
  if (!current) return failed(error);
  if (!options.window.empty() && invocation.command != "shell") {
    if (const std::optional<int> status = awaitWindow(options.window, invocation.noWait)) {
      return *status;
    }
  }
  const int status = invocation.command == "shell" ? runShell(*current, invocation.batchFile)
                                                   : runInSession(invocation, *current);
  if (!current->close(error)) return failed(error);
  // Ctrl-C cancelled the command in order; the status says it was interrupted.
  if (interrupted()) return kExitInterrupted;
  return status;
}

}  // namespace nuvexa::cli
