#include "host/host_ring.h"

#include <sys/prctl.h>

#include <ctime>

#include "shm/pacer.h"

namespace nuvexa {

void placeSignature(Window& window, uint16_t offset) {
  window.writeByte(offset, kSignatureLength);
  window.writeBytes(static_cast<uint16_t>(offset + 1), reinterpret_cast<const uint8_t*>(kSignature),
                    kSignatureLength);
}

uint32_t HostRing::dataLong(uint16_t slot, uint16_t i) {
  return static_cast<uint32_t>(dataWord(slot, i)) |
         (static_cast<uint32_t>(dataWord(slot, static_cast<uint16_t>(i + 2))) << 16);
}

std::string HostRing::readCounted(uint16_t slot, uint16_t i) {
  std::string text(data(slot, i), '\0');
  readData(slot, static_cast<uint16_t>(i + 1), reinterpret_cast<uint8_t*>(text.data()),
           static_cast<uint16_t>(text.size()));
  return text;
}

bool HostRing::writeCounted(uint16_t slot, uint16_t i, const std::string& text) {
  if (text.size() > longestCounted(i)) return false;
  setData(slot, i, static_cast<uint8_t>(text.size()));
  writeData(slot, static_cast<uint16_t>(i + 1), reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<uint16_t>(text.size()));
  return true;
}

void HostRing::post(uint8_t command) {
  setCode(slot_, command);
}

bool HostRing::post(uint8_t command, const std::string* text) {
  if (text && !writeCounted(slot_, 0, *text)) return false;
  setCode(slot_, command);
  return true;
}

namespace {

// The calling thread's timer slack, 1 ns for as long as it lives: Linux lets a sleep run
// late by the slack (50 us unless set), which would more than treble the short sleeps of a
// sleepy wait.
class FineTimer {
 public:
  FineTimer() : slack_(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    if (slack_ > 1) (void)prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  }
  ~FineTimer() {
    if (slack_ > 1) (void)prctl(PR_SET_TIMERSLACK, slack_, 0, 0, 0);
  }
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

 private:
  long slack_;
};

// One turn of a sleepy wait: a spin for its first kSpin, then short sleeps.
class SleepyTurns {
 public:
  void pause(uint32_t turn) {
    if (spinning_) {
      if (sleepFrom_ == Clock::time_point{}) sleepFrom_ = Clock::now() + kSpin;
      if ((turn & 15) != 15 || Clock::now() < sleepFrom_) {
        spinHint();
        return;
      }
      spinning_ = false;
      fineTimer_.emplace();
    }
    // The shortest sleep the kernel keeps: the core goes to the emulator meanwhile.
    const timespec pause = {0, kPauseNs};
    nanosleep(&pause, nullptr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kSpin{100};
  static constexpr long kPauseNs = 20'000;

  Clock::time_point sleepFrom_{};
  bool spinning_ = true;
  std::optional<FineTimer> fineTimer_;
};

}  // namespace

template <typename Done>
bool HostRing::waitUntil(Done done, std::chrono::milliseconds timeout) {
  // Mostly the answer is there already, or within a few turns: nothing is set up for it,
  // and the clock is read only once the wait has lasted (the deadline counts from then).
  for (uint32_t turn = 0; turn < kBareTurns; ++turn) {
    if (done()) return true;
    spinHint();
  }
  Pacer pacer;
  pacer.watch(window_, anchor_);
  Clock::time_point deadline{};
  Clock::time_point nextAliveCheck{};
  SleepyTurns sleepy;
  for (uint32_t turn = 0;; ++turn) {
    if (done()) return true;
    if ((turn & 63) == 63) {
      const Clock::time_point now = Clock::now();
      if (deadline == Clock::time_point{}) {
        deadline = now + timeout;
        nextAliveCheck = now + kAliveEvery;
      }
      if (now >= deadline) return done();
      if (alive_ && now >= nextAliveCheck) {
        nextAliveCheck = now + kAliveEvery;
        if (!alive_()) {
          gone_ = true;
          return done();
        }
      }
    }
    if (sleepy_) {
      sleepy.pause(turn);
    } else {
      pacer.pause();
    }
  }
}

std::optional<uint8_t> HostRing::waitChange(uint16_t slot, uint8_t from,
                                            std::chrono::milliseconds timeout) {
  uint8_t seen = from;
  if (!waitUntil([&] { return (seen = code(slot)) != from; }, timeout)) return std::nullopt;
  return seen;
}

bool HostRing::waitFor(uint16_t slot, uint8_t expected, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return code(slot) == expected; }, timeout);
}

bool HostRing::connect(std::chrono::milliseconds timeout) {
  if (!waitFor(0, SLOT_FREE, timeout)) return false;
  return reset(timeout);
}

bool HostRing::reset(std::chrono::milliseconds timeout) {
  // SlotIndex alone cannot tell that the reset is done: after a reply in slot 23 the agent
  // publishes 0 for its advance, which may land after the host's mark. data[0] of slot 0 is
  // the last byte the agent's ring clear writes, and nothing else of the agent's writes it
  // while the host holds the ring, so the host marks it too: once it reads 00h again the
  // clear is complete and slot 0 is the host's to fill. The reset goes into the host's own
  // slot, where the agent reads next.
  window_.writeCode(static_cast<uint16_t>(anchor_ + kSlotIndex), kUnpublished);
  window_.writeCode(dataAt(0, 0), kUncleared);
  setCode(slot_, CMD_RESET);
  const bool cleared =
      waitUntil([&] { return window_.readCode(dataAt(0, 0)) == 0 && slotIndex() == 0; }, timeout);
  if (!cleared) return false;
  slot_ = 0;
  return true;
}

bool HostRing::resetAnywhere(std::chrono::milliseconds timeout) {
  window_.writeCode(static_cast<uint16_t>(anchor_ + kSlotIndex), kUnpublished);
  window_.writeCode(dataAt(0, 0), kUncleared);
  // Each code byte is a release: the agent that sees any of these resets sees the marks
  // and every reset written before it. Slot 0 goes first, so it is always cleared; a reset
  // in a later slot may land after the clear, and is cleared below.
  for (uint16_t slot = 0; slot < kRingSize; ++slot) setCode(slot, CMD_RESET);
  const bool cleared =
      waitUntil([&] { return window_.readCode(dataAt(0, 0)) == 0 && slotIndex() == 0; }, timeout);
  if (!cleared) return false;
  // The agent now reads slot 0 alone, until the host posts there.
  for (uint16_t slot = 1; slot < kRingSize; ++slot) setCode(slot, SLOT_FREE);
  slot_ = 0;
  return true;
}

void HostRing::quit() {
  setCode(slot_, CMD_QUIT);
}

}  // namespace nuvexa
