// The client against an agent that breaks the exchange: whatever writes the agent's side of
// the window may play the agent, so every reply is held to what a real DOS can send. The
// agent here is played in this thread: each time the host reads a code byte, the played
// agent takes its turn first, so a run is the same every time and never waits on a thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/local_file.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;

// A window in memory whose code reads give the agent its turn.
class PlayedWindow final : public Window {
 public:
  // Run by readCode before it returns a byte, so the played agent acts each time the host looks at
  // a code and no second thread is needed.
  std::function<void()> turn;

  uint32_t size() const override { return kBytes; }
  // Offsets past the array read as 0 and writes there are dropped, so a hostile offset never
  // overruns bytes_.
  uint8_t readByte(uint16_t offset) override { return offset < kBytes ? bytes_[offset] : 0; }
  void writeByte(uint16_t offset, uint8_t value) override {
    if (offset < kBytes) bytes_[offset] = value;
  }
  // If the turn itself reads codes through this window, inTurn_ keeps those reads from starting a
  // nested turn.
  uint8_t readCode(uint16_t offset) override {
    if (turn && !inTurn_) {
      inTurn_ = true;
      turn();
      inTurn_ = false;
    }
    return readByte(offset);
  }
  void writeCode(uint16_t offset, uint8_t value) override { writeByte(offset, value); }
  // Offsets are cast back to uint16_t, so a run that passes 0xFFFF wraps to 0 instead of indexing
  // past the range.
  void readBytes(uint16_t offset, uint8_t* out, uint16_t count) override {
    for (uint16_t i = 0; i < count; ++i) out[i] = readByte(static_cast<uint16_t>(offset + i));
  }
  void writeBytes(uint16_t offset, const uint8_t* in, uint16_t count) override {
    for (uint16_t i = 0; i < count; ++i) writeByte(static_cast<uint16_t>(offset + i), in[i]);
  }

 private:
  static constexpr uint32_t kBytes = kMailboxSpan + 16;
  std::array<uint8_t, kBytes> bytes_{};
  bool inTurn_ = false;
};

// One entry the script hands the played agent; size goes out as four little-endian bytes.
struct Listed {
  std::string name;
  bool directory = false;
  uint32_t size = 0;
};

// What the played agent answers. The defaults are an honest agent's answers.
struct Script {
  // The entries of a folder after "." and ".."; nothing ends the listing.
  std::function<std::optional<Listed>(const std::string& folder, size_t index)> entry =
      [](const std::string&, size_t index) -> std::optional<Listed> {
    // The default is one 300-byte file, so an honest listing gives ".", ".." and FILE.TXT, which
    // expectUsable checks as three entries.
    if (index == 0) return Listed{"FILE.TXT", false, 300};
    return std::nullopt;
  };
  uint8_t listReply = REPLY_OK;
  uint8_t probeReply = REPLY_OK;
  // When set, this count goes out in place of the name's real length, while the name and size are
  // still laid out by the real length.
  std::optional<uint8_t> nameLength;  // claimed instead of the name's own
  size_t drives = 3;
  // Sent by CMD_SEND_FILE as six little-endian 16-bit words under stampCode.
  FileStamp stamp{2020, 5, 6, 7, 8, 10};
  uint8_t stampCode = MSG_FILE_STAMP;
  uint64_t fileBytes = 300;  // a send of the file ends after these
  bool endless = false;      // ... or never
  // When set, replaces the count byte at the front of every block while the data stays a full
  // kBlockSize.
  std::optional<uint8_t> blockCount;
};

// One message the agent sends in a slot of its own, and waits for the host to take.
struct Message {
  uint8_t code;
  std::vector<uint8_t> data;
};

// Plays the DOS side over the same window from slot 0; its constructor hooks play() into the
// window's turn, and at_ is the slot it expects the host to use next.
class PlayedAgent {
 public:
  explicit PlayedAgent(PlayedWindow& window) : ring_(window, 0) {
    window.turn = [this] { play(); };
  }

  Script script;
  int resets = 0;

