/*
 * Gathers what a FreeDOS test run needs from the environment and the PATH, and turns the first
 * missing piece into a skip reason; an empty string means nothing is missing.
 */
#include "support/dos_machine_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/dos_machine.h"

namespace nuvexa::test {

std::string dosBootImage() {
  const char* boot = std::getenv("NUVEXA_DOS_BOOT");
  return boot != nullptr ? boot : "";
}

std::string dos16Folder() {
  return std::filesystem::path(NUVEXA_COM_PATH).parent_path().string();
}

std::string fatToolsMissing() {
  for (const char* tool : {"mcopy", "mtype", "mdir"}) {
    if (findProgram(tool).empty()) return std::string(tool) + " missing (Debian: mtools)";
  }
  for (const char* tool : {"mkfs.fat", "fsck.fat"}) {
    if (findProgram(tool).empty()) return std::string(tool) + " missing (Debian: dosfstools)";
  }
  return {};
}

// Checked in order (emulator, boot image set, boot image readable, then the FAT tools), and only
// the first failure is reported.
std::string freeDosMissing() {
  if (findProgram("qemu-system-i386").empty()) {
    return "qemu-system-i386 missing (Debian: qemu-system-x86)";
  }
  const std::string boot = dosBootImage();
  if (boot.empty()) return "no DOS boot floppy: NUVEXA_DOS_BOOT is not set";
  // Read access is all that is checked here, not that the file is a bootable image.
  if (access(boot.c_str(), R_OK) != 0) return "no DOS boot floppy at NUVEXA_DOS_BOOT=" + boot;
  return fatToolsMissing();
}

}  // namespace nuvexa::test
