// How a polling loop waits on the other side without burning a core. It spins for up to
// 20 ms (a reply usually comes within a fraction of a microsecond; a longer gap is mostly
// the other side waiting for a core), then sleeps in growing steps; it goes back to
// spinning as soon as the bytes it watches change.
//
// The two sides meet on a doorbell, the word of the window that holds SlotIndex: a side
// that sleeps sleeps on it, and a side that has waited a few microseconds rings it (a host
// also at each of its sleeps). So an agent idle for hours still answers within a fraction
// of a millisecond while waking only about a hundred times a second. A host that does not
// ring (any host that speaks the protocol) is served all the same, the agent looking again
// after each sleep.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "mailbox/window.h"
#include "protocol/codes.h"

namespace nuvexa {

class Pacer {
 public:
  enum class Side : uint8_t { agent, host };

  // Longer than the time slices other processes get: a side whose partner was preempted
  // keeps its core until the partner is back, instead of sleeping, which would let the
  // scheduler put both on one core and make every block wait for a switch of processes.
  static constexpr std::chrono::nanoseconds kSpin{20'000'000};
  // A wait this long means the other side may be asleep: it is rung, and rung again after
  // eight times as long, and so on while the spin lasts.
  static constexpr std::chrono::nanoseconds kRingAfter{5'000};
  static constexpr uint32_t kFirstSleepNs = 20'000;
  // Where no host rings, a sleep ends often enough to answer within about a millisecond.
  static constexpr uint32_t kMaxSleepNs = 1'000'000;
  // An agent that can be woken sleeps longer, and costs well under 1 % of a core at rest.
  static constexpr uint32_t kMaxDoorbellSleepNs = 10'000'000;

  explicit Pacer(Side side = Side::host) : side_(side) {}

  // Watches the mailbox at the anchor: a change of any code byte, or of SlotIndex (which
  // moves with every slot the agent completes, even when the codes look the same again by
  // the next turn), means the two sides are busy.
  void watch(Window& window, uint16_t anchor);
  // One turn of a polling loop.
  void pause();

 private:
  using Clock = std::chrono::steady_clock;

  // Back to spinning (something happened).
  void wake();

  // The 24 code bytes and SlotIndex as last seen: compared whole, so no change goes
  // unnoticed.
  struct Look {
    std::array<uint8_t, kRingSize + 1> codes{};
  };
  Look look();

  void sleep();

  Side side_;
  Window* window_ = nullptr;
  uint16_t doorbell_ = 0;
  uint16_t anchor_ = 0;
  Look last_;
  uint32_t turns_ = 0;
  Clock::time_point since_{};
  bool spinning_ = true;
  std::chrono::nanoseconds nextRing_ = kRingAfter;
  uint32_t sleepNs_ = kFirstSleepNs;
};

}  // namespace nuvexa
