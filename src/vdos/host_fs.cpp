#include "vdos/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nuvexa::vdos {
namespace {

constexpr const char* kAttributeXattr = "user.DOSATTRIB";

// The /proc link of a descriptor: opening, changing or reading attributes through it acts
// on the file the descriptor holds, whatever its names have become.
std::string descriptorLink(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool descriptorPath(int fd, std::string& out) {
  char buffer[4096];
  const ssize_t length = readlink(descriptorLink(fd).c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return false;
  out.assign(buffer, static_cast<size_t>(length));
  return true;
}

bool insideRoot(int fd, const HostRoot& root) {
  std::string path;
  if (!descriptorPath(fd, path)) return false;
  if (root.realPath == "/") return true;
  return path == root.realPath || (path.size() > root.realPath.size() &&
                                   path.compare(0, root.realPath.size(), root.realPath) == 0 &&
                                   path[root.realPath.size()] == '/');
}

// Host names handed in here come from the folder's own listing, but a stray "..", "." or
// '/' must never turn a lookup into a way out.
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void fill(const struct stat& st, bool isLink, HostEntry& out) {
  out.isDirectory = S_ISDIR(st.st_mode);
  out.isLink = isLink;
  out.size = static_cast<uint64_t>(st.st_size);
  out.mtime = st.st_mtim.tv_sec;
  out.mode = st.st_mode;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.links = st.st_nlink;
  out.ctime = st.st_ctim;
}

// Still the file or folder a look-up found: same inode, same kind.
bool sameEntry(const struct stat& st, const HostEntry& entry) {
  const bool kind = entry.isDirectory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  return kind && st.st_dev == entry.dev && st.st_ino == entry.ino;
}

int parseAttributes(const char* text, ssize_t length) {
  if (length < 3) return -1;
  std::string value(text, static_cast<size_t>(length));
  value = value.c_str();  // up to the first NUL: other systems append binary data
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return -1;
  char* end = nullptr;
  const unsigned long bits = std::strtoul(value.c_str() + 2, &end, 16);
  if (end == value.c_str() + 2) return -1;
  return static_cast<int>(bits & 0xFF);
}

std::string formatAttributes(uint8_t attributes) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", attributes);
  return text;
}

bool xattrFailure() {
  return errno != ENOTSUP && errno != EOPNOTSUPP;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  // A descriptor being dropped has nothing left to report; files the agent wrote are
  // closed (and checked) by the handle table instead.
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = fd;
}

bool openRoot(const std::string& folder, HostRoot& root) {
  root.fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return root.fd.valid() && descriptorPath(root.fd.get(), root.realPath);
}

bool statEntry(int dir, const std::string& name, const HostRoot& root, HostEntry& out) {
  if (!plainName(name)) return false;
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    UniqueFd target(openat(dir, name.c_str(), O_PATH | O_CLOEXEC));
    if (!target.valid() || !insideRoot(target.get(), root) || fstat(target.get(), &st) != 0) {
      return false;
    }
    fill(st, true, out);
  } else {
    fill(st, false, out);
  }
  return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
}

UniqueFd openChildDirectory(int dir, const std::string& name, const HostRoot& root) {
  if (!plainName(name)) return UniqueFd();
  UniqueFd child(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (child.valid() && !insideRoot(child.get(), root)) child.reset();
  return child;
}

UniqueFd openEntry(int dir, const std::string& name, const HostEntry& entry) {
  if (!plainName(name)) {
    errno = ENOENT;
    return UniqueFd();
  }
  // Without O_NOFOLLOW a link swapped in is followed, but only to be named: the check
  // below refuses whatever it leads to unless it is the file looked up.
  UniqueFd fd(openat(dir, name.c_str(), O_PATH | O_CLOEXEC | (entry.isLink ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) return fd;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !sameEntry(st, entry)) {
    errno = ENOENT;
    return UniqueFd();
  }
  return fd;
}

UniqueFd openEntryFile(int entry, int access) {
  // Reopening through /proc reaches the inode the descriptor holds, not a name.
  UniqueFd file(::open(descriptorLink(entry).c_str(), (access & O_ACCMODE) | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return file;
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EACCES;
    return UniqueFd();
  }
  return file;
}

bool setEntryMode(int entry, mode_t mode) {
  return chmod(descriptorLink(entry).c_str(), mode) == 0;
}

bool readEntryNames(int dir, const HostRoot& root, std::vector<std::string>& names) {
  const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* stream = fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return false;
  }
  rewinddir(stream);
  for (;;) {
    // readdir returns NULL both at the end and on an error; only errno tells them apart,
    // and a folder cut short must not pass for a complete one.
    errno = 0;
    const dirent* item = readdir(stream);
    if (item == nullptr) break;
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    if (item->d_type == DT_REG || item->d_type == DT_DIR) {
      names.push_back(name);
      continue;
    }
    HostEntry entry;
    if (statEntry(dir, name, root, entry)) names.push_back(name);
  }
  const int error = errno;
  closedir(stream);
  return error == 0;
}

std::string procPath(int dir, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(dir) + "/" + name;
}

int readStoredAttributes(int dir, const std::string& name, const HostEntry& entry) {
  if (entry.isLink) {
    // A link's target may have been swapped since the look-up: read only the file found.
    const UniqueFd fd = openEntry(dir, name, entry);
    return fd.valid() ? readStoredAttributes(fd.get()) : -1;
  }
  // Not a link: the name itself is read, never followed (the listing's fast path).
  char text[64];
  const std::string path = procPath(dir, name);
  return parseAttributes(text, lgetxattr(path.c_str(), kAttributeXattr, text, sizeof text));
}

int readStoredAttributes(int fd) {
  char text[64];
  const std::string link = descriptorLink(fd);
  return parseAttributes(text, getxattr(link.c_str(), kAttributeXattr, text, sizeof text));
}

bool writeStoredAttributes(int fd, uint8_t attributes) {
  const std::string value = formatAttributes(attributes);
  const std::string link = descriptorLink(fd);
  return setxattr(link.c_str(), kAttributeXattr, value.data(), value.size(), 0) == 0 ||
         !xattrFailure();
}

}  // namespace nuvexa::vdos
