// The agent's start-up, Dispatcher and control codes, in-process with a scripted host.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

#include "host/client.h"
#include "support/agent_harness.h"
#include "support/forwarding_window.h"
#include "support/order_checking_window.h"
#include "support/threaded_agent.h"

namespace nuvexa::test {
namespace {

TEST(AgentStart, WithoutSignatureTheAgentAbortsAfterTheBanner) {
  TempDir root;
  std::vector<uint8_t> bytes(16384, 0);
  MemoryWindow window(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // One character off, and a copy past the end of the scanned range.
  placeSignature(window, 200);
  bytes[205] = 'X';
  placeSignature(window, 10001);
  VirtualDos dos({{'C', root.path().string(), 0}});
  CapturingConsole console;
  BoundedHeap heap;
  NativeIdle idle(window);
  FixedWindowService service(window);
  Agent agent({service, dos, console, heap, idle});
  EXPECT_EQ(agent.run(), 0);
  EXPECT_EQ(console.lines, (std::vector<std::string>{"Nuvexa V3.2.5", "Start flag not found !",
                                                     "Program aborted."}));
  EXPECT_EQ(bytes[200], 13) << "nothing is written into the window";
}

// The window service is asked twice; only the second answer is used.
TEST(AgentStart, UsesTheWindowOfTheSecondServiceCall) {
  class TwoWindows final : public WindowService {
   public:
    TwoWindows(Window& first, Window& second) : first_(first), second_(second) {}
    Window* window() override { return calls_++ == 0 ? &first_ : &second_; }

   private:
    Window& first_;
    Window& second_;
    int calls_ = 0;
  };
  TempDir root;
  std::vector<uint8_t> empty(16384, 0);
  std::vector<uint8_t> real(16384, 0);
  MemoryWindow first(empty.data(), 16384);
  MemoryWindow second(real.data(), 16384);
  placeSignature(first, 0);
  placeSignature(second, 40);
  // The host quits as soon as the agent idles on slot 0 of the second window.
  class QuitWhenIdle final : public Idle {
   public:
    explicit QuitWhenIdle(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void idle() override { bytes_[40] = CMD_QUIT; }
    bool breakRequested() override { return false; }

   private:
    std::vector<uint8_t>& bytes_;
  } idle(real);
  VirtualDos dos({{'C', root.path().string(), 0}});
  CapturingConsole console;
  BoundedHeap heap;
  TwoWindows service(first, second);
  Agent agent({service, dos, console, heap, idle});
  EXPECT_EQ(agent.run(), 0);
  EXPECT_EQ(empty[0], 13) << "the first window is left alone";
  EXPECT_EQ(real[40], 0);
}

TEST(Dispatcher, QuitWhileIdleIsSilent) {
  AgentHarness h;
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(h.console(), std::vector<std::string>{"Nuvexa V3.2.5"});
  EXPECT_EQ(h.bytes()[0], 0) << "the quit's code byte is cleared";
}

TEST(Dispatcher, CodesNotInTheTableHoldTheCursorWhilePassFlagKeepsBeingCleared) {
  for (uint8_t code : {0x00, 0x01, 0x11, 0x31, 0x60, 0x99, 0xFF}) {
    AgentHarness h({{'C', "c"}}, 77);
    const uint16_t a = 77;
    h.then([&] { h.host().setCode(0, code); });
    for (int pass = 0; pass < 3; ++pass) {
      h.then([&] { h.window().writeCode(a + kPassFlag, 0x55); });
      h.step([&] { return h.window().readCode(a + kPassFlag) == 0; });
    }
    h.step([&] {
      EXPECT_EQ(h.host().slotIndex(), 0);
      EXPECT_EQ(h.host().code(0), code) << "the agent does not touch a code it does not know";
      h.host().setCode(0, CMD_QUIT);
      return true;
    });
    EXPECT_EQ(h.run(), 0) << int(code);
  }
}

TEST(Dispatcher, ResetFromAnySlotClearsTheRingAndServesSlotZeroNext) {
  for (uint16_t k : {1, 5, 23}) {
    AgentHarness h({{'C', "c"}}, 300);
    const uint16_t a = 300;
    for (uint16_t i = 0; i < k; ++i) h.command(CMD_CURRENT_DIR);
    h.then([&] {
      // Leftovers everywhere in the ring, and in data[0] of slot 0.
      for (uint16_t s = 0; s < kRingSize; ++s) {
        if (s != k) h.host().setCode(s, 0x99);
      }
      h.host().setData(0, 0, 0x77);
      h.host().setData(0, 1, 0x78);
      EXPECT_EQ(h.host().slotIndex(), k);
    });
    h.reset();
    h.step([&] {
      for (uint16_t i = 0; i <= kRingSize; ++i) EXPECT_EQ(h.bytes()[a + i], 0) << "A+" << i;
      EXPECT_EQ(h.bytes()[a + kRingSize + 1], 0x78) << "only 25 bytes are cleared";
      return true;
    });
    h.command(CMD_CURRENT_DIR);
    h.quit();
    EXPECT_EQ(h.run(), 0);
    const Reply& last = h.replies().back();
    EXPECT_EQ(last.slot, 0);
    EXPECT_EQ(last.code, REPLY_OK);
    EXPECT_EQ(last.counted(0), "C:\\");
  }
}

TEST(Dispatcher, ManyResetsInARowLeaveTheAgentServing) {
  AgentHarness h;
  for (int i = 0; i < 200; ++i) {
    if (i % 7 == 3) h.command(CMD_CURRENT_DIR);
    h.reset();
  }
  h.command(CMD_MAKE_DIR, "C:\\AFTER");
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(h.replies().back().slot, 0);
  EXPECT_EQ(h.replies().back().code, REPLY_OK);
  EXPECT_TRUE(std::filesystem::is_directory(h.folder('C') / "AFTER"));
}

TEST(Dispatcher, TwentyFourCommandsWalkTheRingOnce) {
  AgentHarness h;
  for (int i = 0; i < 25; ++i) {
    h.command(CMD_CURRENT_DIR);
    h.step([&, i] {
      EXPECT_EQ(h.host().slotIndex(), (i + 1) % 24);
      h.host().setCode(static_cast<uint16_t>(i % 24), SLOT_FREE);
      return true;
    });
  }
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(h.reply(24).slot, 0);
}

TEST(WriteOrder, TheCheckerFailsADataWriteAfterTheSlotsCode) {
  std::vector<uint8_t> bytes(16384, 0);
  MemoryWindow window(bytes.data(), 16384);
  OrderCheckingWindow checked(window, 100);
  checked.writeByte(dataOffset(100, 5), 1);
  checked.writeCode(codeOffset(100, 5), REPLY_OK);
  EXPECT_NONFATAL_FAILURE(checked.writeByte(dataOffset(100, 5) + 129, 2), "slot 5");
  // Until the host hands the slot back; other slots are free meanwhile.
  checked.writeByte(dataOffset(100, 6), 3);
  checked.hostSide().writeCode(codeOffset(100, 5), CMD_FIND_NEXT);
  checked.writeByte(dataOffset(100, 5), 4);
  EXPECT_EQ(checked.faults(), 1u);
}

// A host on its own thread drives an agent on another through a window that checks the
// agent's order of writes, over the commands that fill slots: list, probe, the drive list,
// and files both ways.
TEST(WriteOrder, EveryCommandWritesASlotsDataBeforeItsCode) {
  std::vector<uint8_t> bytes(16384, 0);
  MemoryWindow window(bytes.data(), 16384);
  placeSignature(window, 0);
  OrderCheckingWindow checked(window, 0);
  ThreadedAgent agent(checked);
  HostRing ring(checked.hostSide(), 0);
  Client client(ring, std::chrono::seconds(10));
  client.connect();
  FileData file;
  file.bytes.assign(300, 0x5A);
  file.stamp = {1999, 12, 31, 23, 59, 58};
  ASSERT_NO_THROW(client.put("C:\\A.BIN", file));
  ASSERT_NO_THROW(client.makeDir("C:\\SUB"));
  EXPECT_EQ(client.drives(), std::vector<std::string>{"C:\\"});
  EXPECT_EQ(client.list("C:\\").size(), 2u);
  EXPECT_TRUE(client.probe("C:\\SUB").exists);
  EXPECT_EQ(client.get("C:\\A.BIN").bytes, file.bytes);
  client.quit();
  EXPECT_EQ(agent.wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(checked.faults(), 0u);
}

// An agent that dawdles after each code byte of the ring, so that the host's next move
// lands in the gaps: between a reply and the SlotIndex that follows it, and in the middle
// of the ring clear of a reset.
class DawdlingWindow final : public ForwardingWindow {
 public:
  DawdlingWindow(Window& inner, uint16_t anchor) : ForwardingWindow(inner), anchor_(anchor) {}
  void writeCode(uint16_t offset, uint8_t value) override {
    inner().writeCode(offset, value);
    if (offset >= anchor_ && offset <= anchor_ + kRingSize) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

 private:
  uint16_t anchor_;
};

// A reset right after a reply in slot 23 is complete before the host posts again: the
// command after it is neither lost nor cut by the agent's ring clear (an emptied change of
// directory would succeed).
TEST(HostReset, AfterAReplyInTheLastSlotTheNextCommandIsTakenWhole) {
  std::vector<uint8_t> bytes(16384, 0);
  MemoryWindow window(bytes.data(), 16384);
  placeSignature(window, 0);
  DawdlingWindow dawdling(window, 0);
  ThreadedAgent agent(dawdling);
  HostRing ring(window, 0);
  Client client(ring, std::chrono::seconds(5));
  client.connect();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 30 && std::chrono::steady_clock::now() < deadline; ++round) {
    while (ring.slot() != kRingSize - 1) (void)client.currentDir();
    (void)client.currentDir();  // its reply lands in slot 23
    client.reset();
    ASSERT_THROW(client.changeDir("C:\\NOPE"), RefusedError) << "round " << round;
  }
  client.quit();
  EXPECT_EQ(agent.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace nuvexa::test
