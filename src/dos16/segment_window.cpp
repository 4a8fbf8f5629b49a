#include "dos16/segment_window.h"

#include "dos16/int21.h"

namespace nuvexa::dos16 {

SegmentWindow::SegmentWindow(uint16_t segment, uint32_t size) : size_(size) {
  asm volatile("movw %0, %%fs" : : "rm"(segment) : "memory");
}

uint8_t SegmentWindow::readByte(uint16_t offset) {
  if (!inside(offset)) return 0;
  uint8_t value = 0;
  asm volatile("movb %%fs:(%1), %0" : "=q"(value) : "r"(static_cast<uint32_t>(offset)) : "memory");
  return value;
}

void SegmentWindow::writeByte(uint16_t offset, uint8_t value) {
  if (!inside(offset)) return;
  asm volatile("movb %0, %%fs:(%1)" : : "q"(value), "r"(static_cast<uint32_t>(offset)) : "memory");
}

// A whole 64 KiB segment takes every offset, and the string instructions wrap within it as
// the byte-at-a-time loop does: one instruction moves a block, in ascending order (the
// order the host sees the bytes in, all before the code byte that hands them over).
void SegmentWindow::readBytes(uint16_t offset, uint8_t* out, uint16_t count) {
  if (size_ < kWholeSegment) {
    for (uint16_t i = 0; i < count; ++i) out[i] = readByte(static_cast<uint16_t>(offset + i));
    return;
  }
  uint32_t si = offset;
  uint32_t di = offsetOf(out);
  uint32_t cx = count;
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%fs\n\t"
      "popw %%ds\n\t"
      "rep movsb\n\t"
      "popw %%ds"
      : "+S"(si), "+D"(di), "+c"(cx)
      :
      : "memory");
}

void SegmentWindow::writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) {
  if (size_ < kWholeSegment) {
    for (uint16_t i = 0; i < count; ++i) writeByte(static_cast<uint16_t>(offset + i), bytes[i]);
    return;
  }
  uint32_t si = offsetOf(bytes);
  uint32_t di = offset;
  uint32_t cx = count;
  asm volatile(
      "pushw %%es\n\t"
      "pushw %%fs\n\t"
      "popw %%es\n\t"
      "rep movsb\n\t"
      "popw %%es"
      : "+S"(si), "+D"(di), "+c"(cx)
      :
      : "memory");
}

}  // namespace nuvexa::dos16
