/*
 * Turns a SpawnRequest into posix_spawn file actions and attributes and starts the program.
 * addStream maps the three standard streams in order, setUp adds the signal and detach settings to
 * the same objects, and spawnProgram owns both objects from init to destroy, starting the program
 * only when every step gave 0. awaitExit is the later, separate step that collects the child's
 * status.
 */
#include "host/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace nuvexa {

namespace {

int addStream(posix_spawn_file_actions_t& actions, const Stream& stream, int fd) {
  // Standard input is opened for reading, output and errors for writing; the result is a posix
  // error number, 0 when the action was added.
  const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
  switch (stream.kind) {
    case Stream::Kind::inherited:
      return 0;
    case Stream::Kind::null:
      return posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", flags, 0);
    case Stream::Kind::descriptor:
      return posix_spawn_file_actions_adddup2(&actions, stream.descriptor, fd);
    case Stream::Kind::file:
      return posix_spawn_file_actions_addopen(&actions, fd, stream.path.c_str(),
                                              flags | O_CREAT | O_TRUNC, 0600);
  }
  return EINVAL;
}

int setUp(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes,
          const SpawnRequest& request) {
  int failed = 0;
  const Stream* streams[] = {&request.input, &request.output, &request.errors};
  // The loop stops at the first stream that fails, so its error number is the one reported.
  for (int fd = 0; fd < 3 && failed == 0; ++fd) failed = addStream(actions, *streams[fd], fd);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request.detach == Detach::group) flags |= POSIX_SPAWN_SETPGROUP;
  if (request.detach == Detach::session) flags |= POSIX_SPAWN_SETSID;
  if (failed == 0) failed = posix_spawnattr_setsigdefault(&attributes, &all);
  if (failed == 0) failed = posix_spawnattr_setsigmask(&attributes, &none);
  if (failed == 0 && request.detach == Detach::group) {
    // A group id of 0 puts the child in a new group whose id is its own process id.
    failed = posix_spawnattr_setpgroup(&attributes, 0);
  }
  if (failed == 0) failed = posix_spawnattr_setflags(&attributes, flags);
  return failed;
}

}  // namespace

std::optional<pid_t> spawnProgram(const SpawnRequest& request, std::string& error) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& argument : request.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int failed = posix_spawn_file_actions_init(&actions);
  if (failed == 0) {
    failed = posix_spawnattr_init(&attributes);
    if (failed == 0) {
      failed = setUp(actions, attributes, request);
      pid_t pid = -1;
      if (failed == 0) {
        const auto spawn = request.searchPath ? posix_spawnp : posix_spawn;
        failed = spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), environ);
      }
      (void)posix_spawnattr_destroy(&attributes);  // cannot fail on an initialised object
      (void)posix_spawn_file_actions_destroy(&actions);
      if (failed == 0) return pid;
    } else {
      (void)posix_spawn_file_actions_destroy(&actions);
    }
  }
  // failed holds the error number returned by whichever step gave up first, since these calls
  // return it rather than setting errno.
  error = "cannot start " + request.program + ": " + std::strerror(failed);
  return std::nullopt;
}

std::optional<int> awaitExit(pid_t pid) {
  int status = 0;
  // Only an interrupted wait is retried; any other failure, such as a pid that is no child of this
  // process, gives nothing.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A child killed by SIGKILL (9) gives 137, while exit(3) gives 3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace nuvexa
