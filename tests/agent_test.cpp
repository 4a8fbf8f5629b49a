// The agent's start-up, Dispatcher and control codes, in-process with a scripted host.
#include <gtest/gtest.h>

#include "support/agent_harness.h"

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

}  // namespace
}  // namespace nuvexa::test
