// Text conversion both ways, whatever the block boundaries: a CR LF split across two
// blocks is one line end, the text ends at its first 1Ah, a CR alone stays.
#include "host/text_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvexa {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

// Each case is fed to TextSink in every block size from 1 to its whole length. Block 2 on
// "a\r\nb\r\n" sends "a\r" then "\nb", splitting the CR LF, and the local text must still come out
// the same.
TEST(TextStreams, FromDosInEveryBlockSize) {
  struct Case {
    std::string dos;
    std::string local;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},  {"a\rb\r", "a\rb\r"}, {"a\r\r\nb", "a\r\nb"},
      {"x\r\n\x1Ay\r\n", "x\n"}, {"\x1A", ""},         {"no end mark", "no end mark"},
      {"a\r\n\r\n", "a\n\n"},
  };
  for (const Case& c : cases) {
    for (size_t block = 1; block <= c.dos.size(); ++block) {
      SCOPED_TRACE(c.dos + " in blocks of " + std::to_string(block));
      std::vector<uint8_t> kept;
      MemorySink memory(kept);
      // TextSink converts and forwards to MemorySink, which appends to kept.
      TextSink text(memory);
      ASSERT_TRUE(text.begin({}));
      for (size_t at = 0; at < c.dos.size(); at += block) {
        const std::string part = c.dos.substr(at, block);
        ASSERT_TRUE(text.write(reinterpret_cast<const uint8_t*>(part.data()), part.size()));
      }
      // Checked only after finish, since a final CR cannot be told from the start of a CR LF until
      // the input ends.
      ASSERT_TRUE(text.finish());
      EXPECT_EQ(std::string(kept.begin(), kept.end()), c.local);
    }
  }
}

TEST(TextStreams, ToDosInEveryReadSize) {
  struct Case {
    std::string local;
    std::string dos;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"},
      {"none", "none"},
  };
  for (const Case& c : cases) {
    // Read sizes run up to the converted length, which is longer than the local text and fits the
    // 64-byte buffer.
    for (size_t size = 1; size <= c.dos.size(); ++size) {
      SCOPED_TRACE(c.local + " read " + std::to_string(size) + " at a time");
      const std::vector<uint8_t> bytes = bytesOf(c.local);
      MemorySource memory(bytes);
      TextSource text(memory);
      std::string sent;
      uint8_t buffer[64];
      // Reading stops on the first return of zero or less.
      for (std::ptrdiff_t got; (got = text.read(buffer, size)) > 0;) {
        sent.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
      }
      EXPECT_EQ(sent, c.dos);
      // After rewind, one read of up to 64 bytes must give a prefix of the same converted text,
      // restarting from its first byte.
      ASSERT_TRUE(text.rewind());
      std::ptrdiff_t again = text.read(buffer, sizeof buffer);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(again)),
                c.dos.substr(0, static_cast<size_t>(again)));
    }
  }
}

}  // namespace
}  // namespace nuvexa
