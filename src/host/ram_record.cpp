/*
 * Reads and checks where a guest says its window lies. findRamWindow reads the four-byte vector at
 * IVT[0Bh], turns it into the handler's physical address, reads the 16 bytes just before that
 * address and hands them to checkDiscoveryRecord. That function checks range, tag, version,
 * segment, alignment, size and bounds, in that order, and returns the window's offset and size.
 * windowAt instead takes an offset named by hand and bounds the window by the RAM file and the
 * first MiB.
 */
#include "host/ram_record.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/codes.h"

namespace nuvexa {

namespace {

// Little-endian, as the guest stores it: bytes 34h 12h read as 1234h.
uint32_t word(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
}
uint32_t longWord(const uint8_t* bytes) {
  return word(bytes) | word(bytes + 2) << 16;
}

// Uppercase hex with an h suffix and no leading zeros; the do-while makes zero read as 0h.
std::string hex(uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text + "h";
}

// What the agent needs of a window: the mailbox wherever the signature may lie.
constexpr uint32_t kSmallestWindow = kLocateLast + kMailboxSpan;

}  // namespace

// A real-mode far pointer holds the offset word, then the segment word. Bytes 00 01 00 20 give
// 2000h * 16 + 0100h = 20100h.
uint64_t handlerAddress(const uint8_t* vector) {
  return uint64_t{word(vector + 2)} * 16 + word(vector);
}

std::optional<RamWindowPlace> checkDiscoveryRecord(const uint8_t* record, uint64_t handler,
                                                   uint64_t ramSize, std::string& error) {
  const std::string where = "the record before the INT 0Bh handler at " + hex(handler);
  // Below 16 bytes the record would start before address 0. This runs before the tag check because
  // findRamWindow leaves the record zeroed for such a handler.
  if (handler < kRecordBytes || handler > ramSize) {
    error = "no window service record: IVT[0Bh] points to " + hex(handler) +
            ", outside the machine's RAM";
    return std::nullopt;
  }
  if (std::memcmp(record, "NVXW", 4) != 0) {
    error = "no window service record: IVT[0Bh] leads to " + hex(handler) +
            ", where no NVXWIN record lies (is NVXWIN.COM loaded?)";
    return std::nullopt;
  }
  if (word(record + 4) != kRecordVersion) {
    error = where + " has version " + std::to_string(word(record + 4)) + ", not " +
            std::to_string(kRecordVersion);
    return std::nullopt;
  }
  const uint32_t segment = word(record + 6);
  const uint32_t size = longWord(record + 8);
  const uint64_t physical = longWord(record + 12);
  // The record names the window twice: segment 9000h must come with address 90000h.
  if (physical != uint64_t{segment} * 16) {
    error = where + " names segment " + hex(segment) + " and address " + hex(physical) +
            ", which differ";
    return std::nullopt;
  }
  if (physical % kWindowAlignment != 0) {
    error = where + " names a window at " + hex(physical) + ", not on a 4 KiB boundary";
    return std::nullopt;
  }
  if (size < kSmallestWindow || size > kLargestWindowFile) {
    error = where + " names a window of " + std::to_string(size) + " bytes (" +
            std::to_string(kSmallestWindow) + " to 65536 expected)";
    return std::nullopt;
  }
  // Both numbers fit in 32 bits, so their 64-bit sum cannot overflow.
  if (physical + size > ramSize || physical + size > kRealModeEnd) {
    error = where + " names a window at " + hex(physical) + " of " + std::to_string(size) +
            " bytes, past the machine's RAM or its first MiB";
    return std::nullopt;
  }
  return RamWindowPlace{physical, size};
}

std::optional<RamWindowPlace> windowAt(uint64_t offset, uint64_t ramSize, std::string& error) {
  // For offset F8000h in a larger file, the end is 100000h, so room is 8000h. That room becomes
  // the size, capped at 64 KiB, once it is at least kSmallestWindow.
  const uint64_t end = ramSize < kRealModeEnd ? ramSize : kRealModeEnd;
  if (offset >= end || end - offset < kSmallestWindow) {
    error = "window offset " + hex(offset) + ": no room for a mailbox there (the RAM file has " +
            std::to_string(ramSize) + " bytes; the window must lie in its first MiB)";
    return std::nullopt;
  }
  const uint64_t room = end - offset;
  return RamWindowPlace{
      offset, static_cast<uint32_t>(room < kLargestWindowFile ? room : kLargestWindowFile)};
}

std::optional<RamWindowPlace> findRamWindow(int fd, uint64_t ramSize, std::string& error) {
  uint8_t vector[4] = {};
  if (ramSize < kVectorTable0B + sizeof vector ||
      pread(fd, vector, sizeof vector, kVectorTable0B) != static_cast<ssize_t>(sizeof vector)) {
    error = "no window service record: cannot read IVT[0Bh] (" +
            std::string(errno != 0 ? std::strerror(errno) : "file too short") + ")";
    return std::nullopt;
  }
  const uint64_t handler = handlerAddress(vector);
  uint8_t record[kRecordBytes] = {};
  // A handler out of range skips the read, and checkDiscoveryRecord then reports the range.
  if (handler >= kRecordBytes && handler <= ramSize &&
      pread(fd, record, sizeof record, static_cast<off_t>(handler - kRecordBytes)) !=
          static_cast<ssize_t>(sizeof record)) {
    error = "no window service record: cannot read the RAM file at " + hex(handler);
    return std::nullopt;
  }
  return checkDiscoveryRecord(record, handler, ramSize, error);
}

}  // namespace nuvexa
