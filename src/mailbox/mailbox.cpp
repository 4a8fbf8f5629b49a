/*
 * Keeps the agent's cursor over the mailbox ring: open puts it on slot 0 of the mailbox at the
 * anchor, advance steps it a slot at a time and tells the host the new slot number, and every data
 * access is relative to the cursor's data area. Multi-byte values are stored low part first, and
 * counted strings are a length byte followed by the characters.
 */
#include "mailbox/mailbox.h"

namespace nuvexa {

void Mailbox::open(Window& window, uint16_t anchor) {
  window_ = &window;
  anchor_ = anchor;
  // Rewinding first matters because setCode writes at code_, which must already point at slot 0.
  rewind();
  setCode(SLOT_FREE);
  clearPassFlag();
}

uint32_t Mailbox::dataLong(uint16_t i) {
  // For example, 0x5678 at data[i] and 0x1234 at data[i+2] give 0x12345678.
  return static_cast<uint32_t>(dataWord(i)) |
         (static_cast<uint32_t>(dataWord(static_cast<uint16_t>(i + 2))) << 16);
}

void Mailbox::setDataLong(uint16_t i, uint32_t value) {
  setDataWord(i, static_cast<uint16_t>(value));
  setDataWord(static_cast<uint16_t>(i + 2), static_cast<uint16_t>(value >> 16));
}

uint8_t Mailbox::readCounted(uint16_t i, uint8_t max, char* out) {
  uint8_t length = data(i);
  // A longer stored length is cut, so 20 with max 12 reads 12 characters.
  if (length > max) length = max;
  window_->readBytes(at(static_cast<uint16_t>(i + 1)), reinterpret_cast<uint8_t*>(out), length);
  out[length] = '\0';
  return length;
}

void Mailbox::writeCounted(uint16_t i, const char* text, uint8_t length) {
  setData(i, length);
  writeData(static_cast<uint16_t>(i + 1), reinterpret_cast<const uint8_t*>(text), length);
}

uint8_t Mailbox::spinWhile(uint8_t code, uint16_t turns) {
  uint8_t seen = this->code();
  // With turns 0 the code is read once and returned.
  for (uint16_t turn = 0; seen == code && turn < turns; ++turn) {
    spinHint();
    seen = this->code();
  }
  return seen;
}

void Mailbox::advance() {
  ++code_;
  data_ = static_cast<uint16_t>(data_ + kDataSize);
  // Reaching anchor_ + kRingSize means the cursor stepped past the last slot, so it wraps to slot
  // 0.
  if (code_ == anchor_ + kRingSize) rewind();
  // Published only after the move, so the host never sees a slot the cursor has not reached.
  publishIndex();
}

void Mailbox::rewind() {
  code_ = anchor_;
  data_ = static_cast<uint16_t>(anchor_ + kDataStart);
}

void Mailbox::clearRing() {
  for (uint16_t i = 0; i <= kRingSize; ++i)
    window_->writeCode(static_cast<uint16_t>(anchor_ + i), 0);
}

}  // namespace nuvexa
