#include "shm/pacer.h"

#include <sched.h>

#include <ctime>

namespace nuvexa {

void Pacer::watch(Window& window, uint16_t anchor) {
  window_ = &window;
  anchor_ = anchor;
  last_ = fingerprint();
  wake();
}

uint64_t Pacer::fingerprint() {
  if (!window_) return 0;
  uint64_t hash = 1469598103934665603ull;
  for (uint16_t i = 0; i < kRingSize; ++i) {
    hash = (hash ^ window_->readCode(static_cast<uint16_t>(anchor_ + i))) * 1099511628211ull;
  }
  return (hash ^ window_->readCode(static_cast<uint16_t>(anchor_ + kSlotIndex))) * 1099511628211ull;
}

void Pacer::pause() {
  if (window_) {
    const uint64_t now = fingerprint();
    if (now != last_) {
      last_ = now;
      wake();
    }
  }
  ++turns_;
  if (turns_ <= kSpinTurns) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  if (turns_ <= kSpinTurns + kYieldTurns) {
    (void)sched_yield();  // cannot fail on Linux; a turn without it is still a turn
    return;
  }
  timespec pause{0, static_cast<long>(sleepNs_)};
  // Cut short by a signal, the pause is only shorter: the loop looks again either way.
  (void)nanosleep(&pause, nullptr);
  sleepNs_ = sleepNs_ * 2 > kMaxSleepNs ? kMaxSleepNs : sleepNs_ * 2;
}

}  // namespace nuvexa