 private:
  // A CMD_RESET in any slot wins over everything, then an unfinished send goes on; only otherwise
  // is the command at at_ read.
  void play() {
    for (uint16_t slot = 0; slot < kRingSize; ++slot) {
      if (ring_.code(slot) == CMD_RESET) return reset();
    }
    if (sending_) return sendNext();
    const uint8_t code = ring_.code(at_);
    const uint16_t slot = at_;
    switch (code) {
      case CMD_LIST_DIR:
        folder_ = ring_.readCounted(slot, 0);
        index_ = 0;
        return listEntry(slot);
      case CMD_FIND_NEXT:
        return listEntry(slot);
      // Push and pop save and restore the folder and position, so a walk can go back to listing a
      // parent after it has descended.
      case CMD_PUSH_SEARCH:
        stack_.push_back({folder_, index_});
        return answer(slot, SLOT_FREE);
      case CMD_POP_SEARCH:
        if (!stack_.empty()) {
          folder_ = stack_.back().first;
          index_ = stack_.back().second;
          stack_.pop_back();
        }
        return answer(slot, SLOT_FREE);
      case CMD_PROBE_DIR: {
        const std::string path = ring_.readCounted(slot, 0);
        (void)ring_.writeCounted(slot, 1, path);
        answer(slot, script.probeReply);
        return;
      }
      case CMD_LIST_DRIVES:
        answer(slot, SLOT_FREE);
        for (size_t i = 0; i < script.drives; ++i) {
          // The letter wraps after 24 drives: with 30, drive 24 is C: again, so only the count can
          // be refused.
          const char letter = static_cast<char>('C' + i % 24);
          queue_.push_back({MSG_DRIVE, {3, static_cast<uint8_t>(letter), ':', '\\'}});
        }
        queue_.push_back({MSG_DRIVES_END, {}});
        return startSending();
      case CMD_SEND_FILE: {
        answer(slot, SLOT_FREE);
        const FileStamp& s = script.stamp;
        // Each word goes out low byte first; year 2020 (07E4h) becomes E4 07, so the stamp takes
        // 12 bytes.
        const uint16_t words[6] = {s.year, s.month, s.day, s.hour, s.minute, s.second};
        Message stamp{script.stampCode, {}};
        for (const uint16_t word : words) {
          stamp.data.push_back(static_cast<uint8_t>(word));
          stamp.data.push_back(static_cast<uint8_t>(word >> 8));
        }
        queue_.push_back(stamp);
        left_ = script.fileBytes;
        blocksPending_ = true;
        return startSending();
      }
      default:
        return;
    }
  }

  // Every command slot is answered once and at_ moves on modulo kRingSize, in step with the host.
  void answer(uint16_t slot, uint8_t reply) {
    ring_.setCode(slot, reply);
    at_ = static_cast<uint16_t>((at_ + 1) % kRingSize);
  }

  // Indexes 0 and 1 are always "." and ".."; the script's index starts after them, and a missing
  // entry answers REPLY_FAIL, which ends the listing.
  void listEntry(uint16_t slot) {
    std::optional<Listed> found;
    if (index_ == 0) found = Listed{".", true, 0};
    if (index_ == 1) found = Listed{"..", true, 0};
    if (index_ >= 2) found = script.entry(folder_, index_ - 2);
    ++index_;
    if (!found) return answer(slot, REPLY_FAIL);
    // Layout: byte 0 kind, byte 1 claimed length, the name from byte 2, then the size right after
    // the name's real length, so a false count points the host at the wrong bytes.
    ring_.setData(slot, 0, found->directory ? ENTRY_DIRECTORY : ENTRY_FILE);
    const auto length = static_cast<uint16_t>(found->name.size());
    ring_.setData(slot, 1, script.nameLength.value_or(static_cast<uint8_t>(length)));
    ring_.writeData(slot, 2, reinterpret_cast<const uint8_t*>(found->name.data()), length);
    for (uint16_t i = 0; i < 4; ++i) {
      ring_.setData(slot, static_cast<uint16_t>(2 + length + i),
                    static_cast<uint8_t>(found->size >> (8 * i)));
    }
    answer(slot, script.listReply);
  }

