// nuvexa vm start/stop: a DOS PC in QEMU, with the window service and the agent started in
// it, in one command.
#pragma once

#include <optional>
#include <string>

namespace nuvexa::cli {

// The exit status when the command line is `nuvexa vm ...`, else nothing.
std::optional<int> runVmCommand(int argc, char** argv);

}  // namespace nuvexa::cli
