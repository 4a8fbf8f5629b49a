// `nuvexa mount` and `nuvexa umount`: the DOS side's drives as a Linux folder.
#pragma once

#include <optional>

namespace nuvexa::mount {

// The exit status when the command line asks for mount or umount; nothing otherwise (the
// tool's other commands go on as before).
std::optional<int> runMountCommand(int argc, char** argv);

}  // namespace nuvexa::mount
