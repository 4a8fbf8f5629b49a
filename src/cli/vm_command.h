// nuvexa vm start/stop: a DOS PC in QEMU, with the window service and the agent started in
// it, in one command.
#pragma once

#include <string>

#include "cli/invocation.h"

namespace nuvexa::cli {

// `nuvexa vm start` and `nuvexa vm stop` on the RAM file `window`; the exit status.
int runVmCommand(const Invocation& invocation, const std::string& window);

}  // namespace nuvexa::cli
