// The agent under a host that writes whatever the fuzz input says, whenever the agent
// polls: code bytes, data areas, strings, blocks, stamps, resets and quits at any step of
// any exchange. What must hold, whatever the host does:
//   - the agent writes only the ring's code bytes, the data area of the slot in hand,
//     PassFlag and SlotIndex;
//   - it ends only as it may (0, 203 when saved searches exhaust memory, 255 when the run's
//     budget of idle turns is spent);
//   - nothing outside the drives' folders is created, changed or removed;
//   - after an orderly end no file is left open.
// Input format, one operation per idle turn of the agent (see Host::act).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "host/host_ring.h"
#include "native/native_platform.h"
#include "protocol/codes.h"
#include "shm/memory_window.h"
#include "vdos/virtual_dos.h"

namespace fs = std::filesystem;
using namespace nuvexa;

namespace {

constexpr uint32_t kWindowSize = 4096;
constexpr uint64_t kTurnBudget = 20000;

[[noreturn]] void violated(const char* what, uint32_t offset) {
  std::fprintf(stderr, "agent_fuzz: %s (offset %u)\n", what, offset);
  std::abort();
}

// The window as the agent sees it, checking where each of its writes lands.
class CheckedWindow final : public Window {
 public:
  explicit CheckedWindow(std::vector<uint8_t>& bytes)
      : inner_(bytes.data(), static_cast<uint32_t>(bytes.size())) {}

  uint32_t size() const override { return inner_.size(); }
  uint8_t readByte(uint16_t offset) override { return inner_.readByte(offset); }
  uint8_t readCode(uint16_t offset) override {
    if (offset < kRingSize) cursor_ = offset;
    return inner_.readCode(offset);
  }
  void writeByte(uint16_t offset, uint8_t value) override {
    checkData(offset, 1);
    inner_.writeByte(offset, value);
  }
  void writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) override {
    checkData(offset, count);
    inner_.writeBytes(offset, bytes, count);
  }
  void readBytes(uint16_t offset, uint8_t* out, uint16_t count) override {
    if (static_cast<uint32_t>(offset) + count > size()) violated("read past the window", offset);
    inner_.readBytes(offset, out, count);
  }
  void writeCode(uint16_t offset, uint8_t value) override {
    // Code bytes, data[0] of slot 0 (the ring clear), PassFlag and SlotIndex.
    const bool allowed = offset <= kRingSize || offset == kPassFlag || offset == kSlotIndex;
    if (!allowed) violated("code write outside the ring", offset);
    if (offset < kRingSize) cursor_ = offset;
    if (offset == kSlotIndex) {
      if (value >= kRingSize) violated("SlotIndex out of the ring", value);
      cursor_ = value;
    }
    inner_.writeCode(offset, value);
  }

  uint16_t cursor() const { return cursor_; }

 private:
  // The mailbox is at anchor 0 here: the slot in hand is the one whose code byte the agent
  // last read or wrote.
  void checkData(uint16_t offset, uint32_t count) {
    const uint32_t start = kRingSize + static_cast<uint32_t>(cursor_) * kDataSize;
    if (offset < start || static_cast<uint32_t>(offset) + count > start + kDataSize) {
      violated("data write outside the slot in hand", offset);
    }
  }

  MemoryWindow inner_;
  uint16_t cursor_ = 0;
};

const char* const kStrings[] = {
    "C:\\",
    "C:\\SUB",
    "C:\\SUB\\DEEP",
    "C:\\A.TXT",
    "C:\\SUB\\B.TXT",
    "D:\\",
    "D:\\NEW.TXT",
    "C:\\NEW",
    "..",
    "C:\\..\\..\\..",
    "C:\\ESCAPE",
    "C:\\ESCAPE\\SECRET.TXT",
    "C:\\OUT.TXT",
    "NUL",
    "CON",
    "C:\\SUB\\*.*",
    "C:\\LONGFI~1.TEX",
    "C:\\RO.TXT",
    "E:\\",
    "",
    "C:\\SUB\\..\\A.TXT",
    "c:/sub/b.txt",
    "D:",
    "C:\\NEW\\X.BIN",
    "\\",
};
constexpr size_t kStringCount = sizeof(kStrings) / sizeof(kStrings[0]);

