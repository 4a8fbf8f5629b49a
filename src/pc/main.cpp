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
constexpr int kExitWindowLost = 3;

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

bool readProgram(const std::string& path, std::vector<uint8_t>& program) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  program.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// The resident programs first, each to its end, then the program: the last one's exit code;
// kExitUnusable with error set when one cannot be read or loaded; -1 when the machine failed.
int runAll(pc::PcMachine& machine, const AgentOptions& options, std::string& error) {
  std::vector<std::pair<std::string, std::vector<std::string>>> runs;
  for (const std::string& resident : options.residents) runs.push_back({resident, {}});
  runs.push_back({options.program, options.arguments});
  int exitCode = 0;
  for (const auto& [path, arguments] : runs) {
    std::vector<uint8_t> program;
    if (!readProgram(path, program)) {
      error = "cannot read the program " + path;
      return kExitUnusable;
    }
    if (!machine.load(program, arguments, error)) {
      error = path + ": " + error;
      return kExitUnusable;
    }
    std::fflush(stdout);
    exitCode = machine.run(error);
    if (exitCode < 0 || machine.windowLost()) break;
  }
  return exitCode;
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
  const int exitCode = runAll(machine, options, error);
  if (exitCode == kExitUnusable && !error.empty()) return fail(error);
  if (exitCode < 0) {
    std::fprintf(stderr, "nuvexa-pc: %s\n", error.c_str());
    return 4;
  }
  if (machine.windowLost()) {
    std::fprintf(stderr, "nuvexa-pc: window file %s was cut short by another process; stopped\n",
                 options.window.c_str());
    return kExitWindowLost;
  }
  return exitCode;
}