  // The next message into the agent's slot once the host took the one before.
  void startSending() {
    sending_ = true;
    written_ = false;
    sendNext();
  }
  // A message written earlier stays until the host sets its slot to SLOT_FREE; HOST_CANCEL instead
  // frees the slot and drops everything still queued.
  void sendNext() {
    const uint8_t code = ring_.code(at_);
    if (written_) {
      if (code == HOST_CANCEL) {
        ring_.setCode(at_, SLOT_FREE);
        at_ = static_cast<uint16_t>((at_ + 1) % kRingSize);
        queue_.clear();
        blocksPending_ = false;
        sending_ = false;
        return;
      }
      if (code != SLOT_FREE) return;  // not taken yet
      at_ = static_cast<uint16_t>((at_ + 1) % kRingSize);
      written_ = false;
    }
    // Blocks are made only when the queue is empty, so an endless send never builds up memory.
    if (queue_.empty() && blocksPending_) queueBlock();
    if (queue_.empty()) {
      sending_ = false;
      return;
    }
    const Message message = queue_.front();
    queue_.pop_front();
    ring_.writeData(at_, 0, message.data.data(), static_cast<uint16_t>(message.data.size()));
    ring_.setCode(at_, message.code);
    written_ = true;
  }
  void queueBlock() {
    // A count below kBlockSize marks the last block; with fileBytes an exact multiple of
    // kBlockSize, the last full block is MSG_BLOCK and the next call sends a MSG_LAST_BLOCK of
    // count 0.
    const uint64_t count = script.endless ? kBlockSize : std::min<uint64_t>(left_, kBlockSize);
    left_ -= std::min<uint64_t>(left_, count);
    Message block{static_cast<uint8_t>(count < kBlockSize ? MSG_LAST_BLOCK : MSG_BLOCK), {}};
    block.data.push_back(script.blockCount.value_or(static_cast<uint8_t>(count)));
    for (uint64_t i = 0; i < kBlockSize; ++i) block.data.push_back(static_cast<uint8_t>(i * 7));
    queue_.push_back(block);
    if (block.code == MSG_LAST_BLOCK) {
      // The attributes (20h) follow the last block and end the send.
      queue_.push_back({MSG_FILE_ATTR, {0x20}});
      blocksPending_ = false;
    }
  }

  // Clears every slot's code and data, writes 0 at kSlotIndex, and drops all send and search
  // state; resets counts how often the host asked, for the tests to check.
  void reset() {
    ++resets;
    for (uint16_t slot = 0; slot < kRingSize; ++slot) {
      ring_.setCode(slot, SLOT_FREE);
      for (uint16_t i = 0; i < kDataSize; ++i) ring_.setData(slot, i, 0);
    }
    ring_.window().writeCode(kSlotIndex, 0);
    at_ = 0;
    sending_ = written_ = blocksPending_ = false;
    queue_.clear();
    stack_.clear();
  }

  HostRing ring_;
  uint16_t at_ = 0;
  std::string folder_;
  size_t index_ = 0;
  // Saved (folder, index) pairs, one per CMD_PUSH_SEARCH.
  std::vector<std::pair<std::string, size_t>> stack_;
  std::deque<Message> queue_;
  bool sending_ = false;
  // True while the slot at at_ holds a message the host has not yet taken.
  bool written_ = false;
  bool blocksPending_ = false;
  // Bytes of the file still to send; unused when the script is endless.
  uint64_t left_ = 0;
};

// A client, its ring and the agent it talks to; the client's deadline is short, as an
// answer here either comes at once or never.
struct Played {
  // Declaration order matters: the window is built before the ring and agent that hold it, and the
  // agent's constructor installs the turn.
  PlayedWindow window;
  HostRing ring{window, 0};
  PlayedAgent agent{window};
  // An honest answer is ready as soon as the host reads a code, so 200 ms only bounds the cases
  // where none comes.
  Client client{ring, std::chrono::milliseconds(200)};
};

// Whether an honest exchange works again: a listing and a whole send.
void expectUsable(Played& p) {
  // The script goes back to its defaults, so what follows shows the client recovered, not that the
  // hostile script was lenient.
  p.agent.script = Script{};
  const std::vector<DirEntry> entries = p.client.list("C:\\");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, "FILE.TXT");
  EXPECT_EQ(p.client.get("C:\\FILE.TXT").bytes.size(), 300u);
}

// "F" plus at most seven digits keeps every name within eight characters, so only the count of
// entries can be refused.
std::optional<Listed> endlessEntries(const std::string&, size_t index) {
  std::string name = std::to_string(index % 10000000);
  name.insert(name.begin(), 'F');
  return Listed{name, false, 1};
}

