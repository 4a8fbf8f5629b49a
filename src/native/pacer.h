// How a polling loop waits on the other side without burning a core: it spins for a short
// while, then yields, then sleeps with a growing pause capped at 1 ms, and goes back to
// spinning as soon as the bytes it watches change.
#pragma once

#include <cstdint>

#include "mailbox/window.h"

namespace nuvexa {

class Pacer {
 public:
  static constexpr uint32_t kSpinTurns = 4000;
  static constexpr uint32_t kYieldTurns = 200;
  static constexpr uint32_t kFirstSleepNs = 10'000;
  static constexpr uint32_t kMaxSleepNs = 1'000'000;

  // The bytes whose change means the other side is active: the ring's code bytes.
  void watch(Window& window, uint16_t offset, uint16_t count);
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
  uint16_t offset_ = 0;
  uint16_t count_ = 0;
  uint64_t last_ = 0;
  uint32_t turns_ = 0;
  uint32_t sleepNs_ = kFirstSleepNs;
};

}  // namespace nuvexa
