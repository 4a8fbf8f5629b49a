#include "shm/window_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nuvexa {

namespace {

// Offsets in the window are 16-bit: nothing past 64 KiB is ever addressed.
constexpr uint32_t kWindowLimit = 65536;
// The byte the agents lock: far past the window, where no host's lock reaches.
constexpr off_t kAgentLockOffset = off_t{1} << 30;

std::string describe(const std::string& path, const char* what) {
  return "window file " + path + ": " + what + ": " + std::strerror(errno);
}

std::string describeOpen(const std::string& path, const char* what) {
  if (errno == ELOOP) return "window file " + path + ": is a symbolic link; give the file itself";
  return describe(path, what);
}

}  // namespace

std::unique_ptr<WindowFile> WindowFile::map(int fd, const std::string& path, std::string& error) {
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = describe(path, "cannot read its size");
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "window file " + path + ": not a regular file";
    close(fd);
    return nullptr;
  }
  if (info.st_size == 0) {
    error = "window file " + path + ": the file is empty";
    close(fd);
    return nullptr;
  }
  const uint32_t size =
      info.st_size > kWindowLimit ? kWindowLimit : static_cast<uint32_t>(info.st_size);
  // Whole pages, as the system maps them anyway: the last one is where the file ends, so
  // every page mapped has file behind it (until someone cuts the file short: WindowGuard).
  const long systemPage = sysconf(_SC_PAGESIZE);
  const uint32_t page = systemPage > 0 ? static_cast<uint32_t>(systemPage) : 4096;
  const uint32_t mapped = (size + page - 1) / page * page;
  void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    error = describe(path, "cannot map it");
    close(fd);
    return nullptr;
  }
  // The descriptor stays open: an agent's claim on the window lives on it.
  auto file = std::unique_ptr<WindowFile>(
      new WindowFile(fd, static_cast<uint8_t*>(base), size, mapped, info.st_mode & 07777));
  file->path_ = path;
  return file;
}

std::unique_ptr<WindowFile> WindowFile::open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = describeOpen(path, "cannot open it for reading and writing");
    return nullptr;
  }
  return map(fd, path, error);
}

std::unique_ptr<WindowFile> WindowFile::create(const std::string& path, uint32_t size,
                                               std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = describeOpen(path, "cannot create it");
    return nullptr;
  }
  // A file that existed keeps its mode through O_CREAT: the window is the owner's alone.
  if (fchmod(fd, 0600) != 0) {
    error = describe(path, "cannot make it private");
    close(fd);
    return nullptr;
  }
  if (ftruncate(fd, size) != 0) {
    error = describe(path, "cannot size it");
    close(fd);
    return nullptr;
  }
  return map(fd, path, error);
}

bool WindowFile::claimForAgent(std::string& error) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kAgentLockOffset;
  lock.l_len = 1;
  // An open-file-description lock: it belongs to this descriptor, not to the process, so
  // nothing else the process opens or closes can drop it.
  if (fcntl(fd_, F_OFD_SETLK, &lock) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) {
    error = "window file " + path_ + ": another agent serves it already";
  } else {
    error = describe(path_, "cannot claim it for this agent");
  }
  return false;
}

bool WindowFile::servedByAgent() const {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kAgentLockOffset;
  lock.l_len = 1;
  // A query that fails cannot tell: the agent is then taken to be there, and the waits'
  // deadlines decide.
  if (fcntl(fd_, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

WindowFile::~WindowFile() {
  // Nothing is left to do about a failure here; the process keeps what it cannot release.
  (void)munmap(base_, mapped_);
  (void)close(fd_);
}

}  // namespace nuvexa