// Every folder's first entry is a folder "A", so a walk goes ever deeper.
std::optional<Listed> endlessDepth(const std::string&, size_t index) {
  if (index == 0) return Listed{"A", true, 0};
  return std::nullopt;
}

TEST(HostileAgent, EachBreachEndsTheCallWithAClearErrorAndTheClientGoesOn) {
  struct Case {
    const char* what;
    std::function<void(Script&)> hostile;
    std::function<void(Client&)> call;
    const char* said;  // in the error's text
    bool resets;       // the next command starts from a reset
  };
  const auto list = [](Client& c) { (void)c.list("C:\\DIR"); };
  // Listed with 1000 bytes, so the limit in the errors below is 1000 plus 65536, i.e. 66536; a
  // send of 66537 is one past it.
  const auto get = [](Client& c) {
    std::vector<uint8_t> bytes;
    MemorySink sink(bytes);
    (void)c.get("C:\\DIR\\FILE.TXT", sink, {}, 1000);
  };
  const Case cases[] = {
      {"a name's count runs past its slot", [](Script& s) { s.nameLength = 200; }, list,
       "counted string of 200 characters", true},
      {"a name's count leaves no room for the size", [](Script& s) { s.nameLength = 125; }, list,
       "counted string of 125", true},
      {"a listing answered with a block's code", [](Script& s) { s.listReply = MSG_BLOCK; }, list,
       "with 21h, which the exchange does not allow", true},
      {"a probe answered with the drive list's end",
       [](Script& s) { s.probeReply = MSG_DRIVES_END; }, [](Client& c) { (void)c.probe("C:\\"); },
       "C:\\: the agent answered command 34h with 72h", true},
      {"a drive where the file's date is due", [](Script& s) { s.stampCode = MSG_DRIVE; }, get,
       "C:\\DIR\\FILE.TXT: the agent sent code 71h", true},
      {"month 13", [](Script& s) { s.stamp.month = 13; }, get, "no DOS file has", true},
      {"day 0", [](Script& s) { s.stamp.day = 0; }, get, "no DOS file has", true},
      {"hour 24", [](Script& s) { s.stamp.hour = 24; }, get, "no DOS file has", true},
      {"minute 60", [](Script& s) { s.stamp.minute = 60; }, get, "no DOS file has", true},
      {"second 60", [](Script& s) { s.stamp.second = 60; }, get, "no DOS file has", true},
      {"a block of more bytes than a block holds", [](Script& s) { s.blockCount = 200; }, get,
       "a block of 200 bytes", true},
      {"a send that never ends", [](Script& s) { s.endless = true; }, get,
       "C:\\DIR\\FILE.TXT: the DOS side sent more than 66536 bytes (listed with 1000", false},
      {"a send well past its listed size", [](Script& s) { s.fileBytes = 1000 + 65536 + 1; }, get,
       "sent more than 66536 bytes", false},
      {"a listing that never ends", [](Script& s) { s.entry = endlessEntries; }, list,
       "C:\\DIR: more than 65536 entries in one folder", true},
      {"a tree deeper than a DOS path goes", [](Script& s) { s.entry = endlessDepth; },
       [](Client& c) { c.walk("C:\\", [](const std::string&, const DirEntry&) { return true; }); },
       "nested more than 32 deep", true},
      {"30 drives", [](Script& s) { s.drives = 30; }, [](Client& c) { (void)c.drives(); },
       "more than 26 drives", true},
  };
  // Each case gets a fresh window and agent, reset once first; the resets counted during
  // expectUsable show whether the breach left the next command to start from a reset.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Played p;
    p.client.reset();
    c.hostile(p.agent.script);
    std::string error;
    try {
      c.call(p.client);
    } catch (const RefusedError& failure) {
      ADD_FAILURE() << "a send refused, not a breach: " << failure.what();
    } catch (const ClientError& failure) {
      error = failure.what();
    }
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    const int resetsBefore = p.agent.resets;
    expectUsable(p);
    EXPECT_EQ(p.agent.resets - resetsBefore, c.resets ? 1 : 0);
  }
}

