// Starting a program for the host: every agent kind (nuvexa-agent, nuvexa-pc running
// NUVEXA.COM, a virtual machine) and the helpers a host runs go through this one set-up, so
// that each starts with its signals as from a shell and its streams where the caller says.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace nuvexa {

// Where one of the started program's standard streams goes.
struct Stream {
  enum class Kind { inherited, null, descriptor, file };
  Kind kind = Kind::inherited;
  int descriptor = -1;    // Kind::descriptor: duplicated onto the stream
  std::string path = {};  // Kind::file: made afresh (mode 0600) for it

  static Stream inherited() { return {}; }
  static Stream null() { return {Kind::null, -1, {}}; }
  static Stream to(int fd) { return {Kind::descriptor, fd, {}}; }
  static Stream file(std::string path) { return {Kind::file, -1, std::move(path)}; }
};

// How the started program stands to this process.
enum class Detach {
  none,     // in this process's group: a Ctrl-C at the terminal reaches it too
  group,    // a child in a process group of its own: a Ctrl-C is for this process, which
            // then ends the child's work in order
  session,  // a session of its own, so that it outlives this process and its terminal
};

struct SpawnRequest {
  std::string program = {};
  std::vector<std::string> arguments = {};  // those after the program's own name
  bool searchPath = false;                  // a bare program name is looked up on the PATH
  Detach detach = Detach::group;
  Stream input = Stream::inherited();
  Stream output = Stream::inherited();
  Stream errors = Stream::inherited();
};

// Starts the program with every signal at its default action and none blocked, whatever
// this process set for itself (SIGPIPE ignored, say). Its process id, or nothing with error
// set ("cannot start PROGRAM: why") when it could not be started; a program set up half-way
// is never started.
[[nodiscard]] std::optional<pid_t> spawnProgram(const SpawnRequest& request, std::string& error);

// Waits for a child to end, however long it takes: its exit status (a signal counts as
// 128 + its number), or nothing when it is no child of this process.
[[nodiscard]] std::optional<int> awaitExit(pid_t pid);

}  // namespace nuvexa
