/*
 * Opens a guest's RAM file and maps only the pages that hold its window. open checks the file,
 * then finds the window through the discovery record or at a given offset. It maps that
 * page-rounded range shared and read-write. For a hand-named offset, it takes the anchor from the
 * signature or from an opened mailbox. RamWindow owns the descriptor and the mapping, and its
 * destructor releases both.
 */
#include "host/ram_window.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/codes.h"
#include "protocol/signature.h"

namespace nuvexa {

namespace {

// An opened mailbox at `offset`: 00h, then the rest of the signature.
bool openedAt(MemoryWindow& window, uint16_t offset) {
  // The bound keeps every read inside the window: the cleared first byte plus kSignatureLength
  // more.
  if (uint32_t{offset} + 1 + kSignatureLength > window.size()) return false;
  if (window.readByte(offset) != SLOT_FREE) return false;
  for (uint16_t i = 0; i < kSignatureLength; ++i) {
    if (window.readByte(static_cast<uint16_t>(offset + 1 + i)) !=
        static_cast<uint8_t>(kSignature[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isRamFile(const std::string& path) {
  struct stat status {};
  // Only a regular file over 64 KiB counts; a missing file is not RAM.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         static_cast<uint64_t>(status.st_size) > kLargestWindowFile;
}

std::unique_ptr<RamWindow> RamWindow::open(const std::string& path, std::optional<uint64_t> offset,
                                           std::string& error) {
  // O_NOFOLLOW makes open fail with ELOOP on a symbolic link, which the message picks out.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "window file " + path + ": " +
            (errno == ELOOP ? "a symbolic link (refused)" : std::strerror(errno));
    return nullptr;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "window file " + path + ": not a regular file";
    close(fd);
    return nullptr;
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = "window file " + path + ": a machine's RAM that group or others may write (refused)";
    close(fd);
    return nullptr;
  }
  const uint64_t ramSize = static_cast<uint64_t>(status.st_size);
  std::optional<RamWindowPlace> place =
      offset ? windowAt(*offset, ramSize, error) : findRamWindow(fd, ramSize, error);
  if (!place) {
    error = "window file " + path + ": " + error;
    close(fd);
    return nullptr;
  }
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // mmap needs a page-aligned file offset. With 4096-byte pages, offset 9F100h and size 10000h map
  // 9F000h to B0000h, and base lies 100h into the pages.
  const uint64_t first = place->offset / page * page;
  const uint64_t end = (place->offset + place->size + page - 1) / page * page;
  const size_t length = static_cast<size_t>(end - first);
  void* pages =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(first));
  if (pages == MAP_FAILED) {
    error = "window file " + path + ": cannot map the window: " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  uint8_t* base = static_cast<uint8_t*>(pages) + (place->offset - first);
  std::unique_ptr<RamWindow> ram(
      new RamWindow(fd, static_cast<uint8_t*>(pages), length, base, *place));
  if (offset) {
    // Named by hand: the signature where the agent would take it, or an opened mailbox.
    MemoryWindow& window = ram->window();
    const Located found =
        locateSignature(window.size(), [&](uint16_t at) { return window.readByte(at); });
    bool known = found.found;
    uint16_t anchor = found.anchor;
    // The loop stops at the first offset holding an opened mailbox, and anchor keeps that offset.
    for (uint32_t at = 0; !known && at <= kLocateLast; ++at) {
      known = openedAt(window, static_cast<uint16_t>(at));
      anchor = static_cast<uint16_t>(at);
    }
    if (!known) {
      error =
          "window file " + path + ": no signature or mailbox at offset " + std::to_string(*offset);
      // The unique_ptr's destructor unmaps and closes here.
      return nullptr;
    }
    ram->anchor_ = anchor;
  }
  return ram;
}

RamWindow::~RamWindow() {
  munmap(pages_, length_);
  close(fd_);
}

}  // namespace nuvexa
