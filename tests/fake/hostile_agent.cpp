// hostile_agent: a DOS side that lies, for tests only. It serves a window file the way the
// agent does (the mailbox at the signature nuvexa start places at offset 0), with a made-up
// drive C: whose folder C:\TOP breaks the protocol's promises as the scenario names: names
// no DOS folder holds, sends longer than their listing said, listings and trees without an
// end, too many drives, stamps and attributes with every bit set. The host tools are run
// against it to show that, whatever the DOS side says, they write nothing outside their
// destination, end, and keep their memory bounded.
//
// Every endless scenario is cut off here as well (kMaxSend bytes, kMaxEntries entries,
// kMaxDrives drives, kMaxRun of running in all), so a host that does not stop can neither
// fill the disk nor run for ever.
//
//   hostile_agent WINDOW SCENARIO
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/codes.h"
#include "shm/window_file.h"

namespace {

using namespace nuvexa;
using namespace std::chrono_literals;

constexpr uint64_t kMaxSend = uint64_t{16} << 20;
constexpr uint32_t kMaxEntries = 100'000;
constexpr uint32_t kMaxDrives = 1'000;
constexpr auto kMaxRun = 120s;
constexpr uint16_t kAnchor = 0;
constexpr uint32_t kFreeBytes = 1'000'000;

enum class Kind {
  names,        // C:\TOP holds the scenario's entries beside GOOD.TXT
  endlessSend,  // BIG.BIN, listed at 100 bytes, is sent without end
  endlessList,  // C:\TOP lists files without end
  endlessTree,  // every folder holds a folder D
  manyDrives,   // the drive list goes on past Z:
  allBits,      // ALLBITS.TXT comes with every bit of its stamp and attributes set
};

struct Entry {
  uint8_t type = ENTRY_FILE;
  std::string name;           // any bytes at all
  std::string content;        // what a send of it gives
  uint8_t claimedLength = 0;  // not 0: the length byte says this, whatever the name holds
};

struct Scenario {
  const char* name;
  Kind kind;
  std::vector<Entry> top;  // after ".", ".." and GOOD.TXT
};

Entry file(std::string name, std::string content) {
  return {ENTRY_FILE, std::move(name), std::move(content), 0};
}
Entry folder(std::string name) {
  return {ENTRY_DIRECTORY, std::move(name), "", 0};
}

const std::vector<Scenario>& scenarios() {
  using namespace std::string_literals;
  static const std::vector<Scenario> all = {
      {"dotdot", Kind::names, {file("..", "dotdot"), file(".", "dot"), folder("..")}},
      {"slash",
       Kind::names,
       {file("A/B", "slash"), file("../UP.TXT", "up"), folder("../../UPDIR"),
        file("../../SENTINEL/SECRET.TXT", "overwritten")}},
      {"backslash",
       Kind::names,
       {file("A\\B", "backslash"), file("..\\UP.TXT", "up"), folder("..\\..\\UPDIR"),
        file("..\\..\\SENTINEL\\SECRET.TXT", "overwritten")}},
      {"nul",
       Kind::names,
       {file("A\0B"s, "nul"), file("..\0.TXT"s, "nul"), folder("\0"s),
        file("../../SENTINEL/SECRET.TXT\0.TXT"s, "overwritten")}},
      {"control",
       Kind::names,
       {file("A\x01"
             "B.TXT",
             "control"),
        file("\x1b[2J", "escape"), folder("TAB\tDIR")}},
      {"long", Kind::names, {{ENTRY_FILE, std::string(128, 'L'), "long", 255}}},
      {"twice",
       Kind::names,
       {file("SAME.TXT", "first"), file("SAME.TXT", "second"), folder("SAMEDIR"),
        folder("SAMEDIR")}},
      // A long-names file whose long names climb, spelled plainly and in %XX.
      {"long-names",
       Kind::names,
       {file("NUVEXA.LFN",
             "EVIL.TXT ..\r\nUP.TXT %2E%2E\r\nESC.TXT ..%2F..%2FSENTINEL%2FSECRET.TXT\r\n"
             "SUB ../../UPDIR\r\nNUL.TXT ..%00\r\nBACK.TXT ..\\..\\UP.TXT\r\n"),
        file("EVIL.TXT", "overwritten"), file("UP.TXT", "overwritten"),
        file("ESC.TXT", "overwritten"), file("NUL.TXT", "overwritten"),
        file("BACK.TXT", "backslash"), folder("SUB")}},
      {"endless-send", Kind::endlessSend, {}},
      {"endless-list", Kind::endlessList, {}},
      {"endless-tree", Kind::endlessTree, {}},
      {"drives", Kind::manyDrives, {}},
      {"all-bits", Kind::allBits, {}},
  };
  return all;
}

std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string upper(std::string text) {
  text = upperCase(std::move(text));
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// A DOS path as the agent expands it: drive, ":\", the folders, no trailing "\" but for a
// root; "." and ".." resolved, never above the root.
std::string expand(const std::string& typed) {
  std::string path = upper(typed);
  if (path.size() < 2 || path[1] != ':') path = "C:\\" + path;
  std::vector<std::string> names;
  size_t at = 2;
  while (at < path.size()) {
    const size_t cut = std::min(path.find('\\', at), path.size());
    const std::string name = path.substr(at, cut - at);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = cut + 1;
  }
  std::string expanded = path.substr(0, 2) + "\\";
  for (size_t i = 0; i < names.size(); ++i) expanded += (i ? "\\" : "") + names[i];
  return expanded;
}

class HostileAgent {
 public:
  HostileAgent(MemoryWindow& window, const Scenario& scenario)
      : window_(window), scenario_(scenario), end_(std::chrono::steady_clock::now() + kMaxRun) {}

  [[noreturn]] void serve() {
    // Opened: the signature's length byte goes, which is how a host knows the agent is up.
    window_.writeCode(kAnchor + kPassFlag, 0);
    window_.writeCode(kAnchor, SLOT_FREE);
    for (;;) {
      try {
        const uint8_t code = awaitCode(cursor_, [](uint8_t c) { return c != SLOT_FREE; });
        command(code);
      } catch (const Reset&) {
        clearRing();
      }
    }
  }

 private:
  struct Reset {};
  struct Search {
    std::string folder;
    uint32_t next = 0;
  };

  uint16_t code(uint16_t slot) { return window_.readCode(codeOffset(kAnchor, slot)); }
  void setCode(uint16_t slot, uint8_t value) {
    window_.writeCode(codeOffset(kAnchor, slot), value);
    window_.wakeSleepers(kAnchor + kSlotIndex);
  }
  uint16_t data(uint16_t slot) const { return dataOffset(kAnchor, slot); }
  void moveOn() {
    cursor_ = static_cast<uint16_t>((cursor_ + 1) % kRingSize);
    window_.writeCode(kAnchor + kSlotIndex, static_cast<uint8_t>(cursor_));
    window_.wakeSleepers(kAnchor + kSlotIndex);
  }

  // Waits until the slot's code byte satisfies `done`; a reset or a quit in that slot is
  // obeyed wherever the wait is, as the agent obeys them.
  template <typename Done>
  uint8_t awaitCode(uint16_t slot, Done done) {
    for (uint32_t turn = 0;; ++turn) {
      const uint8_t seen = static_cast<uint8_t>(code(slot));
      if (seen == CMD_RESET) throw Reset{};
      if (seen == CMD_QUIT) {
        setCode(slot, SLOT_FREE);
        std::_Exit(0);
      }
      if (done(seen)) return seen;
      if (turn < 2000) {
        spinHint();
      } else if (!window_.sleepOn(kAnchor + kSlotIndex, 200'000)) {
        usleep(100);
      }
      if ((turn & 1023) == 0 && std::chrono::steady_clock::now() > end_) {
        std::fprintf(stderr, "hostile_agent: ran out of time\n");
        std::_Exit(4);
      }
    }
  }
  void awaitFree(uint16_t slot) {
    awaitCode(slot, [](uint8_t c) { return c == SLOT_FREE; });
  }

  void clearRing() {
    for (uint16_t slot = 0; slot < kRingSize; ++slot)
      window_.writeCode(codeOffset(kAnchor, slot), 0);
    window_.writeCode(data(0), 0);
    cursor_ = 0;
    window_.writeCode(kAnchor + kSlotIndex, 0);
    window_.wakeSleepers(kAnchor + kSlotIndex);
    searches_.clear();
  }

  std::string requestPath() {
    const uint16_t at = data(cursor_);
    const uint8_t length = window_.readByte(at);
    std::string text(length, '\0');
    window_.readBytes(static_cast<uint16_t>(at + 1), reinterpret_cast<uint8_t*>(text.data()),
                      length);
    return text;
  }

  void reply(uint8_t value) {
    setCode(cursor_, value);
    moveOn();
  }

  void command(uint8_t code) {
    switch (code) {
      case CMD_LIST_DIR:
        search_ = {expand(requestPath()), 0};
        listReply();
        return;
      case CMD_LIST_AGAIN:
        search_.next = 0;
        listReply();
        return;
      case CMD_FIND_NEXT:
        listReply();
        return;
      case CMD_PUSH_SEARCH:
        searches_.push_back(search_);
        reply(SLOT_FREE);
        return;
      case CMD_POP_SEARCH:
        if (!searches_.empty()) {
          search_ = searches_.back();
          searches_.pop_back();
        }
        reply(SLOT_FREE);
        return;
      case CMD_PROBE_DIR:
        probe();
        return;
      case CMD_CURRENT_DIR:
        writeCounted(data(cursor_), "C:\\");
        reply(REPLY_OK);
        return;
      case CMD_SEND_FILE:
        send(upperCase(requestPath()));
        return;
      case CMD_LIST_DRIVES:
        drives();
        return;
      case CMD_MAKE_DIR:
      case CMD_CHANGE_DIR:
      case CMD_REMOVE_DIR:
      case CMD_DELETE_FILE:
        reply(REPLY_FAIL);  // the made-up drive is read-only
        return;
      default:
        // A code the agent does not know (a receive among them: the made-up drive takes
        // nothing) leaves it where it is, until the host writes something else there.
        awaitCode(cursor_, [code](uint8_t c) { return c != code; });
        return;
    }
  }

  void writeCounted(uint16_t at, const std::string& text) {
    window_.writeByte(at, static_cast<uint8_t>(text.size()));
    window_.writeBytes(static_cast<uint16_t>(at + 1), reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<uint16_t>(text.size()));
  }

  // Whether a folder of the made-up drive is there.
  bool isFolder(const std::string& path) const {
    if (path == "C:\\" || path == "C:\\TOP") return true;
    if (scenario_.kind == Kind::endlessTree) {
      if (path.rfind("C:\\TOP\\", 0) != 0) return false;
      for (size_t i = 6; i < path.size(); i += 2) {
        if (path.compare(i, 2, "\\D") != 0) return false;
      }
      return (path.size() - 6) % 2 == 0;
    }
    for (const Entry& entry : scenario_.top) {
      if (entry.type == ENTRY_DIRECTORY && path == "C:\\TOP\\" + entry.name) return true;
    }
    return false;
  }

  // Entry `index` of a folder, false past its end.
  bool entryAt(const std::string& folder, uint32_t index, Entry& out) const {
    if (!isFolder(folder)) return false;
    if (folder == "C:\\") {
      if (index > 0) return false;
      out = ::folder("TOP");
      return true;
    }
    if (index == 0 || index == 1) {
      out = ::folder(index == 0 ? "." : "..");
      return true;
    }
    index -= 2;
    switch (scenario_.kind) {
      case Kind::endlessTree:
        if (index == 0) out = ::folder("D");
        if (index == 1) out = file("F.TXT", "f");
        return index < 2;
      case Kind::endlessList: {
        if (index >= kMaxEntries) return false;
        char name[16];
        std::snprintf(name, sizeof name, "F%07u.TXT", index);
        out = file(name, "");
        return true;
      }
      default:
        break;
    }
    if (folder != "C:\\TOP") {
      if (index > 0) return false;
      out = file("INNER.TXT", "inner");
      return true;
    }
    if (index == 0) {
      out = file("GOOD.TXT", "good");
      return true;
    }
    index -= 1;
    if (scenario_.kind == Kind::endlessSend) {
      if (index > 0) return false;
      out = file("BIG.BIN", std::string(100, 'B'));
      return true;
    }
    if (scenario_.kind == Kind::allBits) {
      if (index > 0) return false;
      out = file("ALLBITS.TXT", "bits!");
      return true;
    }
    if (index >= scenario_.top.size()) return false;
    out = scenario_.top[index];
    return true;
  }

  void listReply() {
    Entry entry;
    if (!entryAt(search_.folder, search_.next, entry)) {
      reply(REPLY_FAIL);
      return;
    }
    ++search_.next;
    const uint16_t at = data(cursor_);
    const size_t room = kDataSize - 2;
    const size_t length = std::min(entry.name.size(), room);
    window_.writeByte(at, entry.type);
    window_.writeByte(static_cast<uint16_t>(at + 1),
                      entry.claimedLength ? entry.claimedLength : static_cast<uint8_t>(length));
    window_.writeBytes(static_cast<uint16_t>(at + 2),
                       reinterpret_cast<const uint8_t*>(entry.name.data()),
                       static_cast<uint16_t>(length));
    if (2 + length + 4 <= kDataSize) {
      const uint32_t size = static_cast<uint32_t>(entry.content.size());
      for (uint16_t i = 0; i < 4; ++i) {
        window_.writeByte(static_cast<uint16_t>(at + 2 + length + i),
                          static_cast<uint8_t>(size >> (8 * i)));
      }
    }
    reply(REPLY_OK);
  }

  void probe() {
    const std::string path = expand(requestPath());
    const uint16_t at = data(cursor_);
    const bool exists = isFolder(path);
    window_.writeByte(at, exists ? ENTRY_DIRECTORY : ENTRY_FILE);
    writeCounted(static_cast<uint16_t>(at + 1), path);
    for (uint16_t i = 0; i < 4; ++i) {
      window_.writeByte(static_cast<uint16_t>(at + 2 + path.size() + i),
                        static_cast<uint8_t>(kFreeBytes >> (8 * i)));
    }
    reply(exists ? REPLY_OK : REPLY_FAIL);
  }

  // The file a send asks for, by the path exactly as the host joined it from a listing (a
  // lying name stays what it was); a name listed twice gives its second entry at the
  // second send.
  bool findFile(const std::string& path, Entry& out) {
    if (scenario_.kind == Kind::endlessList) return false;
    if (scenario_.kind == Kind::endlessTree) {
      if (path.size() < 6 || path.compare(path.size() - 6, 6, "\\F.TXT") != 0) return false;
      out = file("F.TXT", "f");
      return true;
    }
    std::vector<std::string> folders = {"C:\\TOP"};
    Entry entry;
    for (uint32_t i = 0; entryAt("C:\\TOP", i, entry); ++i) {
      if (entry.type == ENTRY_DIRECTORY && i >= 2) folders.push_back("C:\\TOP\\" + entry.name);
    }
    std::vector<Entry> matches;
    for (const std::string& folder : folders) {
      for (uint32_t i = 0; entryAt(folder, i, entry); ++i) {
        if (entry.type != ENTRY_DIRECTORY && folder + "\\" + entry.name == path) {
          matches.push_back(entry);
        }
      }
    }
    if (matches.empty()) return false;
    out = matches[sendsOf_[path]++ % matches.size()];
    return true;
  }

  void putStamp(const uint16_t (&words)[6]) {
    awaitFree(cursor_);
    for (uint16_t i = 0; i < 6; ++i)
      window_.writeWord(static_cast<uint16_t>(data(cursor_) + 2 * i), words[i]);
    setCode(cursor_, MSG_FILE_STAMP);
    moveOn();
  }

  // One block; false when the host cancelled the send over it.
  bool putBlock(uint8_t code, const uint8_t* bytes, uint8_t count) {
    awaitFree(cursor_);
    window_.writeByte(data(cursor_), count);
    window_.writeBytes(static_cast<uint16_t>(data(cursor_) + 1), bytes, count);
    setCode(cursor_, code);
    const uint8_t answer = awaitCode(cursor_, [code](uint8_t c) { return c != code; });
    if (answer == HOST_CANCEL) setCode(cursor_, SLOT_FREE);
    moveOn();
    return answer != HOST_CANCEL;
  }

  void send(const std::string& path) {
    reply(SLOT_FREE);
    Entry entry;
    if (!findFile(path, entry)) {
      // What the agent sends for a file it cannot open.
      putStamp({1980, 0, 0, 0, 0, 0});
      if (putBlock(MSG_LAST_BLOCK, nullptr, 0)) putAttributes(0);
      return;
    }
    const bool allBits = scenario_.kind == Kind::allBits && entry.name == "ALLBITS.TXT";
    if (allBits) {
      putStamp({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    } else {
      putStamp({2004, 5, 6, 7, 8, 10});
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(entry.content.data());
    size_t left = entry.content.size();
    if (scenario_.kind == Kind::endlessSend && entry.name == "BIG.BIN") {
      // Far more than the listing said, and then some: it ends here only as a safety net.
      uint8_t block[kBlockSize];
      std::memset(block, 'B', sizeof block);
      for (uint64_t sent = 0; sent < kMaxSend; sent += kBlockSize) {
        if (!putBlock(MSG_BLOCK, block, kBlockSize)) return;
      }
      left = 0;
    }
    while (left >= kBlockSize) {
      if (!putBlock(MSG_BLOCK, bytes, kBlockSize)) return;
      bytes += kBlockSize;
      left -= kBlockSize;
    }
    if (!putBlock(MSG_LAST_BLOCK, bytes, static_cast<uint8_t>(left))) return;
    putAttributes(allBits ? 0xFF : kAttrArchiveByte);
  }

  void putAttributes(uint8_t attributes) {
    awaitFree(cursor_);
    window_.writeByte(data(cursor_), attributes);
    setCode(cursor_, MSG_FILE_ATTR);
    moveOn();
  }

  void drives() {
    const uint16_t taken = cursor_;
    reply(SLOT_FREE);
    const uint16_t first = cursor_;
    const uint32_t count = scenario_.kind == Kind::manyDrives ? kMaxDrives : 1;
    for (uint32_t i = 0; i < count; ++i) {
      // The slot of the command reads 00h both as "taken" and as consumed: it is filled
      // again only once the host has consumed the first drive, and so has passed it.
      if (cursor_ == taken) awaitFree(first);
      awaitFree(cursor_);
      // C: to Z:, then on past them: "[:\", "\:\", ... and round again.
      const std::string root = std::string(1, static_cast<char>('C' + i % 60)) + ":\\";
      writeCounted(data(cursor_), root);
      setCode(cursor_, MSG_DRIVE);
      moveOn();
    }
    awaitFree(cursor_);
    setCode(cursor_, MSG_DRIVES_END);
    moveOn();
  }

  static constexpr uint8_t kAttrArchiveByte = 0x20;

  MemoryWindow& window_;
  const Scenario& scenario_;
  std::chrono::steady_clock::time_point end_;
  uint16_t cursor_ = 0;
  Search search_;
  std::vector<Search> searches_;
  std::map<std::string, uint32_t> sendsOf_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hostile_agent WINDOW SCENARIO\n");
    return 2;
  }
  const Scenario* scenario = nullptr;
  for (const Scenario& candidate : scenarios()) {
    if (std::strcmp(candidate.name, argv[2]) == 0) scenario = &candidate;
  }
  if (!scenario) {
    std::fprintf(stderr, "hostile_agent: no scenario %s\n", argv[2]);
    return 2;
  }
  std::string error;
  std::unique_ptr<WindowFile> file = WindowFile::open(argv[1], error);
  if (!file || !file->claimForAgent(error)) {
    std::fprintf(stderr, "hostile_agent: %s\n", error.c_str());
    return 2;
  }
  HostileAgent(file->window(), *scenario).serve();
}
