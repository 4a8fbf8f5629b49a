// File transfers end to end: the real nuvexa-agent in its own process, a window file
// shared with it, and the host library on this side. Every wait has a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "host/agent_process.h"
#include "host/client.h"
#include "host/host_ring.h"
#include "platform/dos.h"
#include "shm/window_file.h"
#include "support/once_source.h"
#include "support/put_outcome.h"
#include "support/receive_steps.h"
#include "support/running_agent.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Local time is UTC here and, through the environment, in the agent too.
const bool kUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

constexpr auto kDeadline = 10s;

std::vector<uint8_t> bytesOf(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + 5) % 256);
  bytes[size / 3] = 0x1A;
  return bytes;
}

std::vector<uint16_t> words(const FileStamp& s) {
  return {s.year, s.month, s.day, s.hour, s.minute, s.second};
}

TEST(TransferProcess, FileGoesToTheAgentAndComesBackWhole) {
  RunningAgent agent;
  FileData file;
  file.bytes = bytesOf(1000);
  file.stamp = {2003, 4, 5, 6, 7, 9};
  file.attributes = kAttrReadOnly | kAttrArchive;
  ASSERT_NO_THROW(agent.client().put("C:\\ROUND.BIN", file));

  const fs::path host = fs::path(agent.drive()) / "ROUND.BIN";
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << "read-only on the host too";
  struct tm when {};
  when.tm_year = 2003 - 1900;
  when.tm_mon = 3;
  when.tm_mday = 5;
  when.tm_hour = 6;
  when.tm_min = 7;
  when.tm_sec = 8;
  EXPECT_EQ(st.st_mtim.tv_sec, timegm(&when));

  const FileData back = agent.client().get("C:\\ROUND.BIN");
  EXPECT_EQ(back.bytes, file.bytes);
  EXPECT_EQ(words(back.stamp), (std::vector<uint16_t>{2003, 4, 5, 6, 7, 8}));
  EXPECT_EQ(back.attributes, kAttrReadOnly | kAttrArchive);

  EXPECT_EQ(agent.quit(), 0);
  EXPECT_EQ(agent.process().outputLines(), (std::vector<std::string>{kSignature}));
}

