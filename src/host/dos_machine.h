// A real DOS machine for the agent: FreeDOS (or any DOS on a boot floppy) in QEMU, with
// NVXWIN.COM and NUVEXA.COM added to a copy of the boot floppy, FAT hard-disk images as C:,
// D:, ..., and the guest's RAM in a file that the host maps to reach the window. Also the
// FAT images' own chores (make one, lay a host tree into it, read one back, check it), all
// through Debian's qemu-system-x86, mtools and dosfstools.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/agent_process.h"

namespace nuvexa {

constexpr uint64_t kDefaultDiskSize = 32ULL * 1024 * 1024;
constexpr uint64_t kMachineRamSize = 4ULL * 1024 * 1024;

struct DosMachineSetup {
  std::string ram;                 // the RAM file (made 0600; a stale one is replaced)
  std::string boot;                // the user's boot floppy: copied, never written
  std::vector<std::string> disks;  // C:, D:, ...: FAT images used in place, made when missing
  uint64_t diskSize = kDefaultDiskSize;
  std::string accel = "tcg";
  bool console = false;  // DOS's screen in a window of QEMU's own
  // QEMU in the background on its own (the machine outlives this process), else a child.
  bool detach = false;
  std::string programs;            // the folder with NVXWIN.COM and NUVEXA.COM
  std::vector<std::string> run;    // AUTOEXEC lines after the service; empty: the agent
  std::vector<std::string> extra;  // more files for the floppy's root (a test's program)
};

class DosMachine {
 public:
  // Prepares the floppy copy, the disks and the RAM file, and starts QEMU. Nothing, with one
  // line in error, when something is missing or QEMU does not start.
  [[nodiscard]] static std::unique_ptr<DosMachine> start(const DosMachineSetup& setup,
                                                         std::string& error);
  ~DosMachine();
  DosMachine(const DosMachine&) = delete;
  DosMachine& operator=(const DosMachine&) = delete;

  // Waits until the agent has opened the mailbox in the service's window; false with one
  // line in error (the serial log's last lines among it) when QEMU ended or the deadline
  // passed first.
  [[nodiscard]] bool awaitAgent(std::chrono::milliseconds deadline, std::string& error);
  // QEMU's exit status once it ended, waiting up to `timeout` (a detached QEMU: 0 once gone).
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  bool alive();
  pid_t pid() const { return pid_; }
  // Ends QEMU (SIGTERM, which closes the disks in order; SIGKILL after a deadline).
  void stop();
  // The machine's own folder: the floppy copy and the serial log (COM1).
  const std::string& folder() const { return folder_; }
  std::string serialLog() const;
  // The log's last lines, for an error line.
  std::string serialTail(size_t lines = 3) const;
  // Leaves the folder and QEMU in place when this object goes (nuvexa vm start).
  void release() { released_ = true; }

 private:
  DosMachine() = default;

  std::string folder_;
  std::string ram_;
  std::optional<AgentProcess> child_;
  pid_t pid_ = -1;
  bool released_ = false;
};

// The folder that holds NUVEXA.COM and NVXWIN.COM: beside this program (a build tree's
// dos16), or the installed share/nuvexa; empty when neither holds them.
std::string dosProgramsFolder();

// A program on the PATH, or empty.
std::string findProgram(const std::string& name);

// Makes a FAT hard-disk image: an MBR with one partition (from sector 63, whole cylinders of
// 16 heads and 63 sectors) formatted by mkfs.fat: FAT16 (type 06h) from 16 MiB, FAT12 (type
// 01h) below, where FAT16 would have too few clusters. 2 MiB to 2 GiB.
[[nodiscard]] bool makeDiskImage(const std::string& path, uint64_t size, std::string& error);
// The byte offset of a disk image's first FAT partition (0 for a floppy without an MBR).
[[nodiscard]] std::optional<uint64_t> partitionOffset(const std::string& image, std::string& error);
// Copies a host folder's contents into the image's root (names as 8.3, dates kept).
[[nodiscard]] bool layTree(const std::string& image, const std::string& folder, std::string& error);
// Copies the image's whole drive into a host folder (made when missing), dates kept.
[[nodiscard]] bool readTree(const std::string& image, const std::string& folder,
                            std::string& error);
// One file of the image (a DOS path such as "OUT.TXT" or "SUB/X.TXT"), or nothing.
[[nodiscard]] std::optional<std::string> readImageFile(const std::string& image,
                                                       const std::string& dosPath,
                                                       std::string& error);
// fsck.fat -n over the image's partition: true when clean; error holds its report otherwise.
[[nodiscard]] bool checkFat(const std::string& image, std::string& error);

// Runs one DOS program on a fresh machine over `disk` (C:, the current drive) and returns
// once DOS powered the machine off after it; its console went to COM1 (the returned log).
// `program` is a host path copied to the floppy; `arguments` follow it on its command line.
[[nodiscard]] std::optional<std::string> runDosProgram(
    const std::string& boot, const std::string& disk, const std::string& program,
    const std::string& arguments, std::chrono::milliseconds deadline, std::string& error);

}  // namespace nuvexa

namespace nuvexa {

// What `nuvexa vm start` keeps beside the RAM file (FILE.vm, mode 0600): the machine's
// process and its folder, so that later commands know whether it is alive and `nuvexa vm
// stop` can end it.
struct VmState {
  pid_t pid = -1;
  std::string folder;
};

std::string vmStatePath(const std::string& ram);
[[nodiscard]] bool writeVmState(const std::string& ram, const VmState& state, std::string& error);
// Nothing when there is no state, or it does not read as one.
std::optional<VmState> readVmState(const std::string& ram);
// Whether the machine of that state still runs (its process is there).
bool machineAlive(const VmState& state);

}  // namespace nuvexa
