// nuvexa vm start/stop: a DOS PC in QEMU, with the window service and the agent started in
// it, in one command.
#pragma once

#include <optional>
#include <string>

namespace nuvexa::cli {

// The exit status when the command line is `nuvexa vm ...`, else nothing.
std::optional<int> runVmCommand(int argc, char** argv);

// The folder that holds NUVEXA.COM and NVXWIN.COM: beside this program (a build tree's
// dos16), or the installed share/nuvexa.
std::string dosProgramsFolder();

}  // namespace nuvexa::cli
