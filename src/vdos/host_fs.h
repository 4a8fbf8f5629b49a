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
  timespec ctime{};  // changes with every change of the entry's extended attributes
};

// Information on a regular file or folder named in dir; false when it does not exist, is
// some other kind of file (FIFO, socket, device) or is a link that leaves the root.
bool statEntry(int dir, const std::string& name, const HostRoot& root, HostEntry& out);

// Opens a folder inside dir (following a link only within the root); -1 on failure.
UniqueFd openChildDirectory(int dir, const std::string& name, const HostRoot& root);

// A descriptor that only names (O_PATH) what an entry looked up in dir designates: through
// a link only when the entry was one, and only while it is still the very file or folder
// looked up (same device and inode, same kind); errno is set on failure. Opening it has no
// effect on the file, so a name swapped since the look-up for a link to elsewhere is
// refused before anything is done to what it leads to. Every change to an existing entry
// goes through such a descriptor.
UniqueFd openEntry(int dir, const std::string& name, const HostEntry& entry);

// Opens the regular file an entry descriptor names, for O_RDONLY, O_WRONLY or O_RDWR
// only: it never creates or truncates (truncate through the descriptor once it is
// verified). errno is set on failure.
UniqueFd openEntryFile(int entry, int access);

// Sets the permission bits of the file or folder an entry descriptor names.
bool setEntryMode(int entry, mode_t mode);

// The names of the entries of a folder that statEntry accepts.
bool readEntryNames(int dir, const HostRoot& root, std::vector<std::string>& names);

// A path through /proc that reaches name in dir without resolving any host path string.
std::string procPath(int dir, const std::string& name);

// The DOS attribute bits kept in the user.DOSATTRIB extended attribute ("0x21"), or -1
// when the entry has none (or the file system keeps no user attributes). By name, a link
// is read through openEntry; by descriptor, any descriptor serves, entry ones included.
int readStoredAttributes(int dir, const std::string& name, const HostEntry& entry);
int readStoredAttributes(int fd);
// Stores the attribute byte on what a descriptor (entry ones included) names; false only
// for a real failure (ENOTSUP is not one).
bool writeStoredAttributes(int fd, uint8_t attributes);

}  // namespace nuvexa::vdos
