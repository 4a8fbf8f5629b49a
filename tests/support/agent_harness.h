// The whole agent in the test's own process, over a window in memory and the virtual DOS
// on a private folder, with a scripted host that acts whenever the agent polls. No threads
// and no sleeps: the host's steps run inside the agent's idle(), so every exchange, reset
// and quit happens at a known point. The agent writes through an OrderCheckingWindow, so a
// slot's data written after its code byte fails the test.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "host/host_ring.h"
#include "native/native_platform.h"
#include "shm/memory_window.h"
#include "support/order_checking_window.h"
#include "support/temp_dir.h"
#include "vdos/virtual_dos.h"

namespace nuvexa::test {

class CapturingConsole final : public Console {
 public:
  void writeLine(const char* text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// A slot as the host saw it.
struct Reply {
  uint16_t slot = 0;
  uint8_t code = 0;
  std::array<uint8_t, kDataSize> data{};

  std::string counted(uint16_t i) const {
    return std::string(reinterpret_cast<const char*>(&data[i + 1]), data[i]);
  }
  uint16_t word(uint16_t i) const { return static_cast<uint16_t>(data[i] | data[i + 1] << 8); }
  uint32_t dword(uint16_t i) const { return word(i) | static_cast<uint32_t>(word(i + 2)) << 16; }
};

struct DriveSpec {
  char letter;
  std::string folder;  // under the test's folder; created unless `missing`
  uint64_t limitBytes = 0;
  bool missing = false;
};

class AgentHarness {
 public:
  static constexpr uint32_t kWindowSize = 16384;
  // The agent is broken off (as by Ctrl-C) if it idles this often: a test that forgot to
  // end its script, or an agent that hangs, fails instead of running for ever.
  static constexpr uint64_t kIdleLimit = 200'000;

  // io: how the virtual DOS reaches the disk; a test's own makes chosen calls fail.
  explicit AgentHarness(std::vector<DriveSpec> drives = {{'C', "c"}}, uint16_t anchor = 0,
                        size_t heapBudget = BoundedHeap::kDefaultBudget,
                        vdos::FileIo& io = vdos::FileIo::system());

  // The host folder of a drive.
  std::filesystem::path folder(char letter) const;

  // Script steps, run in order, one or more per idle turn of the agent.
  using Step = std::function<bool()>;  // true when done
  void step(Step step) { steps_.push_back(std::move(step)); }
  void then(std::function<void()> action);
  // Posts a command in the host's current slot (with a counted string, if given).
  void post(uint8_t code, const std::string& text);
  void post(uint8_t code);
  // Waits until the host's slot changes away from `from`, records it, and moves on to
  // the next slot. `release` writes 00h into it first, as a host that consumed it does.
  void await(uint8_t from, bool release = false);
  // A whole single-slot exchange: post, then record the reply.
  void command(uint8_t code, const std::string& text);
  void command(uint8_t code);
  // Posts CMD_QUIT in the slot the agent is on.
  void quit();
  // Posts CMD_RESET in the slot the agent is on and waits until the reset is done.
  void reset();

  // Runs the agent until it ends; returns its exit code.
  int run();

  HostRing& host() { return host_; }
  MemoryWindow& window() { return window_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  VirtualDos& dos() { return dos_; }
  const std::vector<std::string>& console() const { return console_.lines; }
  const std::vector<Reply>& replies() const { return replies_; }
  const Reply& reply(size_t i) const { return replies_.at(i); }

  Reply snapshot(uint16_t slot);

 private:
  class ScriptedIdle final : public Idle {
   public:
    explicit ScriptedIdle(AgentHarness& harness) : harness_(harness) {}
    void idle() override;
    bool breakRequested() override { return turns > kIdleLimit; }
    uint64_t turns = 0;

   private:
    AgentHarness& harness_;
  };

  static std::vector<DriveConfig> configs(const TempDir& root,
                                          const std::vector<DriveSpec>& drives);

  TempDir root_;
  std::vector<uint8_t> bytes_;
  MemoryWindow window_;
  OrderCheckingWindow checked_;
  VirtualDos dos_;
  CapturingConsole console_;
  BoundedHeap heap_;
  ScriptedIdle idle_;
  FixedWindowService windowService_;
  HostRing host_;
  std::array<std::filesystem::path, 26> folders_;
  std::deque<Step> steps_;
  std::vector<Reply> replies_;
};

}  // namespace nuvexa::test
