// nuvexa-pc: an emulated PC that runs a DOS .COM program (NUVEXA.COM) on Linux, its MS-DOS
// the virtual DOS over host folders and its window a window file shared with a host, so
// that the host drives the program exactly as it drives nuvexa-agent.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "options/agent_options.h"
#include "pc/pc_machine.h"
#include "shm/window_file.h"
#include "shm/window_guard.h"
#include "vdos/virtual_dos.h"

using namespace nuvexa;

namespace {

constexpr int kExitUnusable = 2;

int fail(const std::string& error) {
  std::fprintf(stderr, "nuvexa-pc: %s\n", error.c_str());
  return kExitUnusable;
}

void onBreak(int) {
  pc::PcMachine::breakIn();
}

bool setUpSignals(std::string& error) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onBreak;
  bool ok = sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0 &&
            sigaction(SIGHUP, &action, nullptr) == 0;
  action.sa_handler = SIG_IGN;
  ok = ok && sigaction(SIGPIPE, &action, nullptr) == 0 && sigaction(SIGXFSZ, &action, nullptr) == 0;
  if (!ok) error = std::string("cannot set up signals: ") + std::strerror(errno);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!setUpSignals(error)) return fail(error);
  AgentOptions options;
  if (!parseMachineOptions(argc, argv, options, error)) return fail(error);
  if (options.help || options.version) {
    std::fputs(options.help ? machineUsage().c_str() : "nuvexa-pc 3.2.5\n", stdout);
    return 0;
  }
  std::ifstream file(options.program, std::ios::binary);
  if (!file) return fail("cannot read the program " + options.program);
  const std::vector<uint8_t> program((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
  std::unique_ptr<WindowFile> windowFile;
  if (!options.window.empty()) {
    windowFile = WindowFile::open(options.window, error);
    if (!windowFile) return fail(error);
    if ((windowFile->mode() & (S_IWGRP | S_IWOTH)) != 0 && !options.allowSharedWindow) {
      return fail("window file " + options.window +
                  ": group or others may write it, and so use every drive; give "
                  "--allow-shared-window if that is meant");
    }
    if (!windowFile->claimForAgent(error)) return fail(error);
    if (!WindowGuard::install(*windowFile, error)) return fail(error);
  }
  std::vector<DriveConfig> drives;
  for (const DriveOption& drive : options.drives) {
    drives.push_back({drive.letter, drive.folder, drive.limitBytes});
  }
  VirtualDos dos(std::move(drives));
  pc::PcMachine machine(dos, windowFile.get());
  if (!machine.load(program, error)) return fail(options.program + ": " + error);
  std::fflush(stdout);
  const int exitCode = machine.run(error);
  if (exitCode < 0) {
    std::fprintf(stderr, "nuvexa-pc: %s\n", error.c_str());
    return 4;
  }
  if (machine.windowLost()) {
    std::fprintf(stderr, "nuvexa-pc: window file %s was cut short by another process; stopped\n",
                 options.window.c_str());
  }
  return exitCode;
}
