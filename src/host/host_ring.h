// The host's half of the mailbox: it fills slots (data first, code byte last), follows the
// agent's replies slot by slot, and resets or ends the agent. Every wait has a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "mailbox/codes.h"
#include "mailbox/window.h"

namespace nuvexa {

// Writes the signature at the given offset, as a host does before starting the agent.
void placeSignature(Window& window, uint16_t offset);

class HostRing {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultTimeout{10'000};

  HostRing(Window& window, uint16_t anchor) : window_(window), anchor_(anchor) {}

  Window& window() { return window_; }
  uint16_t anchor() const { return anchor_; }
  // The slot the host addresses next.
  uint16_t slot() const { return slot_; }
  void setSlot(uint16_t slot) { slot_ = static_cast<uint16_t>(slot % kRingSize); }
  void next() { setSlot(static_cast<uint16_t>(slot_ + 1)); }

  uint8_t code(uint16_t slot) { return window_.readCode(codeOffset(anchor_, slot)); }
  void setCode(uint16_t slot, uint8_t value) {
    window_.writeCode(codeOffset(anchor_, slot), value);
  }
  uint8_t data(uint16_t slot, uint16_t i) { return window_.readByte(dataAt(slot, i)); }
  void setData(uint16_t slot, uint16_t i, uint8_t value) {
    window_.writeByte(dataAt(slot, i), value);
  }
  uint16_t dataWord(uint16_t slot, uint16_t i) { return window_.readWord(dataAt(slot, i)); }
  uint32_t dataLong(uint16_t slot, uint16_t i);
  void readData(uint16_t slot, uint16_t i, uint8_t* out, uint16_t count) {
    window_.readBytes(dataAt(slot, i), out, count);
  }
  void writeData(uint16_t slot, uint16_t i, const uint8_t* bytes, uint16_t count) {
    window_.writeBytes(dataAt(slot, i), bytes, count);
  }
  std::string readCounted(uint16_t slot, uint16_t i);
  void writeCounted(uint16_t slot, uint16_t i, const std::string& text);
  uint8_t slotIndex() { return window_.readCode(static_cast<uint16_t>(anchor_ + kSlotIndex)); }

  // Posts a command with a counted string (or none) at the current slot.
  void post(uint8_t command, const std::string* text = nullptr);
  // Waits until the code byte of the slot is no longer `from`; returns the new code, or
  // nothing when the deadline passes.
  std::optional<uint8_t> waitChange(uint16_t slot, uint8_t from,
                                    std::chrono::milliseconds timeout = kDefaultTimeout);
  // Waits until the code byte of the slot equals `code`.
  bool waitFor(uint16_t slot, uint8_t code, std::chrono::milliseconds timeout = kDefaultTimeout);

  // Waits for the agent to open the mailbox (it clears A+0), then resets the ring so that
  // the signature's characters in slots 1 .. 13 are not taken for commands.
  bool connect(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Posts CMD_RESET in the host's slot and waits until the reset is complete.
  bool reset(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Posts CMD_QUIT in the host's slot.
  void quit();

 private:
  uint16_t dataAt(uint16_t slot, uint16_t i) const {
    return static_cast<uint16_t>(dataOffset(anchor_, slot) + i);
  }
  template <typename Done>
  bool waitUntil(Done done, std::chrono::milliseconds timeout);

  Window& window_;
  uint16_t anchor_;
  uint16_t slot_ = 0;
};

}  // namespace nuvexa