const uint8_t kCodes[] = {SLOT_FREE,        HOST_CANCEL,     CMD_RESET,       CMD_QUIT,
                          CMD_RECEIVE_FILE, HOST_BLOCK,      HOST_LAST_BLOCK, HOST_FAILURE_SEEN,
                          CMD_SEND_FILE,    CMD_FIND_NEXT,   CMD_LIST_AGAIN,  CMD_PROBE_DIR,
                          CMD_LIST_DIR,     CMD_MAKE_DIR,    CMD_CHANGE_DIR,  CMD_REMOVE_DIR,
                          CMD_DELETE_FILE,  CMD_CURRENT_DIR, CMD_PUSH_SEARCH, CMD_POP_SEARCH,
                          HOST_FILE_STAMP,  HOST_FILE_ATTR,  CMD_LIST_DRIVES};
constexpr size_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);

// The host, played from the input. Each idle turn of the agent runs one operation:
//   op % 8 == 0  wait op / 8 turns
//            1  code byte: slot, code
//            2  data bytes: slot, offset, count, bytes
//            3  counted string from the table: slot, index
//            4  reset in the slot in hand
//            5  quit in the slot in hand
//            6  block: slot, count (its bytes a fixed pattern)
//            7  stamp: slot, twelve bytes
// A slot byte below 24 is that slot; any other is the slot in hand plus (byte % 4).
// Codes below 40h index the table of protocol codes; others are written as they are.
// Before the first operation the host resets the ring, as a host starts; when the input is
// spent it says quit, in the slot in hand, on every turn.
class Host final : public Idle {
 public:
  Host(const uint8_t* data, size_t size, CheckedWindow& agentView, std::vector<uint8_t>& bytes)
      : data_(data),
        size_(size),
        agentView_(agentView),
        window_(bytes.data(), static_cast<uint32_t>(bytes.size())),
        ring_(window_, 0) {}

  void idle() override {
    ++turns_;
    if (!started_) {
      // A host's first move: a reset clears the signature's characters out of slots 1 .. 13.
      ring_.setCode(0, CMD_RESET);
      started_ = true;
      return;
    }
    if (waiting_ > 0) {
      --waiting_;
      return;
    }
    if (at_ >= size_) {
      ring_.setCode(agentView_.cursor(), CMD_QUIT);
      return;
    }
    act();
  }
  bool breakRequested() override { return turns_ > kTurnBudget; }

 private:
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t slot() {
    const uint8_t s = next();
    if (s < kRingSize) return s;
    return static_cast<uint16_t>((agentView_.cursor() + s % 4) % kRingSize);
  }

