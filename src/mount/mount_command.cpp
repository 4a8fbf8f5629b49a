#include "mount/mount_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/spawn.h"
#include "mount/dos_fs.h"
#include "mount/fuse_operations.h"

namespace nuvexa::mount {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int failed(const std::string& error) {
  std::fprintf(stderr, "nuvexa: %s\n", error.c_str());
  return kExitFailed;
}

int runProgram(const std::vector<std::string>& arguments) {
  std::string ignored;
  const std::optional<pid_t> pid =
      spawnProgram({.program = arguments[0],
                    .arguments = std::vector<std::string>(arguments.begin() + 1, arguments.end()),
                    .searchPath = true,
                    .detach = Detach::none},
                   ignored);
  if (!pid) return -1;
  return awaitExit(*pid).value_or(-1);
}

// Whether a nuvexa mount is on the folder, as /proc/self/mounts lists it (with octal
// escapes for spaces and the like).
std::string unescapeMountPath(const std::string& point) {
  std::string unescaped;
  for (size_t i = 0; i < point.size(); ++i) {
    if (point[i] == '\\' && i + 3 < point.size()) {
      unescaped += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      unescaped += point[i];
    }
  }
  return unescaped;
}

bool nuvexaMounted(const std::string& folder) {
  std::ifstream table("/proc/self/mounts");
  std::string device, point, type, rest;
  while (table >> device >> point >> type && std::getline(table, rest)) {
    if (unescapeMountPath(point) == folder && type.find("nuvexa") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Whether anything is mounted on the folder.
bool mountedOn(const std::string& folder) {
  std::ifstream table("/proc/self/mounts");
  std::string device, point, rest;
  while (table >> device >> point && std::getline(table, rest)) {
    if (unescapeMountPath(point) == folder) return true;
  }
  return false;
}

// Why the folder cannot take a mount: not a folder, or not empty; empty when it can.
std::string notEmpty(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return folder + ": " + std::strerror(errno);
  std::string why;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      why = folder + ": not empty (the drives would hide what is there; mount on an empty folder)";
      break;
    }
  }
  closedir(dir);
  return why;
}

int unmount(const std::string& mountpoint) {
  char resolved[PATH_MAX];
  if (!realpath(mountpoint.c_str(), resolved)) {
    return failed(mountpoint + ": " + std::strerror(errno));
  }
  if (!nuvexaMounted(resolved)) return failed(mountpoint + ": nothing nuvexa mounted is there");
  // fusermount3 unmounts for users too; as root, the system call does without it.
  if (runProgram({"fusermount3", "-u", "-q", mountpoint}) == 0) return 0;
  if (umount2(mountpoint.c_str(), 0) == 0) return 0;
  return failed("cannot unmount " + mountpoint + ": " + std::strerror(errno));
}

// In the background, the parent waits for a line from the child: empty when mounted, else
// why not, and exits with that.
struct Reporter {
  int fd = -1;
  void done(const std::string& error) {
    if (fd < 0) {
      if (!error.empty()) (void)failed(error);
      return;
    }
    const std::string line = error + "\n";
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
    fd = -1;
  }
};

[[noreturn]] void awaitChild(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  // Up to the line's end: the agent the child started must not keep the parent waiting.
  while (text.find('\n') == std::string::npos &&
         ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  if (text.empty()) text = "the mount ended before it was ready\n";
  if (text == "\n") std::_Exit(0);
  std::fprintf(stderr, "nuvexa: %s", text.c_str());
  std::_Exit(kExitFailed);
}

// Leaves the terminal: the parent returns to the shell once the mount is ready.
bool background(Reporter& reporter) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid > 0) {
    ::close(ends[1]);
    awaitChild(ends[0]);
  }
  ::close(ends[0]);
  (void)setsid();
  reporter.fd = ends[1];
  return true;
}

void detachOutput() {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return;
  for (int fd = 0; fd <= 2; ++fd) (void)dup2(null, fd);
  if (null > 2) ::close(null);
}

int serve(const MountOptions& options) {
  char resolved[PATH_MAX];
  if (!realpath(options.mountpoint.c_str(), resolved)) {
    return failed(options.mountpoint + ": " + std::strerror(errno));
  }
  const std::string mountpoint = resolved;
  // As mount does without -o nonempty: what is in the folder would hide under the drives.
  if (mountedOn(mountpoint)) return failed(mountpoint + ": something is mounted there already");
  if (const std::string why = notEmpty(mountpoint); !why.empty()) return failed(why);
  Reporter reporter;
  if (!options.foreground && !background(reporter)) return failed("cannot go to the background");
  std::string error;
  std::unique_ptr<Session> session = options.window.empty()
                                         ? startPrivate(options.agent, error)
                                         : attach(options.window, error, options.windowOffset);
  if (!session) {
    reporter.done(error);
    return kExitFailed;
  }
  const std::chrono::duration<double> timeout(options.cacheTimeout);
  DosFs dosFs(std::move(session), std::chrono::duration_cast<DosFs::Clock::duration>(timeout));
  if (!dosFs.ready()) {
    reporter.done("cannot make a cache folder");
    return kExitFailed;
  }
  setKernelCacheTimeout(timeout);
  const fuse_operations operations = mountOperations();
  const char* arguments[] = {"nuvexa", "-o", "fsname=nuvexa,subtype=nuvexa,default_permissions"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
  fuse* fs = fuse_new(&args, &operations, sizeof operations, &dosFs);
  fuse_opt_free_args(&args);  // libfuse copies the arguments it rewrites
  if (!fs || fuse_mount(fs, mountpoint.c_str()) != 0) {
    if (fs) fuse_destroy(fs);
    reporter.done("cannot mount on " + mountpoint + " (is /dev/fuse there, the folder empty?)");
    return kExitFailed;
  }
  fuse_session* fuseSession = fuse_get_session(fs);
  // Ctrl-C and SIGTERM end the loop; the unmount below then runs in order.
  (void)fuse_set_signal_handlers(fuseSession);
  reporter.done("");
  if (!options.foreground) detachOutput();
  const int looped = fuse_loop(fs);
  fuse_remove_signal_handlers(fuseSession);
  fuse_unmount(fs);
  fuse_destroy(fs);
  if (!dosFs.close(error)) return failed(error);
  return looped == 0 ? 0 : kExitFailed;
}

}  // namespace

int runUmount(const std::string& mountpoint) {
  return unmount(mountpoint);
}

int runMount(const MountOptions& options) {
  if (std::string error; options.window.empty() && !checkSetup(options.agent, error)) {
    std::fprintf(stderr, "nuvexa: %s\n", error.c_str());
    return kExitUsage;
  }
  signal(SIGPIPE, SIG_IGN);
  return serve(options);
}

}  // namespace nuvexa::mount
