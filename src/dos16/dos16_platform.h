// The small services of the agent on 16-bit DOS: the host's window service (INT 0Bh),
// console lines through DOS, a fixed pool for saved search states, and an idle that gives
// the time slice away while the host is quiet.
#pragma once

#include <cstdint>

#include "dos16/segment_window.h"
#include "mailbox/window.h"
#include "platform/services.h"

namespace nuvexa::dos16 {

// INT 0Bh with AX = 010Eh hands out the window's segment in ES. Where no window service
// answers, ES comes back as it was, the program's own segment: that is a window without
// the signature, never a mailbox laid over the agent's own code.
class WindowService16 final : public WindowService {
 public:
  Window* window() override;

  // The window last handed out (nullptr before the first call), and where its mailbox
  // lies, found while the signature was still whole (opening the mailbox clears its first
  // byte).
  Window* current() { return window_; }
  uint16_t anchor() const { return anchor_; }

 private:
  alignas(SegmentWindow) unsigned char storage_[sizeof(SegmentWindow)];
  Window* window_ = nullptr;
  uint16_t anchor_ = 0;
};

// Lines through DOS on handle 1, so they can be redirected.
class DosConsole final : public Console {
 public:
  void writeLine(const char* text) override;
};

// Saved search states come from a fixed pool: when it is spent, allocate returns nullptr
// and the agent ends as out of memory.
class PoolHeap final : public Heap {
 public:
  static constexpr uint16_t kBlockSize = 32;
  static constexpr uint16_t kBlocks = 384;

  PoolHeap();
  void* allocate(uint16_t size) override;
  void release(void* block) override;

 private:
  struct Block {
    Block* next;
    unsigned char bytes[kBlockSize - sizeof(Block*)];
  };
  Block blocks_[kBlocks];
  Block* free_ = nullptr;
};

// Polls as fast as it can while the host is busy; after a quiet spell it releases the time
// slice on every turn (INT 2Fh, AX = 1680h, as programs do under multitaskers and
// emulators), and is back to tight polling as soon as a code byte or SlotIndex changes.
class DosIdle final : public Idle {
 public:
  explicit DosIdle(WindowService16& service) : service_(service) {}
  void idle() override;
  bool breakRequested() override;

  // Hooks INT 23h, so that Ctrl-C ends the agent through breakRequested().
  static void catchBreak();

 private:
  static constexpr uint16_t kQuietTurns = 2000;

  uint16_t fingerprint();

  WindowService16& service_;
  uint16_t last_ = 0;
  uint16_t quiet_ = 0;
};

}  // namespace nuvexa::dos16
