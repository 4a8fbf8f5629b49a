// The agent's side of the mailbox: locating the signature, the cursor over the ring of 24
// slots, and access to the cursor's slot. Every other piece of the agent reads and writes
// slots through this cursor only.
#pragma once

#include <cstdint>

#include "mailbox/locate.h"
#include "mailbox/window.h"
#include "protocol/codes.h"
#include "protocol/signature.h"

namespace nuvexa {

class Mailbox {
 public:
  Mailbox() = default;

  // Cursor on slot 0; A+0 and PassFlag are cleared; SlotIndex is left alone.
  void open(Window& window, uint16_t anchor);

  uint16_t slot() const { return static_cast<uint16_t>(code_ - anchor_); }

  uint8_t code() { return window_->readCode(code_); }
  void setCode(uint8_t value) { window_->writeCode(code_, value); }

  uint8_t data(uint16_t i) { return window_->readByte(at(i)); }
  void setData(uint16_t i, uint8_t value) { window_->writeByte(at(i), value); }
  uint16_t dataWord(uint16_t i) { return window_->readWord(at(i)); }
  void setDataWord(uint16_t i, uint16_t value) { window_->writeWord(at(i), value); }
  uint32_t dataLong(uint16_t i);
  void setDataLong(uint16_t i, uint32_t value);
  void readData(uint16_t i, uint8_t* out, uint16_t count) { window_->readBytes(at(i), out, count); }
  void writeData(uint16_t i, const uint8_t* bytes, uint16_t count) {
    window_->writeBytes(at(i), bytes, count);
  }

  // Reads the counted string at data[i], cut to max characters, into out followed by a NUL
  // (out holds max + 1 bytes). Returns its length.
  uint8_t readCounted(uint16_t i, uint8_t max, char* out);
  // Writes a counted string whole: the length byte at data[i], the characters after it.
  void writeCounted(uint16_t i, const char* text, uint8_t length);

  // Reads the cursor's code byte while it still holds `code`, at most `turns` times, with
  // nothing else in between: the other side's answer is seen the moment it lands. Returns
  // the code last read. Whatever it is, the caller's own loop (and its waitPoll) follows.
  uint8_t spinWhile(uint8_t code, uint16_t turns);

  // Next slot, wrapping from 23 to 0; then SlotIndex tells the host where the cursor is.
  void advance();
  // Slot 0, nothing written.
  void rewind();
  // 00h into A+0 .. A+24: the 24 code bytes and data[0] of slot 0.
  void clearRing();
  void clearPassFlag() { window_->writeCode(passFlag(), 0); }
  void publishIndex() { window_->writeCode(slotIndex(), static_cast<uint8_t>(slot())); }

 private:
  uint16_t at(uint16_t i) const { return static_cast<uint16_t>(data_ + i); }
  uint16_t passFlag() const { return static_cast<uint16_t>(anchor_ + kPassFlag); }
  uint16_t slotIndex() const { return static_cast<uint16_t>(anchor_ + kSlotIndex); }

  Window* window_ = nullptr;
  uint16_t anchor_ = 0;
  uint16_t code_ = 0;  // offset of the cursor's code byte
  uint16_t data_ = 0;  // offset of the cursor's data area
};

}  // namespace nuvexa
