// File transfers through the whole agent in this process: sending a file to the host
// (20h), receiving one from it (10h), with dates, times, attributes, cancels, resets, quits
// and failures, played by a scripted host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "protocol/file_stamp.h"
#include "support/agent_harness.h"
#include "vdos/file_io.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;

// Every local time in this program is UTC, set before anything reads the time zone.
const bool kUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

constexpr uint8_t kPad = 0x1A;

// Bytes that are not all alike, with 1Ah among them.
std::string pattern(size_t size, uint8_t seed = 0) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  if (size > 10) bytes[size / 2] = static_cast<char>(kPad);
  return bytes;
}

time_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

void setModified(const fs::path& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// How many more files this program may open in the virtual DOS: 15 with nothing open.
size_t freeHandles(VirtualDos& dos) {
  std::vector<uint16_t> held;
  uint16_t handle = 0;
  while (held.size() < 40 && dos.openFile("NUL", kOpenRead, handle) == kDosOk) {
    held.push_back(handle);
  }
  for (uint16_t h : held) dos.closeFile(h);
  return held.size();
}

std::vector<uint16_t> takeAllHandles(VirtualDos& dos) {
  std::vector<uint16_t> held;
  uint16_t handle = 0;
  while (held.size() < 40 && dos.openFile("NUL", kOpenRead, handle) == kDosOk) {
    held.push_back(handle);
  }
  return held;
}

std::vector<uint16_t> stampWords(const FileStamp& s) {
  return {s.year, s.month, s.day, s.hour, s.minute, s.second};
}

// What the host took from one send: every slot the agent wrote after the command's.
struct Fetched {
  std::vector<Reply> slots;
  int blocks = 0;

  std::vector<uint16_t> stamp() const {
    std::vector<uint16_t> words;
    for (uint16_t i = 0; i < 12; i += 2) words.push_back(slots.at(0).word(i));
    return words;
  }
  std::string bytes() const {
    std::string out;
    for (const Reply& r : slots) {
      if (r.code == MSG_BLOCK || r.code == MSG_LAST_BLOCK) {
        out.append(reinterpret_cast<const char*>(&r.data[1]), r.data[0]);
      }
    }
    return out;
  }
  std::vector<uint8_t> codes() const {
    std::vector<uint8_t> out;
    for (const Reply& r : slots) out.push_back(r.code);
    return out;
  }
};

// Scripts a send of `name`: each slot the agent writes is recorded and taken (00h), up to
// the attribute slot; with cancelAt, that block gets 01h instead and the send is over.
std::shared_ptr<Fetched> get(AgentHarness& h, const std::string& name, int cancelAt = 0) {
  auto out = std::make_shared<Fetched>();
  h.post(CMD_SEND_FILE, name);
  h.await(CMD_SEND_FILE, true);
  h.step([&h, out, cancelAt] {
    HostRing& host = h.host();
    for (;;) {
      const uint16_t slot = host.slot();
      const uint8_t code = host.code(slot);
      if (code == SLOT_FREE) return false;
      out->slots.push_back(h.snapshot(slot));
      const bool block = code == MSG_BLOCK || code == MSG_LAST_BLOCK;
      if (block && ++out->blocks == cancelAt) {
        host.setCode(slot, HOST_CANCEL);
        host.next();
        return true;
      }
      host.setCode(slot, SLOT_FREE);
      host.next();
      if (code == MSG_FILE_ATTR || (!block && code != MSG_FILE_STAMP)) return true;
    }
  });
  return out;
}

using Codes = std::shared_ptr<std::vector<uint8_t>>;

// Fills the host's slot, posts `code` there, waits for the agent's answer, notes it and
// frees the slot.
void exchange(AgentHarness& h, uint8_t code, std::function<void(HostRing&, uint16_t)> fill,
              Codes seen) {
  h.then([&h, code, fill] {
    if (fill) fill(h.host(), h.host().slot());
    h.host().setCode(h.host().slot(), code);
  });
  h.step([&h, code, seen] {
    HostRing& host = h.host();
    const uint8_t now = host.code(host.slot());
    if (now == code) return false;
    seen->push_back(now);
    host.setCode(host.slot(), SLOT_FREE);
    host.next();
    return true;
  });
}

void stampSlot(AgentHarness& h, const std::vector<uint16_t>& words, Codes seen) {
  exchange(
      h, HOST_FILE_STAMP,
      [words](HostRing& host, uint16_t slot) {
        for (uint16_t i = 0; i < words.size(); ++i) {
          host.setData(slot, 2 * i, static_cast<uint8_t>(words[i]));
          host.setData(slot, 2 * i + 1, static_cast<uint8_t>(words[i] >> 8));
        }
      },
      seen);
}

// A block slot; `count` is what data[0] says, whatever the bytes.
void blockSlot(AgentHarness& h, uint8_t code, const std::string& bytes, Codes seen,
               int count = -1) {
  exchange(
      h, code,
      [bytes, count](HostRing& host, uint16_t slot) {
        host.setData(slot, 0, static_cast<uint8_t>(count < 0 ? bytes.size() : count));
        host.writeData(slot, 1, reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<uint16_t>(bytes.size()));
      },
      seen);
}

void attrSlot(AgentHarness& h, uint8_t attributes, Codes seen) {
  exchange(
      h, HOST_FILE_ATTR,
      [attributes](HostRing& host, uint16_t slot) { host.setData(slot, 0, attributes); }, seen);
}

void receiveCommand(AgentHarness& h, const std::string& name, Codes seen) {
  exchange(
      h, CMD_RECEIVE_FILE,
      [name](HostRing& host, uint16_t slot) { EXPECT_TRUE(host.writeCounted(slot, 0, name)); },
      seen);
}

const std::vector<uint16_t> kStamp = {1995, 6, 15, 10, 20, 31};

// Scripts a whole receive of `bytes` as 128-byte 11h blocks and a last 12h block.
Codes put(AgentHarness& h, const std::string& name, const std::string& bytes,
          uint8_t attributes = 0, Codes seen = std::make_shared<std::vector<uint8_t>>()) {
  receiveCommand(h, name, seen);
  stampSlot(h, kStamp, seen);
  size_t at = 0;
  while (bytes.size() - at > kBlockSize) {
    blockSlot(h, HOST_BLOCK, bytes.substr(at, kBlockSize), seen);
    at += kBlockSize;
  }
  blockSlot(h, HOST_LAST_BLOCK, bytes.substr(at), seen);
  attrSlot(h, attributes, seen);
  return seen;
}

std::vector<uint8_t> allFree(size_t n) {
  return std::vector<uint8_t>(n, SLOT_FREE);
}

// Lets the agent poll a few times with the host doing nothing.
void idleFor(AgentHarness& h, int turns) {
  auto left = std::make_shared<int>(turns);
  h.step([left] { return --*left <= 0; });
}

// The agent is still waiting in the host's slot, which still holds `code`.
void expectWaiting(AgentHarness& h, uint8_t code) {
  idleFor(h, 20);
  h.then([&h, code] {
    EXPECT_EQ(h.host().code(h.host().slot()), code);
    EXPECT_EQ(h.host().slotIndex(), h.host().slot());
  });
}

// After a reset: the 25 bytes A+0 .. A+24 read 00h and SlotIndex 0.
void expectClearedRing(AgentHarness& h) {
  h.then([&h] {
    for (uint16_t i = 0; i <= kRingSize; ++i) EXPECT_EQ(h.bytes()[i], 0) << "A+" << i;
    EXPECT_EQ(h.host().slotIndex(), 0);
  });
}

// ---------------------------------------------------------------------------------------

TEST(FileStamp, PacksAndUnpacksInSixteenBits) {
  struct Case {
    FileStamp stamp;
    uint16_t date;
    uint16_t time;
    FileStamp unpacked;
  } cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x0021, 0x0000, {1980, 1, 1, 0, 0, 0}},
      {{1995, 6, 15, 10, 20, 31}, 7887, 21135, {1995, 6, 15, 10, 20, 30}},
      {{2107, 12, 31, 23, 59, 59}, 0xFF9F, 0xBF7D, {2107, 12, 31, 23, 59, 58}},
      {{1980, 0, 0, 0, 0, 0}, 0, 0, {1980, 0, 0, 0, 0, 0}},
      // No range checks: a year before 1980 and an hour of 32 wrap in 16 bits.
      {{1979, 1, 1, 32, 0, 0}, 0xFE21, 0x0000, {2107, 1, 1, 0, 0, 0}},
      // Fields too large spill into their neighbours.
      {{1980, 16, 1, 0, 64, 0}, 0x0201, 0x0800, {1981, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packDate(c.stamp), c.date) << c.stamp.year;
    EXPECT_EQ(packTime(c.stamp), c.time) << c.stamp.year;
    EXPECT_EQ(stampWords(unpackStamp(c.date, c.time)), stampWords(c.unpacked)) << c.date;
  }
}

