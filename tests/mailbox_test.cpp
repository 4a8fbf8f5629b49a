// The mailbox: finding the signature, the cursor and the ring's layout.
#include "mailbox/mailbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/host_ring.h"
#include "native/memory_window.h"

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

}  // namespace
}  // namespace nuvexa