TEST(HostileAgent, WithinTheBoundsTheCallsGoThrough) {
  // The limits are a real DOS's, not lower: 32 folders deep, 26 drives, a file grown by
  // up to the allowance, 65536 entries.
  Played p;
  p.client.reset();
  // "C:\A\A" is 2 deep, and has 2 backslashes.
  size_t deepest = 0;
  // Depth is the count of backslashes, "C:\" being 1; an "A" is offered only below kDeepestFolder,
  // so the walk should reach exactly that depth.
  p.agent.script.entry = [&](const std::string& folder, size_t index) -> std::optional<Listed> {
    const auto depth = static_cast<size_t>(std::count(folder.begin(), folder.end(), '\\'));
    deepest = std::max(deepest, depth);
    if (index == 0 && depth < kDeepestFolder) return Listed{"A", true, 0};
    return std::nullopt;
  };
  p.client.walk("C:\\", [](const std::string&, const DirEntry&) { return true; });
  EXPECT_EQ(deepest, kDeepestFolder);

  p.agent.script = Script{};
  p.agent.script.drives = 26;
  EXPECT_EQ(p.client.drives().size(), 26u);

  p.agent.script = Script{};
  // Exactly the allowance past the listed 1000, which must still complete.
  p.agent.script.fileBytes = 1000 + kGrowthAllowance;
  std::vector<uint8_t> bytes;
  MemorySink sink(bytes);
  EXPECT_TRUE(p.client.get("C:\\FILE.TXT", sink, {}, 1000).complete);
  EXPECT_EQ(bytes.size(), 1000 + kGrowthAllowance);

  p.agent.script = Script{};
  p.agent.script.entry = [](const std::string&, size_t index) -> std::optional<Listed> {
    // The "." and ".." entries count too, so stopping at index + 2 == kMostEntries gives a listing
    // of exactly kMostEntries.
    if (index + 2 < kMostEntries) return endlessEntries("", index);
    return std::nullopt;
  };
  EXPECT_EQ(p.client.list("C:\\").size(), kMostEntries);
}

TEST(HostileAgent, NamesThatCannotBeLocalNamesAreReportedAndLeftOut) {
  const std::vector<std::string> bad = {"A/B",
                                        "..\\..\\ETC",
                                        std::string("A\0B", 3),
                                        "NAME\x1B[2J",
                                        "TOOLONGNAME.TXT",
                                        "NAME.TEXT",
                                        "A.B.C",
                                        "*.*",
                                        "",
                                        ".HIDDEN",
                                        "NAME.",
                                        "WITH\tTAB",
                                        "COLON:A",
                                        "\x7F"};
  Played p;
  p.client.reset();
  std::vector<std::string> reported;
  p.client.setNameReport(
      [&](const std::string& path, const std::string&) { reported.push_back(path); });
  // Every bad name is listed before GOOD.TXT, so one listing shows each bad name left out and the
  // good one kept.
  p.agent.script.entry = [&](const std::string&, size_t index) -> std::optional<Listed> {
    if (index < bad.size()) return Listed{bad[index], false, 1};
    if (index == bad.size()) return Listed{"GOOD.TXT", false, 1};
    return std::nullopt;
  };
  std::vector<std::string> names;
  for (const DirEntry& entry : p.client.list("C:\\DIR")) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "GOOD.TXT"}));
  ASSERT_EQ(reported.size(), bad.size());
  EXPECT_EQ(reported[0], "C:\\DIR\\A/B");
  EXPECT_EQ(reported[2], "C:\\DIR\\A\\x00B");  // the name as a terminal may show it
  EXPECT_EQ(reported[3], "C:\\DIR\\NAME\\x1B[2J");

  // A walk leaves them out too, and so never descends into one.
  std::vector<std::string> visited;
  // Only GOOD.TXT may reach the callback, since every bad name is dropped before the walk sees it.
  p.client.walk("C:\\DIR", [&](const std::string&, const DirEntry& entry) {
    visited.push_back(entry.name);
    return false;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"GOOD.TXT"}));
}

TEST(HostileAgent, AGetPastTheLimitLeavesNoFileBehind) {
  TempDir dir;
  Played p;
  p.client.reset();
  p.agent.script.endless = true;
  {
    LocalFileSink sink((dir / "FILE.TXT").string());
    EXPECT_THROW((void)p.client.get("C:\\FILE.TXT", sink, {}, 10), ClientError);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace nuvexa::test
