// What the tests need to run a FreeDOS machine: the boot floppy (NUVEXA_DOS_BOOT), the
// folder with NVXWIN.COM and NUVEXA.COM, and why a test skips when something is missing.
#pragma once

#include <chrono>
#include <string>

namespace nuvexa::test {

// A machine boots within seconds; the deadline is for two shared, busy cores.
constexpr std::chrono::seconds kMachineDeadline{120};

std::string dosBootImage();  // NUVEXA_DOS_BOOT, or empty
std::string dos16Folder();   // where the build put NUVEXA.COM and NVXWIN.COM
// Empty when FreeDOS can run here; else the reason to skip.
std::string freeDosMissing();
// Empty when mtools and dosfstools are here; else the reason to skip.
std::string fatToolsMissing();

}  // namespace nuvexa::test
