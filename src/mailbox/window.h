// The window: the memory area the host and the agent share, addressed by 16-bit offsets.
// Every access is bounds-checked by the implementation: a read outside the window gives 0
// and a write outside it is dropped.
#pragma once

#include <cstdint>

namespace nuvexa {

class Window {
 public:
  // Bytes of the window that exist (at most 65536: offsets are 16-bit).
  virtual uint32_t size() const = 0;

  // Data bytes: no ordering with respect to other bytes.
  virtual uint8_t readByte(uint16_t offset) = 0;
  virtual void writeByte(uint16_t offset, uint8_t value) = 0;

  // Code bytes hand a slot from one side to the other: a read goes to memory every time
  // and acquires what the other side wrote before it; a write releases the data written
  // before it.
  virtual uint8_t readCode(uint16_t offset) = 0;
  virtual void writeCode(uint16_t offset, uint8_t value) = 0;

  // Bulk data copies for blocks and strings.
  virtual void readBytes(uint16_t offset, uint8_t* out, uint16_t count) = 0;
  virtual void writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) = 0;

  // A side with nothing to do may sleep until the other side wakes it, or for at most
  // `nanoseconds`: true when this window did (the wake-up is a hint only: whatever woke it,
  // the caller looks at the bytes again). False: the window has no way to be woken, and the
  // caller pauses by its own means.
  virtual bool sleepOn(uint16_t /*offset*/, uint32_t /*nanoseconds*/) { return false; }
  // Wakes whoever sleeps on the offset; nothing when nobody does, or the window cannot.
  virtual void wakeSleepers(uint16_t /*offset*/) {}

  uint16_t readWord(uint16_t offset) {
    return static_cast<uint16_t>(readByte(offset) |
                                 (readByte(static_cast<uint16_t>(offset + 1)) << 8));
  }
  void writeWord(uint16_t offset, uint16_t value) {
    writeByte(offset, static_cast<uint8_t>(value));
    writeByte(static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
  }

 protected:
  ~Window() = default;
};

// One turn of a loop that spins on the window: the spin-wait hint (PAUSE, which processors
// before it run as a plain NOP), so the core neither races the other side's writes nor
// starves its sibling thread.
inline void spinHint() {
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("rep; nop");
#endif
}

}  // namespace nuvexa
