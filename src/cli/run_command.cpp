#include "cli/commands.h"

namespace nuvexa::cli {

namespace {

int dispatch(const Invocation& invocation, Client& client, Output& output) {
  const std::string& command = invocation.command;
  if (command == "drives") return drivesCommand(client, output);
  if (command == "ls") return listCommand(invocation, client, output);
  if (command == "tree") return treeCommand(invocation, client, output);
  if (command == "probe") return probeCommand(invocation, client, output);
  if (command == "mkdir") return makeDirCommand(invocation, client, output);
  if (command == "rmdir") return removeDirCommand(invocation, client, output);
  if (command == "cd") return changeDirCommand(invocation, client, output);
  if (command == "pwd") return currentDirCommand(client, output);
  if (command == "rm") return removeCommand(invocation, client, output);
  if (command == "get") return getCommand(invocation, client, output);
  if (command == "put") return putCommand(invocation, client, output);
  if (command == "attrib") return attribCommand(invocation, client, output);
  if (command == "mv" || command == "ren") return moveCommand(invocation, client, output);
  if (command == "df") return freeCommand(invocation, client, output);
  if (command == "du") return usageCommand(invocation, client, output);
  output.error("'" + command + "' cannot run here");
  return 1;
}

}  // namespace

int runCommand(const Invocation& invocation, Client& client, Output& output) {
  // An entry whose name cannot be a local name is left out of every listing, and said so.
  client.setNameReport([&output](const std::string& dosPath, const std::string& why) {
    output.error(dosPath + ": " + why + "; left out");
  });
  struct Unset {
    Client& client;
    ~Unset() { client.setNameReport({}); }
  } unset{client};
  const int status = dispatch(invocation, client, output);
  // Whatever was said to have failed (a name left out of a listing among it) fails the command.
  return status == 0 && output.failed() ? 1 : status;
}

}  // namespace nuvexa::cli
