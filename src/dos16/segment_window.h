// The window as a 16-bit DOS program sees it: a segment of its own, reached through FS,
// which the compiled code never uses. Every access is an instruction on memory, so no
// value is kept in a register across polls; on one processor, program order is the order
// the host sees, which is what the code bytes' hand-over needs.
#pragma once

#include <cstdint>

#include "mailbox/window.h"

namespace nuvexa::dos16 {

class SegmentWindow final : public Window {
 public:
  // size 0: a window with nothing in it (no window service answered).
  SegmentWindow(uint16_t segment, uint32_t size);

  uint32_t size() const override { return size_; }
  uint8_t readByte(uint16_t offset) override;
  void writeByte(uint16_t offset, uint8_t value) override;
  uint8_t readCode(uint16_t offset) override { return readByte(offset); }
  void writeCode(uint16_t offset, uint8_t value) override { writeByte(offset, value); }
  void readBytes(uint16_t offset, uint8_t* out, uint16_t count) override;
  void writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) override;

 private:
  static constexpr uint32_t kWholeSegment = 0x10000;
  bool inside(uint16_t offset) const { return offset < size_; }
  uint32_t size_;
};

}  // namespace nuvexa::dos16
