// The tool's commands over a connected client; each returns the exit status (0 success,
// 1 an operation failed) and reports through the output.
#pragma once

#include "cli/invocation.h"
#include "cli/output.h"
#include "host/client.h"

namespace nuvexa::cli {

// Runs any command but start, stop and shell.
int runCommand(const Invocation& invocation, Client& client, Output& output);

int drivesCommand(Client& client, Output& output);
int listCommand(const Invocation& invocation, Client& client, Output& output);
int treeCommand(const Invocation& invocation, Client& client, Output& output);
int probeCommand(const Invocation& invocation, Client& client, Output& output);
int makeDirCommand(const Invocation& invocation, Client& client, Output& output);
int removeDirCommand(const Invocation& invocation, Client& client, Output& output);
int changeDirCommand(const Invocation& invocation, Client& client, Output& output);
int currentDirCommand(Client& client, Output& output);
int removeCommand(const Invocation& invocation, Client& client, Output& output);
int getCommand(const Invocation& invocation, Client& client, Output& output);
int putCommand(const Invocation& invocation, Client& client, Output& output);
int attribCommand(const Invocation& invocation, Client& client, Output& output);
// mv and ren.
int moveCommand(const Invocation& invocation, Client& client, Output& output);
// df.
int freeCommand(const Invocation& invocation, Client& client, Output& output);
// du.
int usageCommand(const Invocation& invocation, Client& client, Output& output);

}  // namespace nuvexa::cli
