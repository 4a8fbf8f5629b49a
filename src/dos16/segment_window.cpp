#include "dos16/segment_window.h"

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

void SegmentWindow::readBytes(uint16_t offset, uint8_t* out, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) out[i] = readByte(static_cast<uint16_t>(offset + i));
}

void SegmentWindow::writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) writeByte(static_cast<uint16_t>(offset + i), bytes[i]);
}

}  // namespace nuvexa::dos16
