// Where the window lies in a virtual machine's RAM file: NVXWIN.COM's discovery record,
// found by following IVT[0Bh] (docs/protocol.md, "A window inside a machine's memory").
// Everything here comes from the guest, which is not trusted: each number is checked
// before it is used, and nothing is allocated by its size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nuvexa {

// A RAM file is told from a window file by its size: a window file holds at most 64 KiB.
constexpr uint64_t kLargestWindowFile = 64ULL * 1024;

constexpr uint32_t kRecordBytes = 16;
constexpr uint32_t kRecordVersion = 1;
constexpr uint64_t kVectorTable0B = 0x0BULL * 4;
// The window must lie in the first MiB, where the agent reaches it by a segment.
constexpr uint64_t kRealModeEnd = 0x100000;
constexpr uint32_t kWindowAlignment = 4096;

// The window's place in the RAM file: its offset (the physical address) and size.
struct RamWindowPlace {
  uint64_t offset;
  uint32_t size;
};

// Checks the 16 bytes read before the INT 0Bh handler at `handler` (a physical address) of a
// RAM file of `ramSize` bytes. Nothing, with one line in error naming what is wrong, when
// the record does not hold.
[[nodiscard]] std::optional<RamWindowPlace> checkDiscoveryRecord(const uint8_t* record,
                                                                 uint64_t handler, uint64_t ramSize,
                                                                 std::string& error);

// The handler's physical address from the four bytes of IVT[0Bh].
uint64_t handlerAddress(const uint8_t* vector);

// A window named by hand (--window-offset): the offset must lie in the first MiB of the RAM
// file, with room for a mailbox; the window is what follows it, up to 64 KiB, within both.
[[nodiscard]] std::optional<RamWindowPlace> windowAt(uint64_t offset, uint64_t ramSize,
                                                     std::string& error);

// Reads IVT[0Bh] and the record from a RAM file open at `fd`, and checks them.
[[nodiscard]] std::optional<RamWindowPlace> findRamWindow(int fd, uint64_t ramSize,
                                                          std::string& error);

}  // namespace nuvexa
