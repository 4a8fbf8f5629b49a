// Safe access to the host folders behind the drives. Everything is reached from the
// drive's root descriptor one component at a time, never by a host path string, so no
// "..", absolute path or symbolic link can lead outside the folder: a link is followed
// only when what it opens lies inside the folder, and is treated as absent otherwise.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nuvexa::vdos {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The root of a drive: its descriptor and the real path every link target is checked
// against.
struct HostRoot {
  UniqueFd fd;
  std::string realPath;
};

// Opens the mapped folder; false when it is missing or unreadable (a drive that does not
// answer).
bool openRoot(const std::string& folder, HostRoot& root);

// What the virtual DOS needs to know of a file or folder, links already followed.
struct HostEntry {
  bool isDirectory = false;
  bool isLink = false;
  uint64_t size = 0;
  time_t mtime = 0;
  mode_t mode = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 0;
};

// Information on a regular file or folder named in dir; false when it does not exist, is
// some other kind of file (FIFO, socket, device) or is a link that leaves the root.
bool statEntry(int dir, const std::string& name, const HostRoot& root, HostEntry& out);

// Opens a folder inside dir (following a link only within the root); -1 on failure.
UniqueFd openChildDirectory(int dir, const std::string& name, const HostRoot& root);

// Opens a regular file inside dir with the given open flags; errno is set on failure.
UniqueFd openChildFile(int dir, const std::string& name, const HostEntry& entry, int flags);

// The names of the entries of a folder that statEntry accepts.
bool readEntryNames(int dir, const HostRoot& root, std::vector<std::string>& names);

// A path through /proc that reaches name in dir without resolving any host path string.
std::string procPath(int dir, const std::string& name);

// The DOS attribute bits kept in the user.DOSATTRIB extended attribute ("0x21"), or -1
// when the entry has none (or the file system keeps no user attributes).
int readStoredAttributes(int dir, const std::string& name, const HostEntry& entry);
int readStoredAttributes(int fd);
// Stores the attribute byte; false only for a real failure (ENOTSUP is not one).
bool writeStoredAttributes(int dir, const std::string& name, const HostEntry& entry,
                           uint8_t attributes);
bool writeStoredAttributes(int fd, uint8_t attributes);

}  // namespace nuvexa::vdos
