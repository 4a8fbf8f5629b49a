// The host's client under an agent played from the fuzz input: whenever the host reads a
// code byte (it does so each time it waits), the played agent takes a turn first and writes
// whatever the input says into the agent's side of the window: codes, counted strings,
// entries, blocks, stamps, stray bytes anywhere in the mailbox, or an honest answer. Once
// the input is spent it answers honestly, so every run ends soon. The host lists the
// drives, lists and walks a drive and copies the files the listing gave into a folder of
// its own, as the tool does. What must hold, whatever the agent writes:
//   - every call returns, with a result or a ClientError (the deadlines are short here);
//   - nothing is created outside the destination folder, and only files with names a DOS
//     folder can hold directly inside it;
//   - a get that completes delivered exactly the blocks the host took from the window, and
//     no more than the listed size + kGrowthAllowance;
//   - the host's memory stays bounded (libFuzzer's -rss_limit_mb and -malloc_limit_mb).
// Input: one operation per turn (see PlayedAgent::turn).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/local_file.h"
#include "protocol/codes.h"

namespace fs = std::filesystem;
using namespace nuvexa;

namespace {

constexpr auto kDeadline = std::chrono::milliseconds(1);
// Sizes passed to get are at most this: a send bounded by it runs in well under a second.
constexpr uint64_t kLargestListed = uint64_t{1} << 20;
constexpr size_t kFilesCopied = 3;

// HOST_FUZZ_TRACE=1 tells how each call of a run ended (for making seeds).
void trace(const std::string& what) {
  static const bool on = std::getenv("HOST_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "host_fuzz: %s\n", what.c_str());
}

[[noreturn]] void violated(const std::string& what) {
  std::fprintf(stderr, "host_fuzz: %s\n", what.c_str());
  std::abort();
}

bool hostCommand(uint8_t code) {
  switch (code) {
    case HOST_CANCEL:
    case CMD_RESET:
    case CMD_RECEIVE_FILE:
    case HOST_BLOCK:
    case HOST_LAST_BLOCK:
    case HOST_FAILURE_SEEN:
    case CMD_SEND_FILE:
    case CMD_FIND_NEXT:
    case CMD_LIST_AGAIN:
    case CMD_PROBE_DIR:
    case CMD_LIST_DIR:
    case CMD_MAKE_DIR:
    case CMD_CHANGE_DIR:
    case CMD_REMOVE_DIR:
    case CMD_DELETE_FILE:
    case CMD_CURRENT_DIR:
    case CMD_PUSH_SEARCH:
    case CMD_POP_SEARCH:
    case HOST_FILE_STAMP:
    case HOST_FILE_ATTR:
    case CMD_LIST_DRIVES:
      return true;
    default:
      return false;
  }
}

bool blockCode(uint8_t code) {
  return code == MSG_BLOCK || code == MSG_LAST_BLOCK;
}

class PlayedAgent;

// The window in memory. A code read gives the agent its turn; a code write of the host's
// that frees a slot holding a block is the host taking that block, which is recorded.
class PlayedWindow final : public Window {
 public:
  static constexpr uint32_t kBytes = kMailboxSpan + 8;

  PlayedAgent* agent = nullptr;
  // The bytes of the blocks the host took since it last asked for a file.
  std::vector<uint8_t> taken;

  uint32_t size() const override { return kBytes; }
  uint8_t readByte(uint16_t offset) override { return offset < kBytes ? bytes_[offset] : 0; }
  void writeByte(uint16_t offset, uint8_t value) override {
    if (offset < kBytes) bytes_[offset] = value;
  }
  uint8_t readCode(uint16_t offset) override;
  void writeCode(uint16_t offset, uint8_t value) override {
    if (offset < kRingSize && !inTurn_) {
      if (value == CMD_SEND_FILE) taken.clear();
      if (value == SLOT_FREE && blockCode(bytes_[offset])) {
        const uint16_t data = dataOffset(0, offset);
        const uint8_t count = std::min<uint8_t>(bytes_[data], kBlockSize);
        taken.insert(taken.end(), &bytes_[data + 1], &bytes_[data + 1 + count]);
      }
    }
    writeByte(offset, value);
  }
  // The host's waits never sleep here: each look is a turn of the agent, and a wait the
  // input leaves unanswered spins to its (short) deadline.
  bool sleepOn(uint16_t, uint32_t) override { return true; }
  void readBytes(uint16_t offset, uint8_t* out, uint16_t count) override {
    if (uint32_t{offset} + count > kBytes) violated("the host read past the window");
    std::copy_n(&bytes_[offset], count, out);
  }
  void writeBytes(uint16_t offset, const uint8_t* in, uint16_t count) override {
    if (uint32_t{offset} + count > kBytes) violated("the host wrote past the window");
    std::copy_n(in, count, &bytes_[offset]);
  }

 private:
  std::array<uint8_t, kBytes> bytes_{};
  bool inTurn_ = false;
};

class PlayedAgent {
 public:
  PlayedAgent(PlayedWindow& window, const uint8_t* data, size_t size)
      : window_(window), ring_(window, 0), input_(data), left_(size) {}

  // One turn, while the host reads the code byte at `offset`.
  void turn(uint16_t offset) {
    // A wait for a reset looks at the marks, not at a slot.
    resetAwaited_ = offset >= kRingSize;
    watched_ = resetAwaited_ ? 0 : offset;
    const uint8_t code = ring_.code(watched_);
    if (hostCommand(code)) {
      lastCommand_ = code;
      step_ = 0;
    }
    if (generousTurns_ > 0) {
      // An endless listing lasts only as long as these turns: one is the costliest input.
      if (--generousTurns_ == 0) flags_ &= ~kEndlessListing;
      return honest();
    }
    if (left_ == 0) return honest();
    switch (take() % 9) {
      case 0:  // nothing this turn
        return;
      case 1:
        return honest();
      case 2:
        ring_.setCode(watched_, take());
        return;
      case 3: {
        const auto at = static_cast<uint16_t>(take() % kDataSize);
        const uint8_t length = take();
        for (uint16_t i = 0; i <= length && at + i < kDataSize; ++i) {
          ring_.setData(watched_, static_cast<uint16_t>(at + i), i == 0 ? length : take());
        }
        return;
      }
      case 4: {
        ring_.setData(watched_, 0, take() & 1 ? ENTRY_DIRECTORY : ENTRY_FILE);
        const uint8_t length = take() % 16;
        ring_.setData(watched_, 1, length);
        for (uint16_t i = 0; i < length + 4u; ++i) {
          ring_.setData(watched_, static_cast<uint16_t>(2 + i), take());
        }
        ring_.setCode(watched_, take() & 1 ? REPLY_OK : REPLY_FAIL);
        return;
      }
      case 5: {
        const uint8_t count = take();
        ring_.setData(watched_, 0, count);
        const uint8_t filled = take();
        for (uint16_t i = 0; i < kBlockSize; ++i) {
          ring_.setData(watched_, static_cast<uint16_t>(1 + i),
                        i < filled ? take() : static_cast<uint8_t>(i * 7 + count));
        }
        ring_.setCode(watched_, take() & 1 ? MSG_LAST_BLOCK : MSG_BLOCK);
        return;
      }
      case 6:
        for (uint16_t i = 0; i < kFileStampSize; ++i) ring_.setData(watched_, i, take());
        ring_.setCode(watched_, MSG_FILE_STAMP);
        return;
      case 7: {
        const uint8_t low = take();
        const auto at = static_cast<uint16_t>((low | take() << 8) % kMailboxSpan);
        window_.writeByte(at, take());
        return;
      }
      default:
        // Honest answers for a while, each of the kinds an endless one as the flags say (all
        // but the listing for good).
        flags_ = take();
        // Up to 65535 turns; with the top flag 8 times as many, which a listing needs to
        // pass 65,536 entries.
        const uint8_t low = take();
        generousTurns_ = uint32_t{low} | uint32_t{take()} << 8;
        if (flags_ & kLong) generousTurns_ *= 8;
        return;
    }
  }

 private:
  enum Flag : uint8_t {
    kEndlessListing = 1,
    kDeepTree = 2,
    kEndlessSend = 4,
    kManyDrives = 8,
    kLong = 0x80,
  };

  uint8_t take() {
    if (left_ == 0) return 0;
    --left_;
    return *input_++;
  }

  void reply(uint8_t code) {
    ring_.setCode(watched_, code);
    step_ = 0;
  }

  // What an agent would answer here, as far as the code in the slot tells.
  void honest() {
    if (resetAwaited_) {
      for (uint16_t slot = 0; slot < kRingSize; ++slot) {
        if (ring_.code(slot) == CMD_RESET) return reset();
      }
    }
    const uint8_t code = ring_.code(watched_);
    switch (code) {
      case CMD_LIST_DIR:
        listed_ = 0;
        [[fallthrough]];
      case CMD_FIND_NEXT: {
        ++listed_;
        const bool deep = (flags_ & kDeepTree) && code == CMD_LIST_DIR;
        if (!deep && !(flags_ & kEndlessListing)) return reply(REPLY_FAIL);
        const std::string name = deep ? "A" : "F" + std::to_string(listed_ % 10000000);
        ring_.setData(watched_, 0, deep ? ENTRY_DIRECTORY : ENTRY_FILE);
        (void)ring_.writeCounted(watched_, 1, name);
        for (uint16_t i = 0; i < 4; ++i) {
          ring_.setData(watched_, static_cast<uint16_t>(2 + name.size() + i), i == 0 ? 100 : 0);
        }
        return reply(REPLY_OK);
      }
      case CMD_PROBE_DIR:
      case CMD_MAKE_DIR:
      case CMD_CHANGE_DIR:
      case CMD_REMOVE_DIR:
      case CMD_DELETE_FILE:
      case CMD_CURRENT_DIR:
        ring_.setData(watched_, 0, 0);
        ring_.setData(watched_, 1, 0);
        return reply(REPLY_FAIL);
      case SLOT_FREE:
        return message();
      default:
        if (hostCommand(code)) ring_.setCode(watched_, SLOT_FREE);
        return;
    }
  }

  // The next message of a send or a drive list, into a free slot the host waits on.
  void message() {
    if (lastCommand_ == CMD_LIST_DRIVES) {
      if ((flags_ & kManyDrives) || step_ < 2) {
        (void)ring_.writeCounted(watched_, 0,
                                 std::string{static_cast<char>('C' + step_ % 24), ':', '\\'});
        ring_.setCode(watched_, MSG_DRIVE);
      } else {
        ring_.setCode(watched_, MSG_DRIVES_END);
      }
      ++step_;
      return;
    }
    if (lastCommand_ != CMD_SEND_FILE) return;
    if (step_ == 0) {
      const uint16_t stamp[6] = {1999, 12, 31, 23, 59, 58};
      for (uint16_t i = 0; i < 6; ++i) {
        ring_.setData(watched_, static_cast<uint16_t>(2 * i), static_cast<uint8_t>(stamp[i]));
        ring_.setData(watched_, static_cast<uint16_t>(2 * i + 1),
                      static_cast<uint8_t>(stamp[i] >> 8));
      }
      ring_.setCode(watched_, MSG_FILE_STAMP);
    } else if ((flags_ & kEndlessSend) || step_ == 1) {
      const bool last = !(flags_ & kEndlessSend);
      ring_.setData(watched_, 0, last ? 5 : kBlockSize);
      for (uint16_t i = 0; i < kBlockSize; ++i) {
        ring_.setData(watched_, static_cast<uint16_t>(1 + i), static_cast<uint8_t>(step_ + i));
      }
      ring_.setCode(watched_, last ? MSG_LAST_BLOCK : MSG_BLOCK);
    } else {
      ring_.setData(watched_, 0, 0x20);
      ring_.setCode(watched_, MSG_FILE_ATTR);
    }
    ++step_;
  }

  void reset() {
    for (uint16_t slot = 0; slot < kRingSize; ++slot) ring_.setCode(slot, SLOT_FREE);
    ring_.setData(0, 0, 0);
    window_.writeByte(kSlotIndex, 0);
    lastCommand_ = CMD_RESET;
  }

  PlayedWindow& window_;
  HostRing ring_;  // the agent's view: only its accessors are used
  const uint8_t* input_;
  size_t left_;
  uint16_t watched_ = 0;
  bool resetAwaited_ = false;
  uint8_t lastCommand_ = 0;
  uint32_t step_ = 0;
  uint32_t listed_ = 0;
  uint8_t flags_ = 0;
  uint32_t generousTurns_ = 0;
};

uint8_t PlayedWindow::readCode(uint16_t offset) {
  if (agent && !inTurn_) {
    inTurn_ = true;
    agent->turn(offset);
    inTurn_ = false;
  }
  return readByte(offset);
}

// The destination's parent: whatever the host creates must land in its one folder.
const fs::path& sandbox() {
  static const fs::path path = [] {
    char name[] = "/tmp/host_fuzz.XXXXXX";
    if (mkdtemp(name) == nullptr) violated("no temporary folder");
    return fs::path(name);
  }();
  return path;
}

void checkSandbox(const fs::path& destination) {
  for (const auto& item : fs::recursive_directory_iterator(sandbox())) {
    const fs::path& path = item.path();
    if (path == destination) continue;
    if (path.parent_path() != destination)
      violated("created outside the destination: " + path.string());
    if (!item.is_regular_file()) violated("not a plain file: " + path.string());
    if (!dosEntryName(path.filename().string()))
      violated("a name no DOS folder holds: " + path.string());
  }
}

std::vector<uint8_t> contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlayedWindow window;
  PlayedAgent agent(window, data, size);
  window.agent = &agent;
  HostRing ring(window, 0);
  Client client(ring, kDeadline);
  size_t reported = 0;
  client.setNameReport([&](const std::string&, const std::string&) { ++reported; });

  const fs::path destination = sandbox() / "into";
  fs::remove_all(destination);
  fs::create_directory(destination);

  try {
    client.reset();
  } catch (const ClientError& failure) {
    trace(failure.what());
  }
  try {
    if (client.drives().size() > kMostDrives) violated("more drives than DOS has");
  } catch (const ClientError& failure) {
    trace(failure.what());
  }
  std::vector<DirEntry> files;
  try {
    const std::vector<DirEntry> entries = client.list("C:\\");
    trace("listed " + std::to_string(entries.size()));
    if (entries.size() > kMostEntries) violated("a listing longer than a DOS folder");
    for (const DirEntry& entry : entries) {
      if (!entry.directory && entry.name != "." && entry.name != ".." &&
          files.size() < kFilesCopied) {
        files.push_back(entry);
      }
    }
  } catch (const ClientError& failure) {
    trace(failure.what());
  }
  try {
    client.walk("C:\\", [&](const std::string& folder, const DirEntry& entry) {
      if (std::count(folder.begin(), folder.end(), '\\') >
          static_cast<std::ptrdiff_t>(kDeepestFolder)) {
        violated("a walk deeper than a DOS path");
      }
      return entry.directory;
    });
  } catch (const ClientError& failure) {
    trace(failure.what());
  }
  for (const DirEntry& file : files) {
    const uint64_t listed = std::min<uint64_t>(file.size, kLargestListed);
    const fs::path to = destination / file.name;
    try {
      LocalFileSink sink(to.string());
      const Received got = client.get(joinDosPath("C:\\", file.name), sink, {}, listed);
      trace("get " + file.name + ": " + std::to_string(got.bytes) + " bytes" +
            (got.complete ? "" : ", not complete"));
      if (!got.complete) continue;
      if (got.bytes > listed + kGrowthAllowance) violated("a get past its listed size");
      if (!sink.commit(got.stamp, got.attributes)) continue;
      if (contentOf(to) != window.taken) violated("a get delivered bytes the host did not take");
    } catch (const ClientError& failure) {
      // The sink's temporary file is gone with it; checkSandbox sees to the rest.
      trace(failure.what());
    }
  }
  checkSandbox(destination);
  (void)reported;
  return 0;
}