// --- Sending -----------------------------------------------------------------------------

TEST(Send, StreamsStampBlocksAndAttributes) {
  struct Case {
    size_t size;
    std::vector<uint8_t> codes;
    uint8_t lastCount;
  } cases[] = {
      {0, {MSG_FILE_STAMP, MSG_LAST_BLOCK, MSG_FILE_ATTR}, 0},
      {127, {MSG_FILE_STAMP, MSG_LAST_BLOCK, MSG_FILE_ATTR}, 127},
      {128, {MSG_FILE_STAMP, MSG_BLOCK, MSG_LAST_BLOCK, MSG_FILE_ATTR}, 0},
      {300, {MSG_FILE_STAMP, MSG_BLOCK, MSG_BLOCK, MSG_LAST_BLOCK, MSG_FILE_ATTR}, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    AgentHarness h;
    const std::string content = pattern(c.size);
    writeFile(h.folder('C') / "DATA.BIN", content);
    // An odd second: the packed time keeps 2-second steps.
    setModified(h.folder('C') / "DATA.BIN", utc(2001, 2, 3, 13, 45, 31));
    auto sent = get(h, "C:\\DATA.BIN");
    h.quit();
    EXPECT_EQ(h.run(), 0);

    EXPECT_EQ(h.reply(0).code, SLOT_FREE) << "the command is taken at once";
    ASSERT_EQ(sent->codes(), c.codes);
    EXPECT_EQ(sent->stamp(), (std::vector<uint16_t>{2001, 2, 3, 13, 45, 30}));
    EXPECT_EQ(sent->bytes(), content) << "1Ah inside the file is sent like any byte";
    for (size_t i = 1; i + 2 < sent->slots.size(); ++i) {
      EXPECT_EQ(sent->slots[i].data[0], kBlockSize);
    }
    const Reply& last = sent->slots[sent->slots.size() - 2];
    EXPECT_EQ(last.data[0], c.lastCount);
    for (size_t i = c.lastCount + 1; i <= kBlockSize; ++i) EXPECT_EQ(last.data[i], kPad) << i;
    EXPECT_EQ(sent->slots.back().data[0], kAttrArchive);
    // The slots follow one another from the command's.
    for (size_t i = 0; i < sent->slots.size(); ++i) EXPECT_EQ(sent->slots[i].slot, i + 1);
    EXPECT_EQ(freeHandles(h.dos()), 15u);
  }
}

// A disk whose reads fail from a given offset on (a bad sector, a folder gone offline).
class FailingReads final : public vdos::FileIo {
 public:
  explicit FailingReads(off_t from) : from_(from) {}
  ssize_t pread(int fd, void* out, size_t count, off_t at) override {
    if (at + static_cast<off_t>(count) > from_ && at >= from_) {
      errno = EIO;
      return -1;
    }
    return FileIo::pread(fd, out, count, at);
  }

 private:
  off_t from_;
};

// A file that cannot be read to its end is sent with every byte read before the fault
// (whatever the agent reads at once), then 1Ah to the listed size, and its attributes.
TEST(Send, AReadFaultMidFileKeepsTheBytesBeforeItAndPadsTheRest) {
  constexpr size_t kReadable = size_t{64} << 10;
  FailingReads disk(static_cast<off_t>(kReadable));
  AgentHarness h({{'C', "c"}}, 0, BoundedHeap::kDefaultBudget, disk);
  const std::string content = pattern(100'000);
  writeFile(h.folder('C') / "DATA.BIN", content);
  auto sent = get(h, "C:\\DATA.BIN");
  h.quit();
  EXPECT_EQ(h.run(), 0);
  const std::string got = sent->bytes();
  ASSERT_EQ(got.size(), content.size());
  EXPECT_EQ(got.substr(0, kReadable), content.substr(0, kReadable));
  EXPECT_EQ(got.substr(kReadable), std::string(content.size() - kReadable, '\x1A'));
  EXPECT_EQ(sent->codes().back(), MSG_FILE_ATTR);
  EXPECT_EQ(freeHandles(h.dos()), 15u);
}

TEST(Send, ReadOnlyFileIsSentWithItsAttribute) {
  AgentHarness h;
  writeFile(h.folder('C') / "RO.TXT", "abc");
  ASSERT_EQ(h.dos().setAttributes("C:\\RO.TXT", kAttrReadOnly | kAttrArchive), kDosOk);
  auto sent = get(h, "ro.txt");
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(sent->bytes(), "abc");
  EXPECT_EQ(sent->slots.back().data[0], kAttrReadOnly | kAttrArchive);
}

// Nothing to open: the host still gets a whole exchange, with nothing from elsewhere in it.
TEST(Send, FileThatCannotBeOpenedIsSentAsAnEmptyUnstampedOne) {
  struct Case {
    const char* what;
    std::string name;
    bool exhaustHandles;
  } cases[] = {
      {"missing file", "C:\\NOPE.TXT", false},  {"missing folder", "C:\\NODIR\\DATA.BIN", false},
      {"a folder", "C:\\SUB", false},           {"an empty name", "", false},
      {"no handle left", "C:\\DATA.BIN", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgentHarness h;
    writeFile(h.folder('C') / "DATA.BIN", pattern(300));
    fs::create_directory(h.folder('C') / "SUB");
    // A listing first, so the find record holds another file's size.
    h.command(CMD_LIST_DIR, "C:\\");
    h.then([&h] { h.host().setCode(0, SLOT_FREE); });
    std::vector<uint16_t> held;
    if (c.exhaustHandles) h.then([&h, &held] { held = takeAllHandles(h.dos()); });
    auto sent = get(h, c.name);
    h.quit();
    EXPECT_EQ(h.run(), 0);
    for (uint16_t handle : held) h.dos().closeFile(handle);

    ASSERT_EQ(sent->codes(), (std::vector<uint8_t>{MSG_FILE_STAMP, MSG_LAST_BLOCK, MSG_FILE_ATTR}));
    EXPECT_EQ(sent->stamp(), (std::vector<uint16_t>{1980, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent->slots[1].data[0], 0);
    for (size_t i = 1; i <= kBlockSize; ++i) EXPECT_EQ(sent->slots[1].data[i], kPad) << i;
    EXPECT_EQ(sent->slots[2].data[0], 0) << "attribute";
    EXPECT_EQ(h.console().size(), 1u);
  }
}

TEST(Send, CancelOverTheSecondOfFiveBlocks) {
  AgentHarness h;
  writeFile(h.folder('C') / "FIVE.BIN", pattern(600));
  auto sent = get(h, "FIVE.BIN", 2);
  // The next command goes into the slot after the cancelled block.
  h.then([&h] { EXPECT_EQ(h.host().slot(), 4); });
  auto again = get(h, "FIVE.BIN");
  h.quit();
  EXPECT_EQ(h.run(), 0);

  EXPECT_EQ(sent->codes(), (std::vector<uint8_t>{MSG_FILE_STAMP, MSG_BLOCK, MSG_BLOCK}));
  EXPECT_EQ(h.snapshot(3).code, SLOT_FREE) << "the agent frees the cancelled block";
  ASSERT_FALSE(again->slots.empty());
  EXPECT_EQ(again->slots[0].slot, 5) << "the next command was served in slot 4";
  EXPECT_EQ(again->bytes(), pattern(600));
  EXPECT_EQ(freeHandles(h.dos()), 15u) << "the cancelled send closed its file";
}

TEST(Send, CancelOverTheLastBlockSendsNoAttributes) {
  AgentHarness h;
  writeFile(h.folder('C') / "ONE.BIN", "xyz");
  auto sent = get(h, "ONE.BIN", 1);
  auto next = get(h, "ONE.BIN");
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(sent->codes(), (std::vector<uint8_t>{MSG_FILE_STAMP, MSG_LAST_BLOCK}));
  EXPECT_EQ(next->slots.at(0).slot, 4) << "the command after the cancel is in slot 3";
  EXPECT_EQ(freeHandles(h.dos()), 15u);
}

TEST(Send, CancelCodeWrittenBeforeTheBlockOnlyHoldsTheAgent) {
  AgentHarness h;
  writeFile(h.folder('C') / "TWO.BIN", pattern(200));
  // Slot 2 is where the first block goes; the host has not freed it.
  h.then([&h] { h.host().setCode(2, HOST_CANCEL); });
  h.post(CMD_SEND_FILE, "TWO.BIN");
  h.await(CMD_SEND_FILE, true);
  h.await(SLOT_FREE, true);  // the stamp
  expectWaiting(h, HOST_CANCEL);
  h.then([&h] { h.host().setCode(2, SLOT_FREE); });
  h.await(SLOT_FREE, true);
  h.await(SLOT_FREE, true);
  h.await(SLOT_FREE, true);
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(h.reply(2).code, MSG_BLOCK);
  EXPECT_EQ(h.reply(3).code, MSG_LAST_BLOCK);
  EXPECT_EQ(h.reply(4).code, MSG_FILE_ATTR);
}

TEST(Send, ListingInProgressGoesOnAfterASend) {
  AgentHarness h;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) {
    writeFile(h.folder('C') / name, name);
  }
  fs::create_directory(h.folder('C') / "SUB");
  writeFile(h.folder('C') / "SUB" / "X.TXT", "inner");
  for (int pass = 0; pass < 2; ++pass) {
    h.post(CMD_LIST_DIR, "C:\\");
    h.await(CMD_LIST_DIR, true);
    if (pass == 1) get(h, "C:\\SUB\\X.TXT");
    h.post(CMD_FIND_NEXT);
    h.await(CMD_FIND_NEXT, true);
  }
  h.quit();
  EXPECT_EQ(h.run(), 0);
  const auto& r = h.replies();
  ASSERT_EQ(r.size(), 5u);  // two listings of two entries, and the send's command
  EXPECT_EQ(r[0].code, REPLY_OK);
  EXPECT_EQ(r[4].code, REPLY_OK);
  EXPECT_EQ(r[2].counted(1), r[0].counted(1));
  EXPECT_EQ(r[4].counted(1), r[1].counted(1)) << "the entry after the one seen before";
  EXPECT_NE(r[4].counted(1), r[2].counted(1));
}

// The count left to send is unsigned: 2 GiB and more is still a run of full blocks.
TEST(Send, FileOfTwoGibibytesStartsWithFullBlocks) {
  AgentHarness h;
  const fs::path big = h.folder('C') / "BIG.BIN";
  writeFile(big, "");
  fs::resize_file(big, (uint64_t{1} << 31) + 5);
  auto sent = get(h, "BIG.BIN", 3);
  h.quit();
  EXPECT_EQ(h.run(), 0);
  ASSERT_EQ(sent->codes(), (std::vector<uint8_t>{MSG_FILE_STAMP, MSG_BLOCK, MSG_BLOCK, MSG_BLOCK}));
  EXPECT_EQ(sent->bytes(), std::string(3 * kBlockSize, '\0'));
}

// --- Receiving ---------------------------------------------------------------------------

TEST(Receive, WritesTheFileWithStampAndAttributes) {
  struct Case {
    size_t size;
    uint8_t attributes;
  } cases[] = {{0, 0}, {300, 0}, {128, kAttrReadOnly}, {129, kAttrArchive}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    AgentHarness h;
    const std::string content = pattern(c.size, 3);
    Codes seen = put(h, "c:\\got.txt", content, c.attributes);
    auto back = get(h, "C:\\GOT.TXT");
    h.quit();
    EXPECT_EQ(h.run(), 0);

    const size_t blocks = c.size == 0 ? 1 : (c.size + kBlockSize - 1) / kBlockSize;
    EXPECT_EQ(*seen, allFree(3 + blocks));
    const fs::path file = h.folder('C') / "GOT.TXT";
    EXPECT_EQ(readFile(file), content);
    // 10:20:31 is kept as 10:20:30.
    EXPECT_EQ(statOf(file).st_mtim.tv_sec, utc(1995, 6, 15, 10, 20, 30));
    EXPECT_EQ(back->stamp(), (std::vector<uint16_t>{1995, 6, 15, 10, 20, 30}));
    EXPECT_EQ(back->bytes(), content);
    const bool readOnly = c.attributes & kAttrReadOnly;
    EXPECT_EQ((statOf(file).st_mode & S_IWUSR) == 0, readOnly);
    EXPECT_EQ(back->slots.back().data[0] & kAttrReadOnly, c.attributes & kAttrReadOnly);
    EXPECT_EQ(freeHandles(h.dos()), 15u);
  }
}

TEST(Receive, BlocksOfAnySizeUpTo129AreWrittenInOrder) {
  AgentHarness h;
  Codes seen = std::make_shared<std::vector<uint8_t>>();
  receiveCommand(h, "PARTS.BIN", seen);
  stampSlot(h, kStamp, seen);
  blockSlot(h, HOST_BLOCK, "abc", seen);
  blockSlot(h, HOST_BLOCK, "", seen);
  blockSlot(h, HOST_BLOCK, std::string(129, 'z'), seen);
  blockSlot(h, HOST_LAST_BLOCK, "end", seen);
  attrSlot(h, 0, seen);
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(*seen, allFree(7));
  EXPECT_EQ(readFile(h.folder('C') / "PARTS.BIN"), "abc" + std::string(129, 'z') + "end");
}

TEST(Receive, FullDriveAtTheSecondBlockRemovesTheFile) {
  AgentHarness h({{'C', "c", 200}});
  Codes seen = std::make_shared<std::vector<uint8_t>>();
  receiveCommand(h, "FULL.BIN", seen);
  stampSlot(h, kStamp, seen);
  blockSlot(h, HOST_BLOCK, pattern(128), seen);
  blockSlot(h, HOST_BLOCK, pattern(128), seen);
  h.then([&h] { EXPECT_FALSE(fs::exists(h.folder('C') / "FULL.BIN")); });
  // The agent now waits in the next slot for the host to have seen the failure.
  expectWaiting(h, SLOT_FREE);
  exchange(h, HOST_FAILURE_SEEN, nullptr, seen);
  auto after = get(h, "FULL.BIN");  // the Dispatcher serves the slot after
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(*seen,
            (std::vector<uint8_t>{SLOT_FREE, SLOT_FREE, SLOT_FREE, REPLY_WRITE_FAILED, SLOT_FREE}));
  EXPECT_FALSE(fs::exists(h.folder('C') / "FULL.BIN"));
  EXPECT_EQ(after->slots.at(0).slot, 6);
  EXPECT_EQ(freeHandles(h.dos()), 15u);
}

TEST(Receive, BlockCountPastTheDataAreaIsAWriteFailure) {
  for (int count : {130, 255}) {
    SCOPED_TRACE(count);
    AgentHarness h;
    Codes seen = std::make_shared<std::vector<uint8_t>>();
    receiveCommand(h, "OVER.BIN", seen);
    stampSlot(h, kStamp, seen);
    blockSlot(h, HOST_BLOCK, "fine", seen);
    blockSlot(h, HOST_LAST_BLOCK, std::string(129, 'q'), seen, count);
    exchange(h, HOST_FAILURE_SEEN, nullptr, seen);
    h.quit();
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(*seen, (std::vector<uint8_t>{SLOT_FREE, SLOT_FREE, SLOT_FREE, REPLY_WRITE_FAILED,
                                           SLOT_FREE}));
    EXPECT_FALSE(fs::exists(h.folder('C') / "OVER.BIN"));
  }
}

TEST(Receive, UnexpectedCodesLeaveTheAgentWaiting) {
  AgentHarness h;
  Codes seen = std::make_shared<std::vector<uint8_t>>();
  receiveCommand(h, "WAIT.BIN", seen);
  // Waiting for the stamp.
  h.then([&h] { h.host().setCode(h.host().slot(), HOST_BLOCK); });
  expectWaiting(h, HOST_BLOCK);
  stampSlot(h, kStamp, seen);
  // Waiting for a block.
  for (uint8_t code : {HOST_FILE_STAMP, HOST_FILE_ATTR, HOST_FAILURE_SEEN, CMD_SEND_FILE}) {
    h.then([&h, code] { h.host().setCode(h.host().slot(), code); });
    expectWaiting(h, code);
  }
  blockSlot(h, HOST_LAST_BLOCK, "data", seen);
  // Waiting for the attributes.
  h.then([&h] { h.host().setCode(h.host().slot(), HOST_LAST_BLOCK); });
  expectWaiting(h, HOST_LAST_BLOCK);
  attrSlot(h, 0, seen);
  // A failure, then waiting for the host to have seen it.
  receiveCommand(h, "WAIT2.BIN", seen);
  stampSlot(h, kStamp, seen);
  blockSlot(h, HOST_BLOCK, "", seen, 200);
  h.then([&h] { h.host().setCode(h.host().slot(), HOST_LAST_BLOCK); });
  expectWaiting(h, HOST_LAST_BLOCK);
  exchange(h, HOST_FAILURE_SEEN, nullptr, seen);
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(*seen, (std::vector<uint8_t>{SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE,
                                         SLOT_FREE, REPLY_WRITE_FAILED, SLOT_FREE}));
  EXPECT_EQ(readFile(h.folder('C') / "WAIT.BIN"), "data");
}

// A create that fails (read-only file, no handle left, a drive that does not answer) must
// not cost the file that was already there.
TEST(Receive, FailedCreateLeavesAnExistingFileAlone) {
  struct Case {
    const char* what;
    std::string name;
    bool readOnly;
    bool exhaustHandles;
  } cases[] = {
      {"read-only file", "C:\\KEEP.TXT", true, false},
      {"no handle left", "C:\\KEEP.TXT", false, true},
      {"drive that does not answer", "D:\\KEEP.TXT", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgentHarness h({{'C', "c"}, {'D', "d", 0, true}});
    const fs::path keep = h.folder('C') / "KEEP.TXT";
    writeFile(keep, "precious");
    if (c.readOnly) {
      ASSERT_EQ(h.dos().setAttributes("C:\\KEEP.TXT", kAttrReadOnly), kDosOk);
    }
    std::vector<uint16_t> held;
    if (c.exhaustHandles) h.then([&h, &held] { held = takeAllHandles(h.dos()); });
    Codes seen = std::make_shared<std::vector<uint8_t>>();
    receiveCommand(h, c.name, seen);
    stampSlot(h, kStamp, seen);
    blockSlot(h, HOST_BLOCK, "new content", seen);
    exchange(h, HOST_FAILURE_SEEN, nullptr, seen);
    // An empty transfer completes, and its attributes are not applied to the old file.
    receiveCommand(h, c.name, seen);
    stampSlot(h, {2020, 1, 1, 0, 0, 0}, seen);
    blockSlot(h, HOST_LAST_BLOCK, "", seen);
    attrSlot(h, c.readOnly ? 0 : kAttrReadOnly, seen);
    h.quit();
    EXPECT_EQ(h.run(), 0);
    for (uint16_t handle : held) h.dos().closeFile(handle);

    EXPECT_EQ(*seen, (std::vector<uint8_t>{SLOT_FREE, SLOT_FREE, REPLY_WRITE_FAILED, SLOT_FREE,
                                           SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE}));
    EXPECT_EQ(readFile(keep), "precious");
    EXPECT_EQ((statOf(keep).st_mode & S_IWUSR) == 0, c.readOnly) << "attributes untouched";
    EXPECT_FALSE(fs::exists(h.folder('D')));
    EXPECT_EQ(freeHandles(h.dos()), 15u);
  }
}

TEST(Receive, EmptyNameCreatesNothing) {
  AgentHarness h;
  Codes seen = std::make_shared<std::vector<uint8_t>>();
  receiveCommand(h, "", seen);
  stampSlot(h, kStamp, seen);
  blockSlot(h, HOST_BLOCK, "lost", seen);
  exchange(h, HOST_FAILURE_SEEN, nullptr, seen);
  receiveCommand(h, "", seen);
  stampSlot(h, kStamp, seen);
  blockSlot(h, HOST_LAST_BLOCK, "", seen);
  attrSlot(h, kAttrReadOnly, seen);
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(*seen, (std::vector<uint8_t>{SLOT_FREE, SLOT_FREE, REPLY_WRITE_FAILED, SLOT_FREE,
                                         SLOT_FREE, SLOT_FREE, SLOT_FREE, SLOT_FREE}));
  EXPECT_EQ(h.console(), (std::vector<std::string>{kSignature}));
  EXPECT_TRUE(fs::is_empty(h.folder('C')));
}

// --- Quit and reset in the middle of a transfer ------------------------------------------

// Starts a send of a three-block file and stops with the agent waiting on its second block.
// SRC.BIN must hold three blocks.
void sendUntilSecondBlock(AgentHarness& h) {
  h.post(CMD_SEND_FILE, "SRC.BIN");
  h.await(CMD_SEND_FILE, true);
  h.await(SLOT_FREE, true);  // stamp
  h.await(SLOT_FREE, true);  // first block, taken
  h.await(SLOT_FREE);        // second block, left with the agent waiting on it
}

// Starts a receive and stops after its first block, with the agent waiting for the next.
void receiveFirstBlock(AgentHarness& h) {
  Codes seen = std::make_shared<std::vector<uint8_t>>();
  receiveCommand(h, "PART.BIN", seen);
  stampSlot(h, kStamp, seen);
  blockSlot(h, HOST_BLOCK, pattern(128), seen);
}

TEST(Interrupted, QuitDuringATransferEndsWithTheTwoLines) {
  for (bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "send" : "receive");
    AgentHarness h;
    writeFile(h.folder('C') / "SRC.BIN", pattern(300));
    if (sending) {
      sendUntilSecondBlock(h);
    } else {
      receiveFirstBlock(h);
    }
    h.quit();
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.console(), (std::vector<std::string>{kSignature, "Expecting more data !",
                                                     "Please check the files."}));
    EXPECT_EQ(h.host().code(static_cast<uint16_t>(h.host().slotIndex())), SLOT_FREE);
    if (!sending) {
      EXPECT_EQ(readFile(h.folder('C') / "PART.BIN"), pattern(128)) << "what was written stays";
    }
    EXPECT_EQ(freeHandles(h.dos()), 15u) << "the transfer's file was closed";
  }
}

TEST(Interrupted, ResetDuringATransferServesSlotZeroNext) {
  for (bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "send" : "receive");
    AgentHarness h;
    writeFile(h.folder('C') / "SRC.BIN", pattern(300));
    if (sending) {
      sendUntilSecondBlock(h);
    } else {
      receiveFirstBlock(h);
    }
    h.reset();
    expectClearedRing(h);
    writeFile(h.folder('C') / "AFTER.TXT", "after");
    auto after = get(h, "AFTER.TXT");
    h.quit();
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(h.console(), (std::vector<std::string>{kSignature}));
    EXPECT_EQ(after->slots.at(0).slot, 1) << "the command was taken in slot 0";
    EXPECT_EQ(after->bytes(), "after");
    if (!sending) {
      EXPECT_EQ(readFile(h.folder('C') / "PART.BIN"), pattern(128)) << "what was written stays";
    }
    EXPECT_EQ(freeHandles(h.dos()), 15u) << "the abandoned transfer closed its file";
  }
}

// Whatever attribute byte the host sends is the byte a later send reports: every bit of it.
TEST(Receive, KeepsTheWholeAttributeByte) {
  const uint8_t cases[] = {0x00,
                           kAttrReadOnly,
                           kAttrHidden,
                           kAttrArchive,
                           kAttrReadOnly | kAttrArchive,
                           kAttrSystem | kAttrHidden | kAttrArchive};
  for (const uint8_t attributes : cases) {
    SCOPED_TRACE(static_cast<int>(attributes));
    AgentHarness h;
    put(h, "ATTR.TXT", "abc", attributes);
    auto back = get(h, "ATTR.TXT");
    h.quit();
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(back->slots.back().code, MSG_FILE_ATTR);
    EXPECT_EQ(back->slots.back().data[0], attributes);
    uint8_t stored = 0xFF;
    EXPECT_EQ(h.dos().getAttributes("C:\\ATTR.TXT", stored), kDosOk);
    EXPECT_EQ(stored, attributes);
  }
}

// A disk that loses bytes at the very end: every write of more than one block's bytes (the
// bytes held back, written out at the close) fails with EIO, or the close itself reports a
// lost write, as a network or FUSE folder does. Room is always "reserved", so bytes are held
// back whatever the host's file system.
class LosingDisk final : public vdos::FileIo {
 public:
  enum class Fault { none, flush, close };
  Fault fault = Fault::none;

  ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) override {
    if (fault == Fault::flush && count > kBlockSize + 1) {
      errno = EIO;
      return -1;
    }
    return FileIo::pwrite(fd, bytes, count, at);
  }
  int fallocate(int, int, off_t, off_t) override { return 0; }
  int close(int fd) override {
    const int result = FileIo::close(fd);
    if (fault != Fault::close) return result;
    errno = EIO;
    return -1;
  }
};

// The old file a replace starts from: 800 bytes, hidden and archive, dated 2001-02-03.
struct OldFile {
  static constexpr uint8_t kAttributes = kAttrHidden | kAttrArchive;
  std::string bytes = pattern(800, 1);
  time_t when = utc(2001, 2, 3, 4, 5, 6);

  void lay(AgentHarness& h, const std::string& name) const {
    writeFile(h.folder('C') / name, bytes);
    setModified(h.folder('C') / name, when);
    ASSERT_EQ(h.dos().setAttributes(("C:\\" + name).c_str(), kAttributes), kDosOk);
  }
  void expectKept(AgentHarness& h, const std::string& name) const {
    const fs::path path = h.folder('C') / name;
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(statOf(path).st_mtim.tv_sec, when);
    uint8_t attributes = 0;
    EXPECT_EQ(h.dos().getAttributes(("C:\\" + name).c_str(), attributes), kDosOk);
    EXPECT_EQ(attributes, kAttributes);
  }
};

// A receive over an existing file replaces it whole, in place: the new bytes, date and
// attributes under the old name, and nothing else in the folder.
TEST(Receive, ReplacesAnExistingFileWhole) {
  for (const size_t size : {size_t{0}, size_t{300}, size_t{2000}}) {
    SCOPED_TRACE(size);
    AgentHarness h;
    OldFile().lay(h, "OLD.DAT");
    const std::string content = pattern(size, 9);
    Codes seen = put(h, "C:/old.dat", content, kAttrReadOnly | kAttrArchive);
    h.quit();
    EXPECT_EQ(h.run(), 0);
    const size_t blocks = size == 0 ? 1 : (size + kBlockSize - 1) / kBlockSize;
    EXPECT_EQ(*seen, allFree(3 + blocks));
    EXPECT_EQ(namesIn(h.folder('C')), std::vector<std::string>{"OLD.DAT"});
    EXPECT_EQ(readFile(h.folder('C') / "OLD.DAT"), content);
    EXPECT_EQ(statOf(h.folder('C') / "OLD.DAT").st_mtim.tv_sec, utc(1995, 6, 15, 10, 20, 30));
    uint8_t attributes = 0;
    EXPECT_EQ(h.dos().getAttributes("C:\\OLD.DAT", attributes), kDosOk);
    EXPECT_EQ(attributes, kAttrReadOnly | kAttrArchive);
    EXPECT_EQ(freeHandles(h.dos()), 15u);
  }
}

// Whatever stops a replace before its last block is whole on the disk, the old file stays
// as it was, and nothing the receive made is left.
TEST(Receive, ReplaceThatDoesNotCompleteKeepsTheOldFile) {
  enum class Stop { fullDrive, badCount, flushFails, closeFails, reset, quit };
  const Stop stops[] = {Stop::fullDrive,  Stop::badCount, Stop::flushFails,
                        Stop::closeFails, Stop::reset,    Stop::quit};
  for (const Stop stop : stops) {
    SCOPED_TRACE(static_cast<int>(stop));
    LosingDisk disk;
    disk.fault = stop == Stop::flushFails   ? LosingDisk::Fault::flush
                 : stop == Stop::closeFails ? LosingDisk::Fault::close
                                            : LosingDisk::Fault::none;
    const uint64_t limit = stop == Stop::fullDrive ? 1000 : 0;
    AgentHarness h({{'C', "c", limit}}, 0, BoundedHeap::kDefaultBudget,
                   stop == Stop::fullDrive ? vdos::FileIo::system() : disk);
    const OldFile old;
    old.lay(h, "OLD.DAT");
    Codes seen = std::make_shared<std::vector<uint8_t>>();
    receiveCommand(h, "OLD.DAT", seen);
    stampSlot(h, kStamp, seen);
    blockSlot(h, HOST_BLOCK, pattern(128, 5), seen);
    if (stop == Stop::reset) {
      h.reset();
      h.quit();
    } else if (stop == Stop::quit) {
      h.quit();
    } else {
      // Room for the old file and the new one's first block, not for its second.
      if (stop == Stop::fullDrive) {
        blockSlot(h, HOST_BLOCK, pattern(128, 6), seen);
      } else {
        blockSlot(h, HOST_LAST_BLOCK, pattern(100, 7), seen, stop == Stop::badCount ? 255 : -1);
      }
      exchange(h, HOST_FAILURE_SEEN, nullptr, seen);
      // The agent serves on, the old file there to be sent.
      auto back = get(h, "OLD.DAT");
      h.then([back, &old] { EXPECT_EQ(back->bytes(), old.bytes); });
      h.quit();
    }
    EXPECT_EQ(h.run(), 0);
    if (stop != Stop::reset && stop != Stop::quit) {
      EXPECT_EQ(seen->at(seen->size() - 2), REPLY_WRITE_FAILED);
      EXPECT_EQ(seen->back(), SLOT_FREE);
    }
    old.expectKept(h, "OLD.DAT");
    EXPECT_EQ(namesIn(h.folder('C')), std::vector<std::string>{"OLD.DAT"});
    EXPECT_EQ(freeHandles(h.dos()), 15u);
  }
}

// A new file whose last bytes the disk loses at the close is no success: the last block is
// answered 01h and the file removed, as for any block that was not written.
TEST(Receive, CloseThatLosesBytesFailsTheLastBlock) {
  for (const auto fault : {LosingDisk::Fault::flush, LosingDisk::Fault::close}) {
    SCOPED_TRACE(static_cast<int>(fault));
    LosingDisk disk;
    disk.fault = fault;
    AgentHarness h({{'C', "c"}}, 0, BoundedHeap::kDefaultBudget, disk);
    Codes seen = std::make_shared<std::vector<uint8_t>>();
    receiveCommand(h, "NEW.DAT", seen);
    stampSlot(h, kStamp, seen);
    blockSlot(h, HOST_BLOCK, pattern(128), seen);
    blockSlot(h, HOST_LAST_BLOCK, pattern(100), seen);
    exchange(h, HOST_FAILURE_SEEN, nullptr, seen);
    h.quit();
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(*seen, (std::vector<uint8_t>{SLOT_FREE, SLOT_FREE, SLOT_FREE, REPLY_WRITE_FAILED,
                                           SLOT_FREE}));
    EXPECT_TRUE(fs::is_empty(h.folder('C')));
    EXPECT_EQ(freeHandles(h.dos()), 15u);
  }
}

// The file a replace writes first has a name of its own, and a file that already has that
// name is never touched.
TEST(Receive, ReplaceLeavesFilesOfItsOwnNamesAlone) {
  AgentHarness h;
  writeFile(h.folder('C') / "~NVX0001.$$$", "mine");
  writeFile(h.folder('C') / "~NVX0002.$$$", "mine too");
  writeFile(h.folder('C') / "OLD.DAT", "old");
  put(h, "OLD.DAT", "new");
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(readFile(h.folder('C') / "~NVX0001.$$$"), "mine");
  EXPECT_EQ(readFile(h.folder('C') / "~NVX0002.$$$"), "mine too");
  EXPECT_EQ(readFile(h.folder('C') / "OLD.DAT"), "new");
  EXPECT_EQ(namesIn(h.folder('C')),
            (std::vector<std::string>{"OLD.DAT", "~NVX0001.$$$", "~NVX0002.$$$"}));
}

// Dates travel in local time. Under a zone with daylight saving the same wall-clock time
// lies one hour further from UTC in winter than in summer: packing in UTC, or with a fixed
// offset, gets one of these wrong.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

struct ZoneCase {
  const char* season;
  std::vector<uint16_t> local;  // year, month, day, hour, minute, second
  time_t utcSeconds;
};

const ZoneCase kZoneCases[] = {
    {"winter", {1995, 1, 15, 10, 20, 30}, utc(1995, 1, 15, 9, 20, 30)},
    {"summer", {1995, 7, 15, 10, 20, 30}, utc(1995, 7, 15, 8, 20, 30)},
};

TEST_F(LocalTime, ReceiveStoresTheLocalTimeTheHostSent) {
  for (const ZoneCase& c : kZoneCases) {
    SCOPED_TRACE(c.season);
    AgentHarness h;
    Codes seen = std::make_shared<std::vector<uint8_t>>();
    receiveCommand(h, "WHEN.TXT", seen);
    stampSlot(h, c.local, seen);
    blockSlot(h, HOST_LAST_BLOCK, "x", seen);
    attrSlot(h, 0, seen);
    h.quit();
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(statOf(h.folder('C') / "WHEN.TXT").st_mtim.tv_sec, c.utcSeconds);
  }
}

TEST_F(LocalTime, SendAndListingShowTheLocalTimeOfTheFile) {
  for (const ZoneCase& c : kZoneCases) {
    SCOPED_TRACE(c.season);
    AgentHarness h;
    writeFile(h.folder('C') / "WHEN.TXT", "x");
    setModified(h.folder('C') / "WHEN.TXT", c.utcSeconds);
    auto sent = get(h, "WHEN.TXT");
    h.quit();
    EXPECT_EQ(h.run(), 0);
    EXPECT_EQ(sent->stamp(), c.local);

    ASSERT_EQ(h.dos().findFirst("C:\\WHEN.TXT", kFindAllEntries), kDosOk);
    const uint8_t* record = h.dos().searchRecord();
    const uint16_t date = static_cast<uint16_t>(record[kFindDate] | record[kFindDate + 1] << 8);
    const uint16_t time = static_cast<uint16_t>(record[kFindTime] | record[kFindTime + 1] << 8);
    EXPECT_EQ(stampWords(unpackStamp(date, time)), c.local);
  }
}

// DOS gives a program 15 files: one handle lost per transfer would show within 16.
TEST(Interrupted, ThousandsOfTransfersLoseNoHandle) {
  AgentHarness h;
  writeFile(h.folder('C') / "SRC.BIN", pattern(300));
  Codes seen = std::make_shared<std::vector<uint8_t>>();
  auto sends = std::make_shared<int>(0);
  constexpr int kRounds = 400;
  for (int round = 0; round < kRounds; ++round) {
    // A whole receive, a whole send, a cancelled send, a failed receive.
    put(h, "DST.BIN", pattern(200, static_cast<uint8_t>(round)), 0, seen);
    auto whole = get(h, "SRC.BIN");
    h.then([whole, sends] { *sends += whole->bytes() == pattern(300); });
    get(h, "SRC.BIN", 1);
    receiveCommand(h, "BAD.BIN", seen);
    stampSlot(h, kStamp, seen);
    blockSlot(h, HOST_BLOCK, "", seen, 250);
    exchange(h, HOST_FAILURE_SEEN, nullptr, seen);
    // A send and a receive abandoned by resets.
    sendUntilSecondBlock(h);
    h.reset();
    receiveFirstBlock(h);
    h.reset();
  }
  put(h, "DST.BIN", "last");
  h.quit();
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(*sends, kRounds);
  EXPECT_EQ(std::count(seen->begin(), seen->end(), SLOT_FREE), kRounds * 8);
  EXPECT_EQ(std::count(seen->begin(), seen->end(), REPLY_WRITE_FAILED), kRounds);
  EXPECT_EQ(readFile(h.folder('C') / "DST.BIN"), "last");
  EXPECT_FALSE(fs::exists(h.folder('C') / "BAD.BIN"));
  EXPECT_EQ(freeHandles(h.dos()), 15u);
}

}  // namespace
}  // namespace nuvexa::test
