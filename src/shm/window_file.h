// A window file mapped shared, so that the host and the agent see each other's writes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "shm/memory_window.h"

namespace nuvexa {

class WindowFile {
 public:
  // Maps an existing file; on failure returns nullptr and sets error to one line. A path
  // that is a symbolic link is refused: the window is the file named, not where a link
  // someone else may have placed points.
  static std::unique_ptr<WindowFile> open(const std::string& path, std::string& error);
  // Creates (mode 0600) or replaces a file of the given size, zero-filled, and maps it.
  static std::unique_ptr<WindowFile> create(const std::string& path, uint32_t size,
                                            std::string& error);
  ~WindowFile();
  WindowFile(const WindowFile&) = delete;
  WindowFile& operator=(const WindowFile&) = delete;

  MemoryWindow& window() { return window_; }
  uint8_t* bytes() { return base_; }
  // The window's bytes: the file's size, up to 64 KiB.
  uint32_t size() const { return size_; }
  // The mapping's length: size() rounded up to whole pages. The bytes past size() lie on
  // the page where the file ends; they are shared with every process that maps the file,
  // but they are not the file's and read as zero until someone writes them.
  uint32_t mappedSize() const { return mapped_; }
  int descriptor() const { return fd_; }
  // The file's permission bits when it was opened.
  mode_t mode() const { return mode_; }

  // Claims the window for one agent: false with one line in error when another agent
  // serves it already, or the claim cannot be made. The claim is a lock on a byte far past
  // anything mapped, which the host's own locking of the file never contends for; it lasts
  // as long as this object.
  [[nodiscard]] bool claimForAgent(std::string& error);
  // True while some agent holds its claim on this window file (asked of the file, so a
  // host learns whether anyone serves the window without taking the claim itself).
  bool servedByAgent() const;

 private:
  WindowFile(int fd, uint8_t* base, uint32_t size, uint32_t mapped, mode_t mode)
      : fd_(fd), base_(base), size_(size), mapped_(mapped), mode_(mode), window_(base, size) {}
  static std::unique_ptr<WindowFile> map(int fd, const std::string& path, std::string& error);

  int fd_;
  uint8_t* base_;
  uint32_t size_;
  uint32_t mapped_;
  mode_t mode_;
  MemoryWindow window_;
  std::string path_;
};

}  // namespace nuvexa
