// A window file mapped shared, so that the host and the agent see each other's writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "native/memory_window.h"

namespace nuvexa {

class WindowFile {
 public:
  // Maps an existing file; on failure returns nullptr and sets error to one line.
  static std::unique_ptr<WindowFile> open(const std::string& path, std::string& error);
  // Creates (mode 0600) or replaces a file of the given size, zero-filled, and maps it.
  static std::unique_ptr<WindowFile> create(const std::string& path, uint32_t size,
                                            std::string& error);
  ~WindowFile();
  WindowFile(const WindowFile&) = delete;
  WindowFile& operator=(const WindowFile&) = delete;

  MemoryWindow& window() { return window_; }
  uint8_t* bytes() { return base_; }
  uint32_t size() const { return size_; }

 private:
  WindowFile(uint8_t* base, uint32_t size) : base_(base), size_(size), window_(base, size) {}
  static std::unique_ptr<WindowFile> map(int fd, const std::string& path, std::string& error);

  uint8_t* base_;
  uint32_t size_;
  MemoryWindow window_;
};

}  // namespace nuvexa
