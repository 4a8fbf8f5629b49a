// The whole agent on a thread of its own, over a window the test shares with it and drive
// C: on a private folder: for races between the two sides that a scripted host inside the
// agent's idle() cannot reach. The test's own thread is the host.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "agent/agent.h"
#include "native/native_platform.h"
#include "support/agent_harness.h"
#include "support/temp_dir.h"
#include "vdos/virtual_dos.h"

namespace nuvexa::test {

class ThreadedAgent {
 public:
  // The window must already hold the signature.
  explicit ThreadedAgent(Window& window);
  // Breaks the agent off (as Ctrl-C does) if it still runs, and waits for its thread.
  ~ThreadedAgent();
  ThreadedAgent(const ThreadedAgent&) = delete;
  ThreadedAgent& operator=(const ThreadedAgent&) = delete;

  std::filesystem::path driveC() const { return root_ / "c"; }
  // The agent's exit code, once it has ended within the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  class StoppableIdle final : public Idle {
   public:
    void idle() override;
    bool breakRequested() override { return stop.load(std::memory_order_relaxed); }
    std::atomic<bool> stop{false};
  };

  TempDir root_;
  VirtualDos dos_;
  CapturingConsole console_;
  BoundedHeap heap_;
  StoppableIdle idle_;
  FixedWindowService windowService_;
  std::future<int> exit_;
  std::optional<int> exitCode_;
};

}  // namespace nuvexa::test