// A file the agent cannot open comes back as an error, not as an empty file; the agent and
// the client go on.
TEST(TransferProcess, SendOfWhatCannotBeOpenedIsAnError) {
  RunningAgent agent;
  fs::create_directory(fs::path(agent.drive()) / "FOLDER");
  // Too large for DOS: it would otherwise arrive cut to its size modulo 4 GiB, as if whole.
  { std::ofstream(fs::path(agent.drive()) / "HUGE.BIN"); }
  fs::resize_file(fs::path(agent.drive()) / "HUGE.BIN", (uintmax_t{1} << 32) + 5);  // sparse
  for (const char* name : {"C:\\MISSING.TXT", "C:\\FOLDER", "C:\\HUGE.BIN"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW((void)agent.client().get(name), RefusedError);
  }
  FileData empty;
  empty.stamp = {1980, 1, 1, 0, 0, 0};
  ASSERT_NO_THROW(agent.client().put("C:\\EMPTY.TXT", empty));
  EXPECT_TRUE(agent.client().get("C:\\EMPTY.TXT").bytes.empty()) << "an empty file is no error";
  EXPECT_EQ(agent.quit(), 0);
}

TEST(TransferProcess, CancelledSendLeavesTheAgentServing) {
  RunningAgent agent;
  FileData file;
  file.bytes = bytesOf(700);
  file.stamp = {2010, 1, 2, 3, 4, 6};
  ASSERT_NO_THROW(agent.client().put("C:\\SIX.BIN", file));

  // Many cancelled sends in a row: a file left open by each would run out of handles. The
  // host hands a block back before its sink refuses it, so the cancel lands on the block
  // after, the last one included (a cut after block 5 of 6).
  for (int i = 0; i < 21; ++i) {
    const size_t blocks = i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 5;
    const FileData part = agent.client().get("C:\\SIX.BIN", blocks);
    ASSERT_EQ(part.bytes.size(), blocks * kBlockSize) << i;
    EXPECT_TRUE(std::equal(part.bytes.begin(), part.bytes.end(), file.bytes.begin()));
  }
  EXPECT_EQ(agent.client().get("C:\\SIX.BIN").bytes, file.bytes);
  EXPECT_EQ(agent.quit(), 0);
}

// A replace on a drive of 100,000 bytes that holds a file of 60,000: whatever the new file
// and however the copy ends, the old file stays as it was unless the new one is whole in
// its place, and one that fits only once the old one is gone still gets there.
TEST(TransferProcess, ReplaceKeepsTheOldFileUnlessTheNewOneIsWhole) {
  enum class How { memory, once, cancelled };
  struct Case {
    const char* what;
    size_t size;
    How how;
    PutOutcome result;
  } cases[] = {
      {"fits beside the old one", 30'000, How::memory, PutOutcome::written},
      {"fits once the old one goes", 70'000, How::memory, PutOutcome::written},
      {"fits neither way", 150'000, How::memory, PutOutcome::writeFailed},
      {"fits once the old one goes, read only once", 70'000, How::once, PutOutcome::writeFailed},
      {"cancelled", 30'000, How::cancelled, PutOutcome::cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningAgentOptions options;
    options.extraArguments = {"--drive-limit", "C=100000"};
    RunningAgent agent(options);
    FileData old;
    old.bytes = bytesOf(60'000);
    old.stamp = {2001, 2, 3, 4, 5, 6};
    old.attributes = kAttrHidden | kAttrArchive;
    ASSERT_NO_THROW(agent.client().put("C:\\OLD.DAT", old));

    std::vector<uint8_t> bytes = bytesOf(c.size);
    bytes[0] = 0x42;  // not a prefix of the old file
    const FileStamp stamp{2020, 6, 7, 8, 9, 10};
    MemorySource memory(bytes);
    OnceSource once(bytes);
    Source& source = c.how == How::once ? static_cast<Source&>(once) : memory;
    const Progress stop = [](uint64_t) { return false; };
    const PutOutcome result = putOutcome(agent.client(), "C:\\OLD.DAT", source, stamp, kAttrArchive,
                                         c.how == How::cancelled ? stop : Progress{});
    EXPECT_EQ(result, c.result);

    const FileData now = agent.client().get("C:\\OLD.DAT");
    if (c.result == PutOutcome::written) {
      EXPECT_EQ(now.bytes, bytes);
      EXPECT_EQ(words(now.stamp), words(stamp));
      EXPECT_EQ(now.attributes, kAttrArchive);
    } else {
      EXPECT_EQ(now.bytes, old.bytes);
      EXPECT_EQ(words(now.stamp), (std::vector<uint16_t>{2001, 2, 3, 4, 5, 6}));
      EXPECT_EQ(now.attributes, old.attributes);
    }
    EXPECT_EQ(namesIn(agent.drivePath()), std::vector<std::string>{"OLD.DAT"});
    EXPECT_EQ(agent.quit(), 0);
  }
}

// A file small enough that every block is posted before the first answer: a progress
// callback that refuses once the last block is out changes nothing, the file is whole.
TEST(TransferProcess, RefusalAfterTheLastBlockWasPostedKeepsTheFileWhole) {
  RunningAgent agent;
  const std::vector<uint8_t> bytes = bytesOf(10 * kBlockSize + 7);
  MemorySource source(bytes);
  int calls = 0;
  const bool result =
      agent.client().put("C:\\SMALL.BIN", source, {2011, 1, 1, 0, 0, 0}, 0, [&calls](uint64_t) {
        ++calls;
        return false;
      });
  EXPECT_TRUE(result);
  EXPECT_GE(calls, 1);
  EXPECT_EQ(agent.client().get("C:\\SMALL.BIN").bytes, bytes);
  EXPECT_EQ(namesIn(agent.drivePath()), std::vector<std::string>{"SMALL.BIN"});
  EXPECT_EQ(agent.quit(), 0);
}

// Between two entries of a listing, the host copies a file or lists another folder: the
// agent looks the file's size up with a search of its own and puts the listing's search
// back, the host saves and restores it around the other listing, and the listing goes on
// where it was, "." and ".." included. In NUVEXA.COM the search lives in its disk transfer
// area, which the machine's DOS reads the state from at every find-next.
TEST(TransferProcess, AListingGoesOnAfterWhatTheHostDoesBetweenItsEntries) {
  RunningAgent agent;
  const fs::path drive = agent.drivePath();
  fs::create_directories(drive / "LISTED" / "INNER");
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) {
    writeFile(drive / "LISTED" / name, name);
  }
  fs::create_directory(drive / "OTHER");
  for (const char* name : {"X.TXT", "Y.TXT", "Z.TXT"}) writeFile(drive / "OTHER" / name, name);
  const std::vector<uint8_t> big = bytesOf(700);
  writeFile(drive / "OTHER" / "BIG.BIN", std::string(big.begin(), big.end()));
  Client& client = agent.client();

  auto names = [](const std::vector<DirEntry>& entries) {
    std::vector<std::string> out;
    for (const DirEntry& entry : entries) out.push_back(entry.name);
    return out;
  };
  const std::vector<std::string> whole = names(client.list("C:\\LISTED"));
  ASSERT_EQ(whole.size(), 7u) << "., .., INNER and four files";

  const struct {
    const char* what;
    void (*between)(Client& client, const std::vector<uint8_t>& big);
  } interruptions[] = {
      {"a whole send",
       [](Client& c, const std::vector<uint8_t>& big) {
         EXPECT_EQ(c.get("C:\\OTHER\\BIG.BIN").bytes, big);
       }},
      {"a send cancelled after its first block",
       [](Client& c, const std::vector<uint8_t>&) {
         EXPECT_EQ(c.get("C:\\OTHER\\BIG.BIN", 1).bytes.size(), kBlockSize);
       }},
      {"a send of a file that is not there",
       [](Client& c, const std::vector<uint8_t>&) {
         EXPECT_THROW((void)c.get("C:\\OTHER\\NONE.TXT"), RefusedError);
       }},
      {"a listing of another folder between a push and a pop",
       [](Client& c, const std::vector<uint8_t>&) {
         c.pushSearch();
         EXPECT_EQ(c.list("C:\\OTHER").size(), 6u);
         c.popSearch();
       }},
  };
  for (const auto& interruption : interruptions) {
    for (size_t at = 1; at <= whole.size(); ++at) {
      SCOPED_TRACE(std::string(interruption.what) + " after entry " + std::to_string(at));
      std::vector<std::string> seen;
      for (std::optional<DirEntry> entry = client.listFirst("C:\\LISTED"); entry;
           entry = client.next()) {
        seen.push_back(entry->name);
        if (seen.size() == at) interruption.between(client, big);
      }
      EXPECT_EQ(seen, whole);
    }
  }
  EXPECT_EQ(agent.quit(), 0);
}

// SIGTERM and SIGHUP in the middle of a receive end the agent as Ctrl-C does: the file
// closed with what arrived, the console quiet, exit code 255.
TEST(TransferProcess, TerminationDuringAReceiveEndsAsCtrlCDoes) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    RunningAgent agent;
    const std::vector<uint8_t> block = bytesOf(kBlockSize);
    ASSERT_NO_FATAL_FAILURE(startReceive(agent.ring(), "C:\\PART.BIN", block, kDeadline));
    agent.process().sendSignal(signal);
    EXPECT_EQ(agent.process().wait(kDeadline), 255) << signal;
    EXPECT_EQ(agent.process().outputLines(), (std::vector<std::string>{kSignature}));
    const std::string part = readFile(fs::path(agent.drive()) / "PART.BIN");
    EXPECT_EQ(part, std::string(block.begin(), block.end())) << signal;
  }
}

// A window file cut short by another process while a receive waits: the agent stops in
// order, with one line on stderr and exit code 3, rather than dying of SIGBUS.
TEST(TransferProcess, AWindowCutShortEndsTheAgentInOrder) {
  struct Case {
    uint16_t anchor;
    off_t length;
    uint32_t windowSize = 16384;
  } cases[] = {
      {8000, 0},     // every page gone
      {8000, 4096},  // the pages of the mailbox gone
      {0, 3000},     // the mailbox's page still answers, but the file ends inside it
      // A window that ends inside a page, SlotIndex on that page.
      {1000, 4096, 5000},  // that page gone
      {1000, 4500, 5000},  // that page still answers, the file ends before the window does
  };
  for (const auto [anchor, length, windowSize] : cases) {
    RunningAgentOptions options;
    options.anchor = anchor;
    options.windowSize = windowSize;
    RunningAgent agent(options);
    const std::vector<uint8_t> block = bytesOf(kBlockSize);
    ASSERT_NO_FATAL_FAILURE(startReceive(agent.ring(), "C:\\PART.BIN", block, kDeadline));
    // From here on the window is not touched on this side either: it would fault here too.
    ASSERT_EQ(truncate(agent.windowPath().c_str(), length), 0);
    EXPECT_EQ(agent.process().wait(kDeadline), 3) << length;
    const std::string errors = agent.process().errors();
    EXPECT_NE(errors.find("cut short"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(agent.process().outputLines(), (std::vector<std::string>{kSignature}));
    const std::string part = readFile(fs::path(agent.drive()) / "PART.BIN");
    EXPECT_EQ(part, std::string(block.begin(), block.end())) << length;
  }
}

}  // namespace
}  // namespace nuvexa::test
