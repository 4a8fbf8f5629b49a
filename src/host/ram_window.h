// A window inside a virtual machine's RAM file: found through NVXWIN.COM's discovery record
// (or at an offset named by hand), checked as untrusted input, and mapped alone (only its
// own pages of the guest's memory).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/ram_record.h"
#include "shm/memory_window.h"

namespace nuvexa {

class RamWindow {
 public:
  // Opens the RAM file at `path`: refuses a symbolic link and a file that group or others
  // may write (whoever writes it is the whole machine); finds the window by the record, or
  // at `offset` when one is given; maps its pages. Nothing, with one line in error, else.
  [[nodiscard]] static std::unique_ptr<RamWindow> open(const std::string& path,
                                                       std::optional<uint64_t> offset,
                                                       std::string& error);
  ~RamWindow();
  RamWindow(const RamWindow&) = delete;
  RamWindow& operator=(const RamWindow&) = delete;

  MemoryWindow& window() { return window_; }
  int descriptor() const { return fd_; }
  const RamWindowPlace& place() const { return place_; }
  // Where the mailbox lies in the window: the signature's place, or where an opened
  // mailbox's remains are (0 for NVXWIN's window).
  uint16_t anchor() const { return anchor_; }

 private:
  RamWindow(int fd, uint8_t* pages, size_t length, uint8_t* base, RamWindowPlace place)
      : fd_(fd), pages_(pages), length_(length), place_(place), window_(base, place.size) {}

  int fd_;
  uint8_t* pages_;
  size_t length_;
  RamWindowPlace place_;
  MemoryWindow window_;
  uint16_t anchor_ = 0;
};

// Whether the file at `path` is a machine's RAM rather than a window file (by its size).
bool isRamFile(const std::string& path);

}  // namespace nuvexa
