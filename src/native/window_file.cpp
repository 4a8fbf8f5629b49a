/*
 * Opens or creates the file behind the host and agent's shared window and maps it read-write and
 * shared, handing the mapping to a WindowFile whose destructor unmaps it. open and create differ
 * only in how they get a descriptor; both hand it to map, which checks the file, caps the mapped
 * length at 64 KiB and closes the descriptor on every path. A failure returns nullptr with one
 * line in error.
 */
#include "native/window_file.h"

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

// Reads errno, so it must be called straight after the failing system call, before anything else
// can change errno.
std::string describe(const std::string& path, const char* what) {
  return "window file " + path + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

// Owns fd from here on: every return below closes it.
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
  // An empty file would ask mmap for zero bytes, which it refuses; this gives that case its own
  // message.
  if (info.st_size == 0) {
    error = "window file " + path + ": the file is empty";
    close(fd);
    return nullptr;
  }
  // For example, a 100000-byte file maps 65536 bytes and a 3000-byte file maps 3000.
  const uint32_t size =
      info.st_size > kWindowLimit ? kWindowLimit : static_cast<uint32_t>(info.st_size);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    error = describe(path, "cannot map it");
    close(fd);
    return nullptr;
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  return std::unique_ptr<WindowFile>(new WindowFile(static_cast<uint8_t*>(base), size));
}

std::unique_ptr<WindowFile> WindowFile::open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    error = describe(path, "cannot open it for reading and writing");
    return nullptr;
  }
  return map(fd, path, error);
}

std::unique_ptr<WindowFile> WindowFile::create(const std::string& path, uint32_t size,
                                               std::string& error) {
  // O_TRUNC empties a file already there, so after ftruncate it holds exactly size zero bytes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = describe(path, "cannot create it");
    return nullptr;
  }
  if (ftruncate(fd, size) != 0) {
    error = describe(path, "cannot size it");
    close(fd);
    return nullptr;
  }
  return map(fd, path, error);
}

WindowFile::~WindowFile() {
  munmap(base_, size_);
}

}  // namespace nuvexa
