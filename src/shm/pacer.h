// How a polling loop waits on the other side without burning a core: it spins for a short
// while, then yields, then sleeps with a growing pause capped at 1 ms, and goes back to
// spinning as soon as the bytes it watches change.
#pragma once

#include <cstdint>

#include "mailbox/window.h"
#include "protocol/codes.h"

namespace nuvexa {

class Pacer {
 public:
  static constexpr uint32_t kSpinTurns = 4000;
  static constexpr uint32_t kYieldTurns = 200;
  static constexpr uint32_t kFirstSleepNs = 10'000;
  static constexpr uint32_t kMaxSleepNs = 1'000'000;

  // Watches the mailbox at the anchor: a change of any code byte, or of SlotIndex (which
  // moves with every slot the agent completes, even when the codes look the same again by
  // the next turn), means the two sides are busy.
  void watch(Window& window, uint16_t anchor);
  // One turn of a polling loop.
  void pause();
  // Back to spinning (something happened).
  void wake() {
    turns_ = 0;
    sleepNs_ = kFirstSleepNs;
  }

 private:
  uint64_t fingerprint();

  Window* window_ = nullptr;
  uint16_t anchor_ = 0;
  uint64_t last_ = 0;
  uint32_t turns_ = 0;
  uint32_t sleepNs_ = kFirstSleepNs;
};

}  // namespace nuvexa
