// nuvexa-agent: the agent on Linux, serving a host through a shared window file, with the
// virtual DOS over host folders as its MS-DOS.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "native/native_platform.h"
#include "options/agent_options.h"
#include "shm/window_file.h"
#include "shm/window_guard.h"
#include "vdos/virtual_dos.h"

using namespace nuvexa;

namespace {

constexpr int kExitUnusable = 2;
constexpr int kExitWindowLost = 3;

int fail(const std::string& error) {
  std::fprintf(stderr, "nuvexa-agent: %s\n", error.c_str());
  return kExitUnusable;
}

// Signals that would end the agent for things that are no reason to stop serving: a
// console whose reader is gone (its lines are dropped), and a host limit on file sizes,
// which must show as a short write, as a full disk does.
bool ignoreHarmlessSignals(std::string& error) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGPIPE, SIGXFSZ}) {
    if (sigaction(signal, &ignore, nullptr) != 0) {
      error = std::string("cannot set up signals: ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Users other than the owner who can write the window can drive the agent, and so read
// and write every drive.
bool sharedWindow(const WindowFile& file) {
  return (file.mode() & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!ignoreHarmlessSignals(error)) return fail(error);
  AgentOptions options;
  if (!parseAgentOptions(argc, argv, options, error)) return fail(error);
  if (options.help) {
    std::fputs(agentUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("nuvexa-agent 3.2.5");
    return 0;
  }
  std::unique_ptr<WindowFile> windowFile = WindowFile::open(options.window, error);
  if (!windowFile) return fail(error);
  if (sharedWindow(*windowFile) && !options.allowSharedWindow) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(windowFile->mode()));
    return fail("window file " + options.window + ": group or others may write it (mode " + mode +
                "), and so use every drive; give --allow-shared-window if that is meant");
  }
  if (!windowFile->claimForAgent(error)) return fail(error);
  if (!WindowGuard::install(*windowFile, error)) return fail(error);
  if (!NativeIdle::catchBreak())
    return fail(std::string("cannot catch Ctrl-C: ") + std::strerror(errno));
  std::vector<DriveConfig> drives;
  for (const DriveOption& drive : options.drives) {
    drives.push_back({drive.letter, drive.folder, drive.limitBytes});
  }
  int exitCode = 0;
  {
    // The virtual DOS closes every file it holds when it goes, before any verdict below.
    VirtualDos dos(std::move(drives));
    FixedWindowService windowService(windowFile->window());
    StdoutConsole console;
    BoundedHeap heap;
    NativeIdle idle(windowFile->window());
    Agent agent({windowService, dos, console, heap, idle});
    exitCode = agent.run();
  }
  if (WindowGuard::lost()) {
    std::fprintf(stderr, "nuvexa-agent: window file %s was cut short by another process; stopped\n",
                 options.window.c_str());
    return kExitWindowLost;
  }
  return exitCode;
}
