// The mailbox: finding the signature, the cursor and the ring's layout.
#include "mailbox/mailbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/client.h"
#include "host/host_ring.h"
#include "shm/memory_window.h"

namespace nuvexa {
namespace {

struct Buffer {
  explicit Buffer(uint32_t size) : bytes(size, 0), window(bytes.data(), size) {}
  std::vector<uint8_t> bytes;
  MemoryWindow window;
};

TEST(Locate, FindsTheSignatureOnlyWhereTheScanReaches) {
  struct Case {
    uint32_t size;
    uint16_t offset;
    bool found;
  } cases[] = {
      {13148, 0, true},
      {20000, 10000, true},
      {20000, 10001, false},
      // A signature near the end of a small window leaves no room for the mailbox.
      {4000, 2000, false},
      {4000 + 3148, 4000, true},
  };
  for (const Case& c : cases) {
    Buffer buffer(c.size);
    placeSignature(buffer.window, c.offset);
    const Located located = locate(buffer.window);
    EXPECT_EQ(located.found, c.found) << "signature at " << c.offset;
    if (c.found) {
      EXPECT_EQ(located.anchor, c.offset);
    }
  }
}

TEST(Locate, TheLowerOfTwoCopiesWins) {
  Buffer buffer(16000);
  placeSignature(buffer.window, 700);
  placeSignature(buffer.window, 90);
  EXPECT_EQ(locate(buffer.window).anchor, 90);
}

TEST(Locate, OnlyAnExactCountedStringMatches) {
  Buffer wrongLength(16000);
  placeSignature(wrongLength.window, 100);
  wrongLength.bytes[100] = 14;
  EXPECT_FALSE(locate(wrongLength.window).found);

  Buffer wrongCharacter(16000);
  placeSignature(wrongCharacter.window, 100);
  wrongCharacter.bytes[100 + 13] = '6';
  EXPECT_FALSE(locate(wrongCharacter.window).found);

  Buffer lowerCase(16000);
  placeSignature(lowerCase.window, 100);
  lowerCase.bytes[101] = 'n';
  EXPECT_FALSE(locate(lowerCase.window).found);
}

// The host's side: where a host that placed the signature at a known place attaches, once
// the agent may have erased it and file data may have left copies in the slots.
TEST(FindMailbox, TheKnownPlaceUnlessTheAgentWillOpenAnotherOne) {
  const uint16_t dataOfSlot3 = static_cast<uint16_t>(dataOffset(0, 3) + 1);
  struct Case {
    const char* what;
    uint16_t known;
    std::vector<uint16_t> signatures;
    uint16_t found;
  } cases[] = {
      {"not opened yet", 0, {0}, 0},
      {"opened: the signature erased", 0, {}, 0},
      {"a copy in a slot's data area", 0, {dataOfSlot3}, 0},
      {"not opened yet, and a copy in a data area", 0, {0, dataOfSlot3}, 0},
      {"a copy in the last slot's data area", 0, {dataOffset(0, kRingSize - 1) + 100}, 0},
      {"another host's window, not opened yet", 0, {5000}, 5000},
      {"a copy inside, and another host's window", 0, {dataOfSlot3, 5000}, 5000},
      {"known elsewhere, opened, a copy in a data area", 300, {300 + dataOfSlot3}, 300},
      {"known elsewhere; the agent opens the lower copy", 300, {300, 100}, 100},
      {"a signature whose mailbox does not fit", 0, {12000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer buffer(14000);
    for (const uint16_t at : c.signatures) placeSignature(buffer.window, at);
    EXPECT_EQ(findMailbox(buffer.window, c.known), c.found);
  }
}

// Before the agent opens the mailbox, the host attaching by its rule and the agent locating
// by its own settle on the same anchor, wherever the signatures lie.
TEST(FindMailbox, AgreesWithTheAgentBeforeItOpens) {
  struct Case {
    const char* what;
    uint32_t size;
    std::vector<uint16_t> signatures;
  } cases[] = {
      {"at the start", 14000, {0}},
      {"further in", 14000, {300}},
      {"two: the lower one", 14000, {5000, 300}},
      {"one that does not fit, below one that does", 14000, {12000}},
      {"past the last offset the agent looks at", 65536, {kLocateLast + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer buffer(c.size);
    for (const uint16_t at : c.signatures) placeSignature(buffer.window, at);
    const Located agent = locate(buffer.window);
    const uint16_t known = c.signatures.front();
    EXPECT_EQ(findMailbox(buffer.window, known), agent.found ? agent.anchor : known);
  }
}

TEST(Mailbox, OpenClearsOnlyTheFirstCodeByteAndPassFlag) {
  Buffer buffer(16000);
  const uint16_t a = 50;
  placeSignature(buffer.window, a);
  buffer.bytes[a + kPassFlag] = 0x77;
  buffer.bytes[a + kSlotIndex] = 0x66;
  Mailbox box;
  box.open(buffer.window, a);
  EXPECT_EQ(buffer.bytes[a], 0);
  EXPECT_EQ(0, std::memcmp(&buffer.bytes[a + 1], kSignature, 13));
  EXPECT_EQ(buffer.bytes[a + kPassFlag], 0);
  EXPECT_EQ(buffer.bytes[a + kSlotIndex], 0x66) << "open does not publish the slot";
}

TEST(Mailbox, AdvanceWalksTheRingAndPublishesEachSlot) {
  Buffer buffer(16000);
  const uint16_t a = 3;
  Mailbox box;
  box.open(buffer.window, a);
  for (uint16_t step = 1; step <= 24; ++step) {
    box.advance();
    const uint16_t slot = step % 24;
    EXPECT_EQ(buffer.bytes[a + kSlotIndex], slot);
    // The cursor's data area follows its code byte.
    box.setData(0, static_cast<uint8_t>(0xA0 + slot));
    EXPECT_EQ(buffer.bytes[a + 24 + 130 * slot], 0xA0 + slot);
    box.setCode(0x31);
    EXPECT_EQ(buffer.bytes[a + slot], 0x31);
  }
  EXPECT_EQ(box.slot(), 0);
}

TEST(Mailbox, ClearRingTouchesExactlyTwentyFiveBytes) {
  Buffer buffer(16000);
  const uint16_t a = 10;
  Mailbox box;
  box.open(buffer.window, a);
  std::memset(&buffer.bytes[a], 0x5A, 30);
  box.clearRing();
  for (int i = 0; i < 25; ++i) EXPECT_EQ(buffer.bytes[a + i], 0) << i;
  EXPECT_EQ(buffer.bytes[a + 25], 0x5A);
}

TEST(Mailbox, NumbersAndCountedStringsInTheDataArea) {
  Buffer buffer(16000);
  Mailbox box;
  box.open(buffer.window, 0);
  box.setDataLong(2, 70000);
  EXPECT_EQ(buffer.bytes[24 + 2], 0x70);
  EXPECT_EQ(buffer.bytes[24 + 3], 0x11);
  EXPECT_EQ(buffer.bytes[24 + 4], 0x01);
  EXPECT_EQ(buffer.bytes[24 + 5], 0x00);
  EXPECT_EQ(box.dataLong(2), 70000u);
  box.setDataWord(8, 0xBEEF);
  EXPECT_EQ(box.dataWord(8), 0xBEEF);
  EXPECT_EQ(buffer.bytes[24 + 8], 0xEF);

  box.writeCounted(0, "README.TXT", 10);
  EXPECT_EQ(buffer.bytes[24], 10);
  char text[80];
  EXPECT_EQ(box.readCounted(0, 79, text), 10);
  EXPECT_STREQ(text, "README.TXT");

  buffer.bytes[24] = 120;  // longer than a name may be: cut to 79
  EXPECT_EQ(box.readCounted(0, 79, text), 79);
  EXPECT_EQ(text[79], '\0');
}

TEST(MemoryWindow, AccessesOutsideTheWindowAreHarmless) {
  Buffer buffer(100);
  buffer.window.writeByte(100, 7);
  buffer.window.writeCode(65535, 7);
  EXPECT_EQ(buffer.window.readByte(100), 0);
  uint8_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  buffer.window.readBytes(96, out, 8);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 0);
}

// Blocks are copied a word at a time where the words are aligned: every start and length
// around the word edges, and the window's end, must still move exactly the bytes asked for.
TEST(MemoryWindow, BulkCopiesMoveExactlyTheBytesAskedFor) {
  for (uint16_t start = 0; start < 10; ++start) {
    for (uint16_t count : {0, 1, 7, 8, 9, 16, 129, 130}) {
      Buffer buffer(200);
      std::vector<uint8_t> in(count);
      for (uint16_t i = 0; i < count; ++i) in[i] = static_cast<uint8_t>(0x80 + i);
      buffer.window.writeBytes(start, in.data(), count);
      for (uint16_t i = 0; i < 200; ++i) {
        const bool inside = i >= start && i < start + count;
        ASSERT_EQ(buffer.bytes[i], inside ? in[i - start] : 0)
            << start << "+" << count << " @" << i;
      }
      std::vector<uint8_t> out(count, 0xEE);
      buffer.window.readBytes(start, out.data(), count);
      EXPECT_EQ(out, in) << start << "+" << count;
    }
  }
  Buffer edge(100);
  const uint8_t ones[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  edge.window.writeBytes(92, ones, 12);  // the last four fall outside and are dropped
  EXPECT_EQ(edge.bytes[99], 1);
  uint8_t back[12];
  edge.window.readBytes(92, back, 12);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 12),
            std::vector<uint8_t>({1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
}

// A side asleep on the doorbell wakes when the other side rings, long before its sleep
// would have ended.
TEST(MemoryWindow, ARingWakesASideAsleepOnTheDoorbell) {
  Buffer buffer(4096);
  std::atomic<bool> awake{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread sleeper([&] {
    EXPECT_TRUE(buffer.window.sleepOn(kSlotIndex, 4'000'000'000u));
    awake = true;
  });
  // The ring may come before the sleep began; it is repeated until the sleeper is up.
  while (!awake && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    buffer.window.wakeSleepers(kSlotIndex);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sleeper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// A counted string that does not fit in a data area would run into the next slot's code
// byte, or from slot 23 into PassFlag and SlotIndex: the host refuses it whole.
TEST(HostRing, RefusesAStringASlotCannotHold) {
  Buffer buffer(16000);
  const uint16_t a = 0;
  HostRing ring(buffer.window, a);
  ring.setSlot(23);
  buffer.bytes[a + kPassFlag] = 0x77;
  buffer.bytes[a + kSlotIndex] = 0x66;
  const std::string tooLong(130, 'X');
  EXPECT_FALSE(ring.post(CMD_MAKE_DIR, &tooLong));
  EXPECT_FALSE(ring.writeCounted(23, 1, std::string(129, 'X')));
  EXPECT_EQ(buffer.bytes[a + 23], 0) << "nothing posted";
  EXPECT_EQ(buffer.bytes[dataOffset(a, 23)], 0) << "nothing written";
  const std::string longest(129, 'Y');
  EXPECT_TRUE(ring.post(CMD_CHANGE_DIR, &longest));
  EXPECT_EQ(buffer.bytes[dataOffset(a, 23)], 129);
  EXPECT_EQ(buffer.bytes[a + kPassFlag], 0x77);
  EXPECT_EQ(buffer.bytes[a + kSlotIndex], 0x66);
  EXPECT_EQ(buffer.bytes[a + 23], CMD_CHANGE_DIR);
}

// The agent cuts names to 79 characters and a change of directory to 127: a longer path
// would name another file or directory, so the client refuses it before posting anything.
TEST(Client, RefusesDosPathsTheAgentWouldCut) {
  Buffer buffer(16000);
  HostRing ring(buffer.window, 0);
  ring.setSlot(23);
  Client client(ring, std::chrono::milliseconds(1));
  const std::string name80 = "C:\\" + std::string(77, 'N');
  const std::string dir128 = "C:\\" + std::string(125, 'D');
  const std::function<void()> refused[] = {
      [&] { (void)client.makeDir(name80); },    [&] { (void)client.removeDir(name80); },
      [&] { (void)client.deleteFile(name80); }, [&] { (void)client.listFirst(name80); },
      [&] { (void)client.probe(name80); },      [&] { (void)client.get(name80); },
      [&] { (void)client.put(name80, {}); },    [&] { (void)client.changeDir(dir128); },
  };
  for (const auto& call : refused) {
    try {
      call();
      ADD_FAILURE() << "not refused";
    } catch (const ClientError& error) {
      EXPECT_NE(std::string(error.what()).find("too long"), std::string::npos) << error.what();
    }
    EXPECT_EQ(buffer.bytes[23], 0) << "nothing posted";
    EXPECT_EQ(buffer.bytes[dataOffset(0, 23)], 0) << "nothing written";
  }
  // At the limits the command goes out (and, with no agent here, is not answered).
  EXPECT_THROW((void)client.changeDir(dir128.substr(1)), ClientError);
  EXPECT_EQ(buffer.bytes[23], CMD_CHANGE_DIR);
  EXPECT_EQ(buffer.bytes[dataOffset(0, 23)], 127);
}

}  // namespace
}  // namespace nuvexa
