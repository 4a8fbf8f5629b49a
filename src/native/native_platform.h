// The services of the agent's platform on Linux: the window file as the host's window
// service, console lines on stdout, a bounded heap, and the paced idle with Ctrl-C.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/services.h"
#include "shm/pacer.h"

namespace nuvexa {

class FixedWindowService final : public WindowService {
 public:
  explicit FixedWindowService(Window& window) : window_(window) {}
  Window* window() override { return &window_; }

 private:
  Window& window_;
};

// Console lines on stdout, flushed one by one so that a host reading the pipe sees them
// at once. A console that cannot be written (a pipe whose reader is gone) is no reason to
// stop serving: the line is dropped.
class StdoutConsole final : public Console {
 public:
  void writeLine(const char* text) override;
};

// A heap with a fixed budget, as a DOS program has a fixed amount of memory: exhausting it
// is real and testable instead of a machine that swaps.
class BoundedHeap final : public Heap {
 public:
  static constexpr size_t kDefaultBudget = size_t{64} * 1024;
  explicit BoundedHeap(size_t budget = kDefaultBudget) : budget_(budget) {}
  ~BoundedHeap();
  BoundedHeap(const BoundedHeap&) = delete;
  BoundedHeap& operator=(const BoundedHeap&) = delete;

  void* allocate(uint16_t size) override;
  void release(void* block) override;

 private:
  struct Header;
  size_t budget_;
  size_t used_ = 0;
  Header* blocks_ = nullptr;
};

// The agent's idle: paced waiting; Ctrl-C (SIGINT), SIGTERM and SIGHUP, or a window file cut
// short, noticed at the next turn as a break.
class NativeIdle final : public Idle {
 public:
  // Made before the agent starts, while the signature is still whole in the window: the
  // mailbox it finds is what the pacer watches.
  explicit NativeIdle(Window& window);
  void idle() override { pacer_.pause(); }
  bool breakRequested() override;

  // Installs the handler of SIGINT, SIGTERM and SIGHUP that breakRequested() reports, so
  // that each ends the agent with its files closed. False if it cannot be installed.
  [[nodiscard]] static bool catchBreak();

 private:
  // How often, in idle turns, the window file's size is looked at.
  static constexpr uint32_t kGuardTurns = 256;

  Pacer pacer_{Pacer::Side::agent};
  uint32_t turns_ = 0;
};

}  // namespace nuvexa
