/*
 * Starts and stops a DOS machine that serves a window file. vm start checks the disk size and that
 * nothing else uses the window, then starts the machine detached and waits for its agent. It
 * records the machine's pid and folder beside the window before releasing the machine. vm stop
 * reads that record and asks the agent to quit through an ordinary session. It then escalates to
 * SIGTERM and SIGKILL if needed, and removes the machine's folder, the window file and the record.
 */
#include "cli/vm_command.h"

#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host/dos_machine.h"
#include "host/host_ring.h"
#include "host/ram_window.h"
#include "host/session.h"
#include "options/agent_options.h"
#include "shm/window_file.h"

namespace nuvexa::cli {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// How long vm start waits for the new machine's agent before stopping the machine.
constexpr auto kBootDeadline = 60s;
// How long vm stop lets a machine whose agent quit end by itself before signalling it.
constexpr auto kStopDeadline = 20s;

int failed(const std::string& error) {
  std::fprintf(stderr, "nuvexa: %s\n", error.c_str());
  return kExitFailed;
}

int usage(const std::string& error) {
  std::fprintf(stderr, "nuvexa: %s (try nuvexa vm --help)\n", error.c_str());
  return kExitUsage;
}

// Whether someone uses the window file now: a machine of ours, or an agent on a window file.
std::string windowInUse(const std::string& window) {
  // A recorded machine blocks a start only while machineAlive says it runs, so a stale record does
  // not.
  if (const auto state = readVmState(window); state && machineAlive(*state)) {
    return "window file " + window + ": in use by the machine " + std::to_string(state->pid) +
           " (nuvexa vm stop --window " + window + ")";
  }
  if (!isRamFile(window)) {
    std::string ignored;
    if (auto file = WindowFile::open(window, ignored); file && file->servedByAgent()) {
      return "window file " + window + ": an agent serves it already";
    }
  }
  // Empty means free; vmStart takes any text as the reason to refuse.
  return {};
}

int vmStart(const std::string& window, const VmRequest& request) {
  const std::string& boot = request.boot;
  const std::vector<std::string>& disks = request.disks;
  uint64_t size = 0;
  if (!parseByteCount(request.diskSize, size)) {
    return usage("--disk-size " + request.diskSize + ": a size such as 32M");
  }
  if (const std::string busy = windowInUse(window); !busy.empty()) return failed(busy);
  DosMachineSetup setup;
  setup.ram = window;
  setup.boot = boot;
  setup.disks = disks;
  setup.diskSize = size;
  setup.console = request.console;
  setup.accel = request.accel;
  setup.detach = true;
  setup.programs = dosProgramsFolder();
  if (setup.programs.empty()) return failed("NUVEXA.COM and NVXWIN.COM not found");
  std::string error;
  std::unique_ptr<DosMachine> machine = DosMachine::start(setup, error);
  if (!machine) return failed(error);
  // Every failure after DosMachine::start stops the machine and unlinks the window file, so no
  // half-started machine keeps the window.
  if (!machine->awaitAgent(kBootDeadline, error)) {
    machine->stop();
    (void)unlink(window.c_str());
    return failed("boot image " + boot + ": " + error);
  }
  // This record is what vm stop and windowInUse read later; without it vm stop cannot find the
  // machine.
  if (!writeVmState(window, {machine->pid(), machine->folder()}, error)) {
    machine->stop();
    (void)unlink(window.c_str());
    return failed(error);
  }
  // Released only after the agent answered and the record was written; each earlier failure path
  // stops the machine instead.
  machine->release();
  std::printf("DOS machine %d serves %s", machine->pid(), window.c_str());
  // Disks are named from C: in order, e.g. two disks print " (C: a.img, D: b.img)"; the ")"
  // follows only when a disk was listed.
  for (size_t i = 0; i < disks.size(); ++i) {
    std::printf("%s%c: %s", i == 0 ? " (" : ", ", static_cast<char>('C' + i), disks[i].c_str());
  }
  std::printf("%s\n", disks.empty() ? "" : ")");
  std::printf("  nuvexa --window %s ls C:/\n  nuvexa vm stop --window %s\n", window.c_str(),
              window.c_str());
  return 0;
}

int vmStop(const std::string& window) {
  const std::optional<VmState> state = readVmState(window);
  if (!state) return failed("window file " + window + ": no machine that nuvexa vm started");
  std::string error;
  bool quit = false;
  if (machineAlive(*state)) {
    // As any command: the window held (a command in progress ends first), the ring reset.
    if (std::unique_ptr<Session> session = attach(window, error);
        session && session->begin(error)) {
      try {
        session->client().quit();
        quit = true;
      } catch (const ClientError& failure) {
        error = failure.what();
      }
      session->end();
    }
  }
  // The agent's end lets AUTOEXEC.BAT power the machine off; else QEMU is told to end.
  const auto until = std::chrono::steady_clock::now() + (quit ? kStopDeadline : 0s);
  // The deadline is 20 s after a successful quit and now otherwise, so a machine whose agent did
  // not quit goes straight to SIGTERM.
  while (machineAlive(*state) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  if (machineAlive(*state)) {
    (void)kill(state->pid, SIGTERM);
    // SIGTERM gets 10 s before SIGKILL.
    const auto last = std::chrono::steady_clock::now() + 10s;
    while (machineAlive(*state) && std::chrono::steady_clock::now() < last) {
      std::this_thread::sleep_for(10ms);
    }
    if (machineAlive(*state)) (void)kill(state->pid, SIGKILL);
  }
  std::error_code ignored;
  // Only a folder path containing /nuvexa-vm- is removed; a recorded folder of any other form is
  // left in place.
  if (!state->folder.empty() && state->folder.find("/nuvexa-vm-") != std::string::npos) {
    fs::remove_all(state->folder, ignored);
  }
  (void)unlink(window.c_str());
  (void)unlink(vmStatePath(window).c_str());
  // error is set only by attach, begin or quit, so stopping an already dead machine returns 0.
  if (!quit && !error.empty()) {
    return failed("window file " + window + ": the agent did not quit (" + error +
                  "); the machine was ended");
  }
  return 0;
}

}  // namespace

int runVmCommand(const Invocation& invocation, const std::string& window) {
  // Every vm command other than vm start is run as vm stop.
  if (window.empty()) return usage(invocation.command + " needs --window FILE");
  if (invocation.command == "vm start") return vmStart(window, invocation.vm);
  return vmStop(window);
}

}  // namespace nuvexa::cli
