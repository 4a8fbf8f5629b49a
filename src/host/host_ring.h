// The host's half of the mailbox: it fills slots (data first, code byte last), follows the
// agent's replies slot by slot, and resets or ends the agent. Every wait has a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "mailbox/locate.h"
#include "mailbox/window.h"
#include "protocol/codes.h"
#include "protocol/signature.h"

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
  // The longest counted string whose characters still fit in a data area from data[i].
  static constexpr size_t longestCounted(uint16_t i) {
    return i + 1u < kDataSize ? kDataSize - 1u - i : 0;
  }
  // False, and nothing written, when the text would run past the data area into the next
  // slot's code byte or PassFlag and SlotIndex.
  [[nodiscard]] bool writeCounted(uint16_t slot, uint16_t i, const std::string& text);
  uint8_t slotIndex() { return window_.readCode(static_cast<uint16_t>(anchor_ + kSlotIndex)); }

  // Posts a command at the current slot.
  void post(uint8_t command);
  // Posts a command with a counted string at the current slot; false, and nothing posted,
  // when the string does not fit in a slot.
  [[nodiscard]] bool post(uint8_t command, const std::string* text);
  // Waits until the code byte of the slot is no longer `from`; returns the new code, or
  // nothing when the deadline passes.
  [[nodiscard]] std::optional<uint8_t> waitChange(
      uint16_t slot, uint8_t from, std::chrono::milliseconds timeout = kDefaultTimeout);
  // Waits until the code byte of the slot equals `code`.
  [[nodiscard]] bool waitFor(uint16_t slot, uint8_t code,
                             std::chrono::milliseconds timeout = kDefaultTimeout);

  // Waits for the agent to open the mailbox (it clears A+0), then resets the ring so that
  // the signature's characters in slots 1 .. 13 are not taken for commands.
  [[nodiscard]] bool connect(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Posts CMD_RESET in the host's slot and waits until the agent's ring clear is complete,
  // so that nothing the host posts next can be cleared by it.
  [[nodiscard]] bool reset(std::chrono::milliseconds timeout = kDefaultTimeout);
  // A reset for a host that does not know which slot the agent reads (one that attaches to
  // an agent another host drove, perhaps until it died mid-exchange): CMD_RESET goes into
  // every slot, and once the agent's ring clear is complete, whatever may have landed after
  // it is cleared too. The host's slot is 0 afterwards.
  [[nodiscard]] bool resetAnywhere(std::chrono::milliseconds timeout = kDefaultTimeout);
  // Posts CMD_QUIT in the host's slot.
  void quit();

  // Tells whether the agent still runs; every wait asks it now and then and ends early, as
  // if its deadline had passed, once the answer is no: an agent that died is reported
  // rather than waited on.
  void setAlive(std::function<bool()> alive) { alive_ = std::move(alive); }
  bool agentGone() const { return gone_; }

  // For an agent inside an emulated machine on this computer: a wait spins only briefly,
  // then sleeps between looks, so that the emulator's processor, which needs a core to
  // answer at all, gets it (a host spinning for long on two busy cores made each exchange
  // wait for a time slice: milliseconds). The brief spin catches what the agent answers
  // without a DOS call (a block taken, the next one posted): a few microseconds.
  void setSleepyWaits(bool sleepy) { sleepy_ = sleepy; }

 private:
  // What the host leaves in SlotIndex and in data[0] of slot 0 while it waits for a reset:
  // values the agent never writes there when it completes one.
  static constexpr uint8_t kUnpublished = 0xFF;
  static constexpr uint8_t kUncleared = 0xA5;

  uint16_t dataAt(uint16_t slot, uint16_t i) const {
    return static_cast<uint16_t>(dataOffset(anchor_, slot) + i);
  }
  template <typename Done>
  bool waitUntil(Done done, std::chrono::milliseconds timeout);

  static constexpr std::chrono::milliseconds kAliveEvery{50};
  // Turns of a wait spent on the answer alone, before the pacer starts watching the ring:
  // most answers come within them.
  static constexpr uint32_t kBareTurns = 64;

  Window& window_;
  uint16_t anchor_;
  uint16_t slot_ = 0;
  std::function<bool()> alive_;
  bool gone_ = false;
  bool sleepy_ = false;
};

}  // namespace nuvexa
