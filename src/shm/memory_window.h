// A window over memory that another process may be changing at the same time (a shared
// file mapping). Bytes are accessed through atomic references so that code bytes carry the
// acquire/release ordering that hands a slot over, and no access is ever cached or merged.
#pragma once

#include <atomic>
#include <cstdint>

#include "mailbox/window.h"

namespace nuvexa {

class MemoryWindow final : public Window {
 public:
  MemoryWindow(uint8_t* base, uint32_t size) : base_(base), size_(size > 65536 ? 65536 : size) {}

  uint32_t size() const override { return size_; }

  uint8_t readByte(uint16_t offset) override { return load(offset, std::memory_order_relaxed); }
  void writeByte(uint16_t offset, uint8_t value) override {
    store(offset, value, std::memory_order_relaxed);
  }
  uint8_t readCode(uint16_t offset) override { return load(offset, std::memory_order_acquire); }
  void writeCode(uint16_t offset, uint8_t value) override {
    store(offset, value, std::memory_order_release);
  }
  void readBytes(uint16_t offset, uint8_t* out, uint16_t count) override;
  void writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) override;

  // A futex on the aligned word that holds the offset: the mapping is the window file's,
  // so the host's process and the agent's meet on the same word whatever their addresses.
  bool sleepOn(uint16_t offset, uint32_t nanoseconds) override;
  void wakeSleepers(uint16_t offset) override;

 private:
  uint8_t load(uint32_t offset, std::memory_order order) const {
    if (offset >= size_) return 0;
    return std::atomic_ref<uint8_t>(base_[offset]).load(order);
  }
  void store(uint32_t offset, uint8_t value, std::memory_order order) {
    if (offset >= size_) return;
    std::atomic_ref<uint8_t>(base_[offset]).store(value, order);
  }
  // The futex word for an offset, or nullptr when the word would not lie inside the window.
  uint32_t* word(uint16_t offset) const;

  uint8_t* base_;
  uint32_t size_;
};

}  // namespace nuvexa
