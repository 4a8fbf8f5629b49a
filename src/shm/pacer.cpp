#include "shm/pacer.h"

#include <ctime>

namespace nuvexa {

namespace {
// Turns between looks at the clock while spinning: the clock costs more than a turn.
constexpr uint32_t kClockEvery = 32;
}  // namespace

void Pacer::watch(Window& window, uint16_t anchor) {
  window_ = &window;
  anchor_ = anchor;
  doorbell_ = static_cast<uint16_t>(anchor + kSlotIndex);
  last_ = look();
  wake();
}

void Pacer::wake() {
  turns_ = 0;
  spinning_ = true;
  nextRing_ = kRingAfter;
  sleepNs_ = kFirstSleepNs;
  // The spin is timed from the first look at the clock, kClockEvery turns on: a wait that
  // ends sooner, as most do, costs no clock at all.
  since_ = Clock::time_point{};
}

Pacer::Look Pacer::look() {
  Look now;
  if (!window_) return now;
  window_->readBytes(anchor_, now.codes.data(), kRingSize);
  now.codes[kRingSize] = window_->readCode(doorbell_);
  return now;
}

void Pacer::pause() {
  ++turns_;
  // Looked at on every turn: a stream passes the same codes every 24 slots, and a side that
  // compared with an older look could take a busy ring for an idle one; within one turn the
  // ring cannot come round.
  if (window_) {
    const Look now = look();
    if (now.codes != last_.codes) {
      last_ = now;
      wake();
      spinHint();
      return;
    }
  }
  if (spinning_) {
    // The common case: the other side answers within a few turns.
    if (turns_ % kClockEvery != 0) {
      spinHint();
      return;
    }
    const Clock::time_point now = Clock::now();
    if (since_ == Clock::time_point{}) since_ = now;
    if (window_ && now - since_ >= nextRing_) {
      // No answer within the time one takes: the other side may have gone to sleep on the
      // doorbell since it last wrote, and is told to look again; again, further apart, in
      // case it fell asleep just after a ring.
      window_->wakeSleepers(doorbell_);
      nextRing_ *= 8;
    }
    if (now - since_ < kSpin) {
      spinHint();
      return;
    }
    spinning_ = false;
  }
  // No yield: on a busy core it hands the rest of the time slice to another process, and a
  // side that then gets its turn only milliseconds later stalls the other. A sleep on the
  // doorbell is ended by the other side's ring, and the scheduler runs a task it just woke
  // ahead of those that kept the core busy.
  sleep();
}

void Pacer::sleep() {
  // A host rings at every sleep: an agent that fell asleep meanwhile is woken within one.
  if (side_ == Side::host && window_) window_->wakeSleepers(doorbell_);
  const bool doorbell = window_ && window_->sleepOn(doorbell_, sleepNs_);
  if (!doorbell) {
    timespec pause{0, static_cast<long>(sleepNs_)};
    // Cut short by a signal, the pause is only shorter: the loop looks again either way.
    (void)nanosleep(&pause, nullptr);
  }
  const uint32_t cap = doorbell && side_ == Side::agent ? kMaxDoorbellSleepNs : kMaxSleepNs;
  sleepNs_ = sleepNs_ * 2 > cap ? cap : sleepNs_ * 2;
}

}  // namespace nuvexa