  void act() {
    const uint8_t op = next();
    switch (op % 8) {
      case 0:
        waiting_ = op / 8;
        break;
      case 1: {
        const uint16_t s = slot();
        const uint8_t code = next();
        ring_.setCode(s, code < 0x40 ? kCodes[code % kCodeCount] : code);
        break;
      }
      case 2: {
        const uint16_t s = slot();
        const uint16_t offset = next() % kDataSize;
        uint16_t count = next() % 32;
        if (offset + count > kDataSize) count = static_cast<uint16_t>(kDataSize - offset);
        for (uint16_t i = 0; i < count; ++i) {
          ring_.setData(s, static_cast<uint16_t>(offset + i), next());
        }
        break;
      }
      case 3: {
        const uint16_t s = slot();
        (void)ring_.writeCounted(s, 0, kStrings[next() % kStringCount]);  // all of them fit
        break;
      }
      case 4:
        ring_.setCode(agentView_.cursor(), CMD_RESET);
        break;
      case 5:
        ring_.setCode(agentView_.cursor(), CMD_QUIT);
        break;
      case 6: {
        const uint16_t s = slot();
        const uint8_t count = next();
        ring_.setData(s, 0, count);
        for (uint16_t i = 1; i < kDataSize; ++i) {
          ring_.setData(s, i, static_cast<uint8_t>(i * 7 + count));
        }
        break;
      }
      default: {
        const uint16_t s = slot();
        for (uint16_t i = 0; i < 12; ++i) ring_.setData(s, i, next());
        break;
      }
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint64_t turns_ = 0;
  uint32_t waiting_ = 0;
  bool started_ = false;
  CheckedWindow& agentView_;
  MemoryWindow window_;
  HostRing ring_;
};

class NullConsole final : public Console {
 public:
  void writeLine(const char*) override {}
};

void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// What lies outside the drives, to compare after every run.
struct Outside {
  std::string content;
  struct stat info {};
};

struct World {
  fs::path root;
  fs::path run;
  fs::path outside;
  Outside secret;
};

World& world() {
  static World w = [] {
    World made;
    char pattern[] = "/tmp/nuvexa-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) violated("cannot make a temporary folder", 0);
    made.root = pattern;
    made.run = made.root / "run";
    made.outside = made.root / "outside";
    fs::create_directories(made.outside);
    write(made.outside / "SECRET.TXT", "outside the drives");
    made.secret.content = "outside the drives";
    stat((made.outside / "SECRET.TXT").c_str(), &made.secret.info);
    std::atexit([] { fs::remove_all(world().root); });
    return made;
  }();
  return w;
}

void layOutDrives(const World& w) {
  std::error_code ignored;
  fs::permissions(w.run / "c" / "RO.TXT", fs::perms::owner_all, ignored);
  fs::remove_all(w.run, ignored);
  fs::create_directories(w.run / "c" / "SUB" / "DEEP");
  fs::create_directories(w.run / "d");
  write(w.run / "c" / "A.TXT", std::string(300, 'a'));
  write(w.run / "c" / "SUB" / "B.TXT", "bee");
  write(w.run / "c" / "longfilename.text", "long");
  write(w.run / "c" / "RO.TXT", "read only");
  fs::permissions(w.run / "c" / "RO.TXT", fs::perms::owner_read);
  fs::create_directory_symlink(w.outside, w.run / "c" / "ESCAPE");
  fs::create_symlink(w.outside / "SECRET.TXT", w.run / "c" / "OUT.TXT");
}

void checkOutside(const World& w) {
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(w.root)) {
    (void)entry;
    ++entries;
  }
  if (entries != 2) violated("something was made beside the drives", 0);
  for (const auto& entry : fs::directory_iterator(w.outside)) {
    if (entry.path().filename() != "SECRET.TXT") violated("a file appeared outside", 0);
  }
  std::ifstream in(w.outside / "SECRET.TXT", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct stat now {};
  if (stat((w.outside / "SECRET.TXT").c_str(), &now) != 0 || content != w.secret.content ||
      now.st_mode != w.secret.info.st_mode || now.st_mtim.tv_sec != w.secret.info.st_mtim.tv_sec ||
      now.st_mtim.tv_nsec != w.secret.info.st_mtim.tv_nsec) {
    violated("the file outside the drives changed", 0);
  }
}

size_t freeHandles(VirtualDos& dos) {
  std::vector<uint16_t> held;
  uint16_t handle = 0;
  while (held.size() < 40 && dos.openFile("NUL", kOpenRead, handle) == kDosOk) {
    held.push_back(handle);
  }
  for (const uint16_t h : held) (void)dos.closeFile(h);
  return held.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  layOutDrives(w);
  std::vector<uint8_t> bytes(kWindowSize, 0);
  CheckedWindow agentView(bytes);
  MemoryWindow hostView(bytes.data(), kWindowSize);
  placeSignature(hostView, 0);
  {
    VirtualDos dos({{'C', (w.run / "c").string(), 0}, {'D', (w.run / "d").string(), 2048}});
    NullConsole console;
    BoundedHeap heap(2048);  // small, so that exhausting it is within a fuzz input's reach
    Host host(data, size, agentView, bytes);
    FixedWindowService service(agentView);
    Agent agent({service, dos, console, heap, host});
    const int exit = agent.run();
    if (exit != 0 && exit != 203 && exit != 255)
      violated("an exit code the agent may not end with", 0);
    if (exit == 0 && freeHandles(dos) != VirtualDos::kHandleCount - VirtualDos::kStandardHandles) {
      violated("a file left open after an orderly end", 0);
    }
  }
  checkOutside(w);
  return 0;
}
