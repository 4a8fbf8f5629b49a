// Directory services: listing entry by entry with saved search positions, probing, making,
// removing and changing directories, the current directory, deleting files, the drive list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dirsvc/listing.h"
#include "dirsvc/paths.h"
#include "host/agent_process.h"
#include "host/host_ring.h"
#include "shm/window_file.h"
#include "support/agent_harness.h"
#include "support/temp_dir.h"

namespace nuvexa {
namespace {

namespace fs = std::filesystem;
using test::AgentHarness;
using test::DriveSpec;
using test::Reply;
using test::TempDir;
using test::writeFile;

// ---------------------------------------------------------------------------------------
// A stand-in DOS for the path operations and the pattern a listing asks for: drives with
// current directories (a drive without one fails 47h), one disk geometry, and every
// find-first pattern it was given.

class FakeDos final : public Dos {
 public:
  // Keyed by the 1-based drive number (3 is C:), as the cases below use it. A drive missing from
  // the map has no current directory, so currentDirectory fails for it. Each value is the
  // directory without drive or leading backslash; an empty value is the root, which is why "d:"
  // expands to "D:\".
  std::map<uint8_t, std::string> directories;  // 1 = A:
  // Unlike the map keys, this is 0-based (2 is C:); currentDirectory adds one when it is asked for
  // drive 0, the current drive.
  uint8_t drive = 2;                           // C:
  // Starts as the invalid marker, so freeBytes and diskBytes give -1 unless a test sets a
  // geometry, as the last DiskBytes case shows.
  DiskSpace space{kDiskSpaceInvalid, 0, 0, 0};
  uint16_t findResult = kDosNoMoreFiles;
  // Each find-first pattern in call order. An empty vector after a listing means it was refused
  // before any search.
  std::vector<std::string> patterns;
  // Zero-filled buffer that searchRecord hands out as the search record.
  uint8_t record[kFindRecordSize]{};

  uint8_t* searchRecord() override { return record; }
  // The attribute argument is ignored: only the pattern is recorded.
  uint16_t findFirst(const char* pattern, uint8_t) override {
    patterns.emplace_back(pattern);
    return findResult;
  }
  uint16_t findNext() override { return findResult; }
  DiskSpace diskSpace(uint8_t) override { return space; }
  uint8_t currentDrive() override { return drive; }
  // Moves the current drive only when the 1-based number d + 1 has a directory. It returns 26
  // whatever happens.
  uint8_t selectDrive(uint8_t d) override {
    if (directories.count(static_cast<uint8_t>(d + 1))) drive = d;
    return 26;
  }
  // Drive 0 means the current drive, converted to 1-based as drive + 1. Any other value is already
  // 1-based and is looked up as is.
  uint16_t currentDirectory(uint8_t d, char* out) override {
    const auto it = directories.find(d == 0 ? static_cast<uint8_t>(drive + 1) : d);
    if (it == directories.end()) return kDosInvalidDrive;
    // The copy is bounded by kCurrentDirSize.
    std::strncpy(out, it->second.c_str(), kCurrentDirSize);
    return kDosOk;
  }
  // This and every override below fail with a fixed code, so the path and listing tests never
  // reach files.
  uint16_t makeDirectory(const char*) override { return kDosAccessDenied; }
  uint16_t removeDirectory(const char*) override { return kDosAccessDenied; }
  uint16_t changeDirectory(const char*) override { return kDosPathNotFound; }
  uint16_t deleteFile(const char*) override { return kDosAccessDenied; }
  uint16_t renameFile(const char*, const char*) override { return kDosAccessDenied; }
  uint16_t createFile(const char*, uint8_t, uint16_t&) override { return kDosAccessDenied; }
  uint16_t openFile(const char*, uint8_t, uint16_t&) override { return kDosFileNotFound; }
  uint16_t closeFile(uint16_t) override { return kDosInvalidHandle; }
  uint16_t readFile(uint16_t, uint8_t*, uint16_t, uint16_t& done) override {
    done = 0;
    return kDosInvalidHandle;
  }
  uint16_t writeFile(uint16_t, const uint8_t*, uint16_t, uint16_t& done) override {
    done = 0;
    return kDosInvalidHandle;
  }
  uint16_t getFileTime(uint16_t, uint16_t&, uint16_t&) override { return kDosInvalidHandle; }
  uint16_t setFileTime(uint16_t, uint16_t, uint16_t) override { return kDosInvalidHandle; }
  uint16_t getAttributes(const char*, uint8_t&) override { return kDosFileNotFound; }
  uint16_t setAttributes(const char*, uint8_t) override { return kDosFileNotFound; }
};

// Passes an explicit length, so the input need not be NUL-terminated. The check then requires the
// output to end with a NUL exactly at the returned length.
std::string expand(FakeDos& dos, const std::string& path) {
  char out[kPathBuffer];
  const uint16_t length = expandPath(dos, path.data(), static_cast<uint16_t>(path.size()), out);
  EXPECT_EQ(std::strlen(out), length) << path;
  return std::string(out, length);
}

// Relative paths get the current directory of their drive inserted, letters are upper-cased, and
// "." and ".." components are resolved. For example, "e:..\lib" becomes E:\WORK\SRC\..\LIB and
// then E:\WORK\LIB. ".." at the root stays at the root.
TEST(ExpandPath, FullPathsFromEveryForm) {
  FakeDos dos;
  // Keys 3, 4 and 5 are C:, D: and E: in the 1-based numbering. F: (6) is absent, so its paths are
  // taken from the root.
  dos.directories = {{3, "DOS"}, {4, ""}, {5, "WORK\\SRC"}};  // C:, D:, E:; F: fails 47h
  const struct {
    const char* path;
    const char* expanded;
  } cases[] = {
      {"C:\\", "C:\\"},
      {"c:\\tmp\\", "C:\\TMP\\"},  // a trailing "\" stays
      {"c:\\dos\\util", "C:\\DOS\\UTIL"},
      {"", "C:\\DOS\\"},
      {"SUB", "C:\\DOS\\SUB"},
      {"\\SUB", "C:\\SUB"},
      {"C:", "C:\\DOS\\"},
      {"C:SUB", "C:\\DOS\\SUB"},
      {"d:", "D:\\"},
      {"D:x", "D:\\X"},
      {"e:..\\lib", "E:\\WORK\\LIB"},
      {"F:X", "F:\\X"},  // no current directory to insert
      {"f:", "F:\\"},
      {"C:\\DOS\\..\\UTIL", "C:\\UTIL"},
      {"C:\\A\\.\\B\\.", "C:\\A\\B"},
      {"C:\\A\\B\\..\\..", "C:\\"},
      {"C:\\.\\", "C:\\"},
      {"C:\\..", "C:\\"},
      {"C:\\..\\..\\X", "C:\\X"},  // never past the drive
      {"..", "C:\\"},
      {"..\\..\\TMP", "C:\\TMP"},
      {".", "C:\\DOS"},
      {"C:\\X.\\.Y\\...", "C:\\X.\\.Y\\..."},  // only "." and ".." components go
  };
  for (const auto& c : cases) EXPECT_EQ(expand(dos, c.path), c.expanded) << c.path;
}

// The fields run sectors per cluster, free clusters, bytes per sector, total clusters, as the
// first case shows: 4*512*1000 = 2048000 free and 4*512*4000 = 8192000 total. 128*512 = 65536 does
// not fit in 16 bits, yet the third case still gives 131072. 65536*65535 would pass the int32
// range, so it is capped at 0x7FFFFFFF. 32768*65535 = 2147450880 stays just under the cap.
TEST(DiskBytes, ClustersTimesClusterSizeWithoutWrapAndCapped) {
  const struct {
    DiskSpace space;
    int32_t free;
    int32_t total;
  } cases[] = {
      {{4, 1000, 512, 4000}, 2048000, 8192000},
      {{64, 10, 512, 100}, 327680, 3276800},  // 32 KiB clusters
      {{128, 2, 512, 3}, 131072, 196608},     // 64 KiB clusters do not wrap to 0
      {{128, 65535, 512, 65535}, 0x7FFFFFFF, 0x7FFFFFFF},
      {{64, 0, 512, 65535}, 0, 2147450880},
      {{kDiskSpaceInvalid, 0, 0, 0}, -1, -1},
  };
  for (const auto& c : cases) {
    FakeDos dos;
    dos.space = c.space;
    EXPECT_EQ(freeBytes(dos, 3), c.free) << c.space.sectorsPerCluster;
    EXPECT_EQ(diskBytes(dos, 3), c.total) << c.space.sectorsPerCluster;
  }
}

// Every attribute byte with 0x10 set is a directory; the 0x20, 0x01, 0x02 and 0x04 bits change
// nothing either way.
TEST(EntryType, ArchiveBitIgnoredDirectoryBitDecides) {
  const struct {
    uint8_t attributes;
    uint8_t type;
  } cases[] = {
      {0x30, ENTRY_DIRECTORY}, {0x12, ENTRY_DIRECTORY}, {0x10, ENTRY_DIRECTORY},
      {0x37, ENTRY_DIRECTORY}, {0x21, ENTRY_FILE},      {0x27, ENTRY_FILE},
      {0x20, ENTRY_FILE},      {0x00, ENTRY_FILE},      {0x07, ENTRY_FILE},
  };
  for (const auto& c : cases) EXPECT_EQ(entryType(c.attributes), c.type) << int(c.attributes);
}

// The listing alone over a window in memory, with the stand-in DOS.
struct ListingRig {
  // Zero-filled backing memory of the window, the harness's window size. It is declared before
  // window so it exists when window is built from its data.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(AgentHarness::kWindowSize, 0);
  MemoryWindow window{bytes.data(), AgentHarness::kWindowSize};
  Mailbox box;
  FakeDos dos;
  BoundedHeap heap;
  test::CapturingConsole console;
  // Holds references to box, dos, heap and console. It is declared last, so all four are
  // constructed before it.
  Listing listing{box, dos, heap, console};

  // Opens the mailbox on the window at offset 0, so slot codes and data areas are read from bytes
  // directly.
  ListingRig() { box.open(window, 0); }

  // Runs a handler on the cursor's slot, with a counted string placed there if given;
  // returns the slot's code and data area afterwards.
  Reply call(Outcome (Listing::*handler)(), const std::string* text = nullptr) {
    // The slot is taken before the handler runs, so the reply is read from the slot the request
    // went into, wherever the cursor stands afterwards.
    const uint16_t slot = box.slot();
    // Placed as a counted string: a length byte, then the characters, at the start of the slot's
    // data area.
    if (text) box.writeCounted(0, text->data(), static_cast<uint8_t>(text->size()));
    (listing.*handler)();
    Reply reply;
    reply.slot = slot;
    // A slot's code is the window byte at the slot's own index; its data area starts at
    // dataOffset(0, slot).
    reply.code = bytes[slot];
    std::memcpy(reply.data.data(), &bytes[dataOffset(0, slot)], kDataSize);
    return reply;
  }
  Reply listDir(const std::string& path) { return call(&Listing::listDir, &path); }
};

// a74 is "C:\" plus 71 letters, 74 characters; a75 is 75. The pattern is the path, one "\" unless
// it already ends in one, then "*.*": 74 + 4 = 78 plus the NUL fits 79. 75 + 4 = 79 plus the NUL
// is 80, so it is refused. An empty path is not expanded here and searches "\*.*".
TEST(ListFirst, SearchesTheDirectoryWithStarDotStarOrRefusesWhenNoRoomIsLeft) {
  const std::string a74 = "C:\\" + std::string(71, 'A');
  const std::string a75 = a74 + "B";
  const struct {
    std::string path;
    std::string pattern;  // empty: refused without a search
  } cases[] = {
      {"C:\\", "C:\\*.*"},
      {"C:\\DOS", "C:\\DOS\\*.*"},
      {"C:\\DOS\\", "C:\\DOS\\*.*"},
      {"", "\\*.*"},
      // 79 characters hold a directory of 74 (75 with its "\"), "*.*" and the NUL.
      {a74, a74 + "\\*.*"},
      {a74 + "\\", a74 + "\\*.*"},
      {a75, ""},
      {a75 + "\\", ""},
  };
  for (const auto& c : cases) {
    ListingRig rig;
    const Reply reply = rig.listDir(c.path);
    EXPECT_EQ(reply.code, REPLY_FAIL) << c.path;
    if (c.pattern.empty()) {
      EXPECT_TRUE(rig.dos.patterns.empty()) << c.path.size() << " characters were searched";
    } else {
      ASSERT_EQ(rig.dos.patterns.size(), 1u) << c.path;
      EXPECT_EQ(rig.dos.patterns[0], c.pattern);
    }
  }
}

TEST(ListFirst, ListingAgainAndAgainSearchesTheSamePattern) {
  // Each listing appends its pattern behind the one before, until the 79 characters are full.
  ListingRig rig;
  // One search, then 20 repeats. The 21 identical patterns show that each listAgain searches the
  // saved directory again rather than building on the last pattern.
  rig.listDir("C:\\DOS");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rig.call(&Listing::listAgain).code, REPLY_FAIL);
  EXPECT_EQ(rig.dos.patterns, std::vector<std::string>(21, "C:\\DOS\\*.*"));
}

// For each failure code, the data area is first filled with 0xA5. It must come back holding only
// the counted request that call wrote, so a failed search writes nothing else there.
TEST(ListFirst, EveryFailedSearchRepliesFailAndLeavesTheDataArea) {
  for (const uint16_t result :
       {kDosFileNotFound, kDosNoMoreFiles, kDosPathNotFound, kDosDriveNotReady}) {
    ListingRig rig;
    rig.dos.findResult = result;
    const uint16_t slot = rig.box.slot();
    std::memset(&rig.bytes[dataOffset(0, slot)], 0xA5, kDataSize);
    const Reply reply = rig.listDir("C:\\X");
    EXPECT_EQ(reply.code, REPLY_FAIL) << result;
    std::array<uint8_t, kDataSize> expected;
    expected.fill(0xA5);
    // The counted request that call placed: length 4, then "C:\X".
    expected[0] = 4;
    std::memcpy(&expected[1], "C:\\X", 4);
    EXPECT_EQ(reply.data, expected) << result;
  }
}

// ---------------------------------------------------------------------------------------
// The agent in-process with the virtual DOS.
//
// C:\README.TXT   70000 bytes        C:\DOS\A.TXT, C:\DOS\B.TXT, C:\DOS\SUB\DEEP.TXT
// C:\EMPTY.DAT    0 bytes            C:\TMP\ (empty)

constexpr int kRootEntries = 4;  // README.TXT EMPTY.DAT DOS TMP
// Subdirectories also list "." and "..", which the root does not: 3 files and folders plus 2.
constexpr int kDosEntries = 5;   // . .. A.TXT B.TXT SUB
constexpr int kSubEntries = 3;   // . .. DEEP.TXT

// README.TXT is 70000 bytes, more than 16 bits hold, so the 32-bit size field is exercised (0x70
// 0x11 0x01 0x00 in DirEntry).
void buildTree(const fs::path& c) {
  writeFile(c / "README.TXT", std::string(70000, 'r'));
  writeFile(c / "EMPTY.DAT", "");
  fs::create_directories(c / "DOS" / "SUB");
  writeFile(c / "DOS" / "A.TXT", "a");
  writeFile(c / "DOS" / "B.TXT", "bb");
  writeFile(c / "DOS" / "SUB" / "DEEP.TXT", "deep");
  fs::create_directory(c / "TMP");
}

// Compared by name only for sorting, since the tests do not rely on the order the DOS returns
// entries in.
struct Entry {
  uint8_t type;
  std::string name;
  uint32_t size;
  bool operator==(const Entry&) const = default;
  bool operator<(const Entry& o) const { return name < o.name; }
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << int(e.type) << " " << e.name << " " << e.size << "}";
}

// Reply layout: data[0] is the type, a counted name starts at 1, and the 32-bit size follows the
// name at 2 + length. "A.TXT" has length 5, so its size is at offset 7. Each reply must be
// REPLY_OK.
Entry entryOf(const Reply& reply) {
  EXPECT_EQ(reply.code, REPLY_OK) << "slot " << reply.slot;
  const std::string name = reply.counted(1);
  return {reply.data[0], name, reply.dword(static_cast<uint16_t>(2 + name.size()))};
}

// Names of replies from .. from + count - 1; each must be an OK entry.
std::vector<std::string> namesOf(const AgentHarness& h, size_t from, size_t count) {
  std::vector<std::string> names;
  for (size_t i = from; i < from + count; ++i) names.push_back(entryOf(h.reply(i)).name);
  return names;
}

// Scripts a whole listing: the first command, then find-next until the reply is 32h
// (entries + 1 replies in all).
void listAll(AgentHarness& h, const std::string& path, int entries) {
  // One reply per entry plus one: the last find-next reply is the failure, at index entries
  // counted from the listing's first reply.
  h.command(CMD_LIST_DIR, path);
  for (int i = 0; i < entries; ++i) h.command(CMD_FIND_NEXT);
}

// Builds the C: tree before each test. Commands are scripted first; finish queues the quit, runs
// the agent, and returns its exit code, after which replies are inspected.
class DirTest : public ::testing::Test {
 protected:
  DirTest() { buildTree(h.folder('C')); }
  int finish() {
    h.quit();
    return h.run();
  }
  AgentHarness h;
};

// The root has no "." or ".." entries. Entries are sorted because their order comes from the DOS.
TEST_F(DirTest, ListsTheRootWithoutDotEntriesWithTypesAndSizes) {
  listAll(h, "C:\\", kRootEntries);
  ASSERT_EQ(finish(), 0);
  std::vector<Entry> entries;
  for (int i = 0; i < kRootEntries; ++i) entries.push_back(entryOf(h.reply(i)));
  std::sort(entries.begin(), entries.end());
  const std::vector<Entry> expected = {{ENTRY_DIRECTORY, "DOS", 0},
                                       {ENTRY_FILE, "EMPTY.DAT", 0},
                                       {ENTRY_FILE, "README.TXT", 70000},
                                       {ENTRY_DIRECTORY, "TMP", 0}};
  EXPECT_EQ(entries, expected);
  // Reply 4, the find-next past the last root entry.
  EXPECT_EQ(h.reply(kRootEntries).code, REPLY_FAIL);
}

// The first listing takes replies 0 to 5, so the second, given lower case and a trailing "\",
// starts at reply 6. "." and ".." must come first in order; only the rest is sorted.
TEST_F(DirTest, SubdirectoryListingStartsWithDotAndDotDot) {
  h.command(CMD_LIST_DIR, "C:\\DOS");
  for (int i = 0; i < kDosEntries; ++i) h.command(CMD_FIND_NEXT);
  h.command(CMD_LIST_DIR, "c:\\dos\\sub\\");
  for (int i = 0; i < kSubEntries; ++i) h.command(CMD_FIND_NEXT);
  ASSERT_EQ(finish(), 0);
  std::vector<std::string> dos = namesOf(h, 0, kDosEntries);
  EXPECT_EQ(dos[0], ".");
  EXPECT_EQ(dos[1], "..");
  std::sort(dos.begin() + 2, dos.end());
  EXPECT_EQ(dos, (std::vector<std::string>{".", "..", "A.TXT", "B.TXT", "SUB"}));
  EXPECT_EQ(h.reply(kDosEntries).code, REPLY_FAIL);
  EXPECT_EQ(namesOf(h, kDosEntries + 1, kSubEntries),
            (std::vector<std::string>{".", "..", "DEEP.TXT"}));
  EXPECT_EQ(h.reply(kDosEntries + 1 + kSubEntries).code, REPLY_FAIL);
}

// A folder the host made deeper than any current directory may be (71 characters) is
// listed by its path: the agent's own "\*.*" makes the pattern 78 characters.
TEST_F(DirTest, AFolderDeeperThanACurrentDirectoryIsListed) {
  // Eight names of eight letters joined by seven "/" make 71 characters; with "C:\" the path is
  // 74, checked below.
  const std::string chain =
      "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH";
  fs::create_directories(h.folder('C') / chain);
  writeFile(h.folder('C') / chain / "D.TXT", "deep");
  std::string path = "C:\\" + chain;
  std::replace(path.begin(), path.end(), '/', '\\');
  ASSERT_EQ(path.size(), 74u);
  // The folder holds ".", ".." and D.TXT: three entries, with the failure at reply 3.
  listAll(h, path, 3);
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(namesOf(h, 0, 3), (std::vector<std::string>{".", "..", "D.TXT"}));
  EXPECT_EQ(h.reply(3).code, REPLY_FAIL);
}

// The change takes reply 0, so the listing replies start at 1. The names are the root's, not
// C:\DOS's: an empty path lists the root of the current drive.
TEST_F(DirTest, EmptyPathListsTheRootOfTheCurrentDrive) {
  h.command(CMD_CHANGE_DIR, "C:\\DOS");
  listAll(h, "", kRootEntries);
  ASSERT_EQ(finish(), 0);
  std::set<std::string> names;
  for (int i = 1; i <= kRootEntries; ++i) names.insert(entryOf(h.reply(i)).name);
  EXPECT_EQ(names, (std::set<std::string>{"DOS", "EMPTY.DAT", "README.TXT", "TMP"}));
  EXPECT_EQ(h.reply(1 + kRootEntries).code, REPLY_FAIL);
}

// Each case runs its own harness with a single file in the root, so reply 0 is that file. Sizes
// are little-endian: 70000 = 0x00011170 and 300 = 0x012C.
TEST(DirEntry, RecordIsTypeCountedNameAndLittleEndianSize) {
  const struct {
    const char* name;
    size_t size;
    std::array<uint8_t, 4> sizeBytes;
  } cases[] = {
      {"README.TXT", 70000, {0x70, 0x11, 0x01, 0x00}},
      {"README.TXT", 0, {0, 0, 0, 0}},
      {"A", 300, {0x2C, 0x01, 0, 0}},
  };
  for (const auto& c : cases) {
    AgentHarness h;
    writeFile(h.folder('C') / c.name, std::string(c.size, 'x'));
    h.command(CMD_LIST_DIR, "C:\\");
    h.quit();
    ASSERT_EQ(h.run(), 0);
    const Reply& r = h.reply(0);
    const size_t length = std::strlen(c.name);
    std::vector<uint8_t> expected = {ENTRY_FILE, static_cast<uint8_t>(length)};
    for (size_t i = 0; i < length; ++i) expected.push_back(static_cast<uint8_t>(c.name[i]));
    for (uint8_t byte : c.sizeBytes) expected.push_back(byte);
    EXPECT_EQ(r.code, REPLY_OK);
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + expected.size()), expected)
        << c.name << " " << c.size;
  }
}

// The attributes are set through the harness's DOS. Both entries still appear with their type, so
// the search includes hidden and system entries. Replies 0 and 1 are "." and "..".
TEST_F(DirTest, HiddenSystemAndReadOnlyEntriesAreListedWithTheirType) {
  writeFile(h.folder('C') / "TMP" / "ALL.SYS", "s");
  fs::create_directory(h.folder('C') / "TMP" / "SECRET");
  ASSERT_EQ(h.dos().setAttributes("C:\\TMP\\ALL.SYS", 0x27), kDosOk);
  ASSERT_EQ(h.dos().setAttributes("C:\\TMP\\SECRET", 0x12), kDosOk);
  listAll(h, "C:\\TMP", 4);
  ASSERT_EQ(finish(), 0);
  std::vector<Entry> entries;
  for (int i = 2; i < 4; ++i) entries.push_back(entryOf(h.reply(i)));
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries,
            (std::vector<Entry>{{ENTRY_FILE, "ALL.SYS", 1}, {ENTRY_DIRECTORY, "SECRET", 0}}));
}

// The full listing takes replies 0 to 5. The first listAgain, reply 6, interrupts after "." and
// "..". The second, at reply 8, restarts from the top, giving the same five names as the first
// listing, and its last find-next fails.
TEST_F(DirTest, ListAgainTwiceListsTheSameDirectory) {
  listAll(h, "C:\\DOS", kDosEntries);
  h.command(CMD_LIST_AGAIN);
  h.command(CMD_FIND_NEXT);
  h.command(CMD_LIST_AGAIN);
  for (int i = 0; i < kDosEntries; ++i) h.command(CMD_FIND_NEXT);
  ASSERT_EQ(finish(), 0);
  const std::vector<std::string> first = namesOf(h, 0, kDosEntries);
  EXPECT_EQ(namesOf(h, kDosEntries + 1, 2), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(namesOf(h, kDosEntries + 3, kDosEntries), first);
  EXPECT_EQ(h.replies().back().code, REPLY_FAIL);
}

// The probe is reply 0. listAgain then gives "." at reply 1 and ".." and DEEP.TXT after it, so the
// probe set the directory that listAgain lists.
TEST_F(DirTest, ListAgainAfterAProbeListsTheProbedDirectory) {
  h.command(CMD_PROBE_DIR, "c:\\dos\\sub\\");
  h.command(CMD_LIST_AGAIN);
  h.command(CMD_FIND_NEXT);
  h.command(CMD_FIND_NEXT);
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(namesOf(h, 1, 3), (std::vector<std::string>{".", "..", "DEEP.TXT"}));
}

// With no listing yet, find-next and listAgain both fail.
TEST_F(DirTest, NothingToListOrContinueBeforeTheFirstListing) {
  h.command(CMD_FIND_NEXT);
  h.command(CMD_LIST_AGAIN);
  h.command(CMD_FIND_NEXT);
  ASSERT_EQ(finish(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.reply(i).code, REPLY_FAIL) << i;
}

// The fourth field true marks a drive whose folder is gone; Q: is not mapped at all.
TEST(DirList, FailedSearchRepliesFailWithTheRequestLeftInPlace) {
  // C: with no \NOPE, D: whose folder is gone (does not answer), Q: not a drive at all.
  AgentHarness h({{'C', "c"}, {'D', "d", 0, true}});
  for (const char* path : {"C:\\NOPE", "C:\\NOPE\\DEEPER", "D:\\", "Q:\\"}) {
    h.command(CMD_LIST_DIR, path);
  }
  h.quit();
  ASSERT_EQ(h.run(), 0);
  int i = 0;
  for (const char* path : {"C:\\NOPE", "C:\\NOPE\\DEEPER", "D:\\", "Q:\\"}) {
    const Reply& r = h.reply(i++);
    EXPECT_EQ(r.code, REPLY_FAIL) << path;
    EXPECT_EQ(r.counted(0), path);
    // The window starts zeroed, so a zero right after the request shows the failure wrote nothing
    // past it.
    EXPECT_EQ(r.data[1 + std::strlen(path)], 0) << "nothing written behind the request";
  }
}

TEST_F(DirTest, FindNextAfterAFailedListingHasNothingToContinue) {
  // 3 + 72 = 75 characters, too long as in the ListFirst cases.
  const std::string tooLong = "C:\\" + std::string(72, 'A');  // no room for "\\*.*" and NUL
  for (const std::string& failing : {std::string("C:\\NOPE"), tooLong}) {
    h.command(CMD_LIST_DIR, "C:\\DOS");
    h.command(CMD_FIND_NEXT);
    h.command(CMD_LIST_DIR, failing);
    h.command(CMD_FIND_NEXT);
  }
  ASSERT_EQ(finish(), 0);
  // Each round takes four replies: "." and ".." from C:\DOS, the failed listing, then a find-next
  // that must also fail. So a failed listing drops the search before it instead of leaving it to
  // go on.
  for (int i : {0, 4}) {
    EXPECT_EQ(namesOf(h, i, 2), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(h.reply(i + 2).code, REPLY_FAIL);
    EXPECT_EQ(h.reply(i + 3).code, REPLY_FAIL) << "the listing before the failed one went on";
  }
}

// A push and a pop both reply SLOT_FREE. The pop restores the root search, so replies 15 and 16
// continue with root entries 2 and 3 after entries 0 and 1 at replies 5 and 6. This relies on the
// root coming back in the same order each time it is listed.
TEST_F(DirTest, PopContinuesTheListingSavedByThePush) {
  listAll(h, "C:\\", kRootEntries);    // replies 0 .. 4: the order of reference
  h.command(CMD_LIST_DIR, "C:\\");     // 5
  h.command(CMD_FIND_NEXT);            // 6
  h.command(CMD_PUSH_SEARCH);          // 7
  listAll(h, "C:\\DOS", kDosEntries);  // 8 .. 13, the last one 32h
  h.command(CMD_POP_SEARCH);           // 14
  h.command(CMD_FIND_NEXT);            // 15
  h.command(CMD_FIND_NEXT);            // 16
  ASSERT_EQ(finish(), 0);
  const std::vector<std::string> root = namesOf(h, 0, kRootEntries);
  EXPECT_EQ(namesOf(h, 5, 2), std::vector<std::string>(root.begin(), root.begin() + 2));
  EXPECT_EQ(h.reply(7).code, SLOT_FREE);
  EXPECT_EQ(h.reply(13).code, REPLY_FAIL);
  EXPECT_EQ(h.reply(14).code, SLOT_FREE);
  EXPECT_EQ(namesOf(h, 15, 2), std::vector<std::string>(root.begin() + 2, root.end()));
}

// Saved searches come back last-saved first. DOS entry 2 at reply 15 is pushed; after SUB runs
// out, the first pop resumes DOS at entry 3. The second pop resumes the root at entry 1, after
// entry 0 at reply 11.
TEST_F(DirTest, PushesAndPopsNest) {
  listAll(h, "C:\\", kRootEntries);         // 0 .. 4
  listAll(h, "C:\\DOS", kDosEntries);       // 5 .. 10
  h.command(CMD_LIST_DIR, "C:\\");          // 11
  h.command(CMD_PUSH_SEARCH);               // 12
  h.command(CMD_LIST_DIR, "C:\\DOS");       // 13
  h.command(CMD_FIND_NEXT);                 // 14
  h.command(CMD_FIND_NEXT);                 // 15
  h.command(CMD_PUSH_SEARCH);               // 16
  listAll(h, "C:\\DOS\\SUB", kSubEntries);  // 17 .. 20
  h.command(CMD_POP_SEARCH);                // 21
  h.command(CMD_FIND_NEXT);                 // 22: DOS entry 3
  h.command(CMD_POP_SEARCH);                // 23
  h.command(CMD_FIND_NEXT);                 // 24: root entry 1
  ASSERT_EQ(finish(), 0);
  const std::vector<std::string> root = namesOf(h, 0, kRootEntries);
  const std::vector<std::string> dos = namesOf(h, 5, kDosEntries);
  EXPECT_EQ(entryOf(h.reply(15)).name, dos[2]);
  EXPECT_EQ(h.reply(20).code, REPLY_FAIL);
  EXPECT_EQ(entryOf(h.reply(22)).name, dos[3]);
  EXPECT_EQ(entryOf(h.reply(24)).name, root[1]);
}

// Reply 0 is the pop with nothing saved; the root listing then takes replies 1 to 5. The listing
// at 6 matches root entry 0 (reply 1). The pop at 7 changes nothing, so the find-next at 8 gives
// root entry 1, as reply 2 did.
TEST_F(DirTest, PopWithNothingSavedRepliesFreeAndTheListingGoesOn) {
  h.command(CMD_POP_SEARCH);  // before any listing
  listAll(h, "C:\\", kRootEntries);
  h.command(CMD_LIST_DIR, "C:\\");
  h.command(CMD_POP_SEARCH);
  h.command(CMD_FIND_NEXT);
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(h.reply(0).code, SLOT_FREE);
  EXPECT_EQ(h.reply(7).code, SLOT_FREE);
  EXPECT_EQ(namesOf(h, 6, 1), namesOf(h, 1, 1));
  EXPECT_EQ(namesOf(h, 8, 1), namesOf(h, 2, 1));
}

// The push saves the record from before any search, and the pop after the C:\DOS listing restores
// it, so the find-next at reply 3 finds nothing. A new listing afterwards works normally.
TEST_F(DirTest, PushBeforeAnyListingIsHarmless) {
  h.command(CMD_PUSH_SEARCH);
  h.command(CMD_LIST_DIR, "C:\\DOS");
  h.command(CMD_POP_SEARCH);
  h.command(CMD_FIND_NEXT);  // the record as it was before any search: no entry
  h.command(CMD_LIST_DIR, "C:\\DOS\\SUB");
  h.command(CMD_FIND_NEXT);
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(h.reply(0).code, SLOT_FREE);
  EXPECT_EQ(h.reply(2).code, SLOT_FREE);
  EXPECT_EQ(h.reply(3).code, REPLY_FAIL);
  EXPECT_EQ(namesOf(h, 4, 2), (std::vector<std::string>{".", ".."}));
}

TEST(DirPush, ExhaustedMemoryEndsTheAgentWith203AfterOneLine) {
  // A heap budget of 0 leaves nothing for the push to allocate.
  AgentHarness h({{'C', "c"}}, 0, /*heapBudget=*/0);
  buildTree(h.folder('C'));
  h.command(CMD_LIST_DIR, "C:\\");
  // Posted without expecting a reply: the agent ends on this push with kExitOutOfMemory, having
  // printed its signature and one further line.
  h.post(CMD_PUSH_SEARCH);
  EXPECT_EQ(h.run(), kExitOutOfMemory);
  ASSERT_EQ(h.console().size(), 2u);
  EXPECT_EQ(h.console()[0], kSignature);
  EXPECT_FALSE(h.console()[1].empty());
}

// ---------------------------------------------------------------------------------------
// Probe.

TEST(DirProbe, ExpandsReportsFreeSpaceAndTestsExistence) {
  // A probe replies OK only for an existing directory. Its data holds the type (directory on OK,
  // file on failure), the expanded path counted at 1, then the free bytes of C:. README.TXT exists
  // but is a file, so it fails. The current directory is read before and after the probe to show
  // it does not move.
  const struct {
    const char* current;  // changed to first, if any
    const char* request;
    uint8_t code;
    const char* path;
  } cases[] = {
      {nullptr, "c:\\tmp\\", REPLY_OK, "C:\\TMP"},
      {nullptr, "C:\\", REPLY_OK, "C:\\"},
      {nullptr, "c:", REPLY_OK, "C:\\"},
      {"C:\\DOS", "SUB", REPLY_OK, "C:\\DOS\\SUB"},
      {"C:\\DOS", "", REPLY_OK, "C:\\DOS"},
      {"C:\\DOS\\SUB", "..\\..\\TMP\\.", REPLY_OK, "C:\\TMP"},
      {nullptr, "C:\\DOS\\.\\SUB\\..", REPLY_OK, "C:\\DOS"},
      {nullptr, "C:\\NOPE", REPLY_FAIL, "C:\\NOPE"},
      {"C:\\DOS", "nope\\", REPLY_FAIL, "C:\\DOS\\NOPE"},
      {nullptr, "C:\\README.TXT", REPLY_FAIL, "C:\\README.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    AgentHarness h;
    buildTree(h.folder('C'));
    if (c.current) h.command(CMD_CHANGE_DIR, c.current);
    h.command(CMD_CURRENT_DIR);
    h.command(CMD_PROBE_DIR, c.request);
    h.command(CMD_CURRENT_DIR);
    h.quit();
    ASSERT_EQ(h.run(), 0);
    // With a change first, the replies run change, current, probe, current, so the probe is reply
    // 2; without one it is reply 1.
    const size_t at = c.current ? 2 : 1;
    const Reply& r = h.reply(at);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.data[0], c.code == REPLY_OK ? ENTRY_DIRECTORY : ENTRY_FILE);
    EXPECT_EQ(r.counted(1), c.path);
    // All cases are on C:, drive 3, whose free space must be known and non-negative.
    const int32_t free = freeBytes(h.dos(), 3);
    EXPECT_GE(free, 0);
    EXPECT_EQ(r.dword(static_cast<uint16_t>(2 + std::strlen(c.path))), static_cast<uint32_t>(free));
    EXPECT_EQ(h.reply(at + 1).counted(0), h.reply(at - 1).counted(0)) << "current dir moved";
  }
}

// Probing D:\X while on C:\DOS leaves C:\DOS current (reply 2). D:'s own current directory becomes
// X, which shows once D: is selected (reply 4).
TEST(DirProbe, AnotherDriveKeepsTheProbedDirectoryAsItsOwnCurrent) {
  AgentHarness h({{'C', "c"}, {'D', "d"}});
  buildTree(h.folder('C'));
  fs::create_directory(h.folder('D') / "X");
  h.command(CMD_CHANGE_DIR, "C:\\DOS");
  h.command(CMD_PROBE_DIR, "D:\\X");
  h.command(CMD_CURRENT_DIR);
  h.command(CMD_CHANGE_DIR, "D:");
  h.command(CMD_CURRENT_DIR);
  h.quit();
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(h.reply(1).code, REPLY_OK);
  EXPECT_EQ(h.reply(1).counted(1), "D:\\X");
  EXPECT_EQ(h.reply(2).counted(0), "C:\\DOS");
  EXPECT_EQ(h.reply(4).counted(0), "D:\\X");
}

// Neither the unanswering D: nor the unmapped Q: exists: both fail with type file and free space
// 0xFFFFFFFF (-1). Their paths are still expanded, "Q:" to "Q:\", and the current directory stays
// C:\.
TEST(DirProbe, DriveThatDoesNotAnswerHasFreeSpaceMinusOne) {
  AgentHarness h({{'C', "c"}, {'D', "d", 0, true}});
  h.command(CMD_PROBE_DIR, "d:\\x");
  h.command(CMD_PROBE_DIR, "Q:");
  h.command(CMD_CURRENT_DIR);
  h.quit();
  ASSERT_EQ(h.run(), 0);
  for (int i = 0; i < 2; ++i) {
    const Reply& r = h.reply(i);
    EXPECT_EQ(r.code, REPLY_FAIL);
    EXPECT_EQ(r.data[0], ENTRY_FILE);
    const std::string path = r.counted(1);
    EXPECT_EQ(r.dword(static_cast<uint16_t>(2 + path.size())), 0xFFFFFFFFu) << path;
  }
  EXPECT_EQ(h.reply(0).counted(1), "D:\\X");
  EXPECT_EQ(h.reply(1).counted(1), "Q:\\");
  EXPECT_EQ(h.reply(2).counted(0), "C:\\");
}

// ---------------------------------------------------------------------------------------
// Make, remove and change directory, current directory, delete.

TEST_F(DirTest, MakeDirectory) {
  // The lower-case request makes NEW on the host side. Making an existing directory, a name held
  // by a file, or a child of a missing parent fails, and no parent is created.
  h.command(CMD_MAKE_DIR, "c:\\new");
  h.command(CMD_MAKE_DIR, "C:\\DOS");             // exists
  h.command(CMD_MAKE_DIR, "C:\\README.TXT");      // a file of that name
  h.command(CMD_MAKE_DIR, "C:\\MISSING\\CHILD");  // no parent
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(h.reply(0).code, REPLY_OK);
  EXPECT_TRUE(fs::is_directory(h.folder('C') / "NEW"));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(h.reply(i).code, REPLY_FAIL) << i;
  EXPECT_FALSE(fs::exists(h.folder('C') / "MISSING"));
}

// Replies 2 and 4 are the changes. The current directory cannot be removed; once the root is
// current, the same now-empty TMP can be.
TEST_F(DirTest, RemoveDirectoryFailsForEveryRefusal) {
  h.command(CMD_REMOVE_DIR, "C:\\DOS");   // not empty
  h.command(CMD_REMOVE_DIR, "C:\\NOPE");  // missing
  h.command(CMD_CHANGE_DIR, "C:\\TMP");
  h.command(CMD_REMOVE_DIR, "C:\\TMP");  // the current directory
  h.command(CMD_CHANGE_DIR, "\\");
  h.command(CMD_REMOVE_DIR, "c:\\tmp");  // empty
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(h.reply(0).code, REPLY_FAIL);
  EXPECT_EQ(h.reply(1).code, REPLY_FAIL);
  EXPECT_EQ(h.reply(3).code, REPLY_FAIL);
  EXPECT_EQ(h.reply(5).code, REPLY_OK);
  EXPECT_TRUE(fs::exists(h.folder('C') / "DOS" / "A.TXT"));
  EXPECT_FALSE(fs::exists(h.folder('C') / "TMP"));
}

// Every case starts from C:\DOS. A failed request for an unknown drive leaves C:\DOS current. A
// failed directory change on D: still leaves D: selected, so the current directory is D:\. An
// empty request succeeds and changes nothing.
TEST(DirChange, DriveAndDirectoryChanges) {
  const struct {
    const char* request;
    uint8_t code;
    const char* current;  // CMD_CURRENT_DIR afterwards
  } cases[] = {
      {"D:", REPLY_OK, "D:\\"},
      {"d:\\x", REPLY_OK, "D:\\X"},
      {"Q:", REPLY_FAIL, "C:\\DOS"},  // no such drive
      {"Q:\\X", REPLY_FAIL, "C:\\DOS"},
      {"D:\\NOPE", REPLY_FAIL, "D:\\"},  // the drive stays selected
      {"", REPLY_OK, "C:\\DOS"},         // nothing changes
      {"SUB", REPLY_OK, "C:\\DOS\\SUB"},
      {"..", REPLY_OK, "C:\\"},
      {"C:\\NOPE", REPLY_FAIL, "C:\\DOS"},
      {"C:\\README.TXT", REPLY_FAIL, "C:\\DOS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    AgentHarness h({{'C', "c"}, {'D', "d"}, {'E', "e", 0, true}});
    buildTree(h.folder('C'));
    fs::create_directory(h.folder('D') / "X");
    h.command(CMD_CHANGE_DIR, "C:\\DOS");
    h.command(CMD_CHANGE_DIR, c.request);
    h.command(CMD_CURRENT_DIR);
    h.quit();
    ASSERT_EQ(h.run(), 0);
    EXPECT_EQ(h.reply(0).code, REPLY_OK);
    EXPECT_EQ(h.reply(1).code, c.code);
    EXPECT_EQ(h.reply(2).code, REPLY_OK);
    EXPECT_EQ(h.reply(2).counted(0), c.current);
  }
}

TEST_F(DirTest, ChangeDirectoryReadsTheWholeRequestBeyondSeventyNine) {
  // The directory name lies past character 79: cut there, the request would name the root.
  std::string request = "C:";
  while (request.size() < 80) request += "\\.";
  // The loop stops at 80 characters: "C:" plus 39 "\." pairs. "\DOS" then makes 84, so cutting at
  // 79 would leave only "." components.
  request += "\\DOS";
  h.command(CMD_CHANGE_DIR, request);
  h.command(CMD_CURRENT_DIR);
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(h.reply(0).code, REPLY_OK);
  EXPECT_EQ(h.reply(1).counted(0), "C:\\DOS");
}

// The current directory is at the even replies, the changes at the odd ones. The first read shows
// the root of C: before any change.
TEST_F(DirTest, CurrentDirectoryForms) {
  h.command(CMD_CURRENT_DIR);
  h.command(CMD_CHANGE_DIR, "c:\\dos\\sub");
  h.command(CMD_CURRENT_DIR);
  h.command(CMD_CHANGE_DIR, "..");
  h.command(CMD_CURRENT_DIR);
  ASSERT_EQ(finish(), 0);
  for (int i : {0, 2, 4}) EXPECT_EQ(h.reply(i).code, REPLY_OK);
  // A counted string at data[0] and nothing more.
  EXPECT_EQ(h.reply(0).counted(0), "C:\\");
  EXPECT_EQ(h.reply(2).counted(0), "C:\\DOS\\SUB");
  EXPECT_EQ(h.reply(4).counted(0), "C:\\DOS");
}

TEST_F(DirTest, DeleteFile) {
  writeFile(h.folder('C') / "LOCKED.TXT", "keep");
  // Read-only on the host side, so the agent's delete is refused and the file stays.
  fs::permissions(h.folder('C') / "LOCKED.TXT", fs::perms::owner_read | fs::perms::group_read);
  h.command(CMD_DELETE_FILE, "c:\\dos\\a.txt");
  h.command(CMD_DELETE_FILE, "C:\\DOS\\A.TXT");  // gone now
  h.command(CMD_DELETE_FILE, "C:\\LOCKED.TXT");  // read-only
  h.command(CMD_DELETE_FILE, "C:\\DOS");         // a directory
  ASSERT_EQ(finish(), 0);
  EXPECT_EQ(h.reply(0).code, REPLY_OK);
  EXPECT_FALSE(fs::exists(h.folder('C') / "DOS" / "A.TXT"));
  EXPECT_TRUE(fs::exists(h.folder('C') / "DOS" / "B.TXT"));
  EXPECT_EQ(h.reply(1).code, REPLY_FAIL);
  EXPECT_EQ(h.reply(2).code, REPLY_FAIL);
  EXPECT_TRUE(fs::exists(h.folder('C') / "LOCKED.TXT"));
  EXPECT_EQ(h.reply(3).code, REPLY_FAIL);
  EXPECT_TRUE(fs::is_directory(h.folder('C') / "DOS"));
}

// ---------------------------------------------------------------------------------------
// Drive list.

TEST(DirDrives, OneSlotPerAnsweringDriveThenTheEnd) {
  // D: is mapped but its folder is missing: it does not answer and is left out.
  AgentHarness h({{'C', "c"}, {'D', "d", 0, true}, {'E', "e"}});
  // This reply takes slot 0, so the list command goes into slot 1.
  h.command(CMD_CURRENT_DIR);  // the list starts in slot 1
  h.post(CMD_LIST_DRIVES);
  h.await(CMD_LIST_DRIVES);
  h.await(SLOT_FREE, true);
  h.await(SLOT_FREE, true);
  h.await(SLOT_FREE);
  h.quit();
  ASSERT_EQ(h.run(), 0);
  // Reply 0 is the current directory. Replies 1 to 4 are slots 1 to 4: the command's own slot
  // freed, one MSG_DRIVE each for C: and E:, then MSG_DRIVES_END.
  ASSERT_EQ(h.replies().size(), 5u);
  const uint8_t codes[] = {SLOT_FREE, MSG_DRIVE, MSG_DRIVE, MSG_DRIVES_END};
  for (uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(h.reply(1 + i).slot, 1 + i);
    EXPECT_EQ(h.reply(1 + i).code, codes[i]) << i;
  }
  EXPECT_EQ(h.reply(2).counted(0), "C:\\");
  EXPECT_EQ(h.reply(3).counted(0), "E:\\");
}

TEST(DirDrives, ListWrapsAroundTheRing) {
  AgentHarness h({{'C', "c"}, {'Z', "z"}});
  // Twenty-two replies fill slots 0 to 21, so the list command lands in slot 22.
  for (int i = 0; i < 22; ++i) h.command(CMD_CURRENT_DIR);
  h.then([&h] {  // the host consumed those replies
    // Freed so the drive entries that wrap to the start find free slots.
    for (uint16_t slot = 0; slot < 22; ++slot) h.host().setCode(slot, SLOT_FREE);
  });
  h.post(CMD_LIST_DRIVES);
  h.await(CMD_LIST_DRIVES);
  h.await(SLOT_FREE, true);
  h.await(SLOT_FREE, true);
  h.await(SLOT_FREE);
  h.quit();
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(h.reply(22).slot, 22);
  EXPECT_EQ(h.reply(23).slot, 23);
  EXPECT_EQ(h.reply(23).counted(0), "C:\\");
  // Reply 24 lands in slot 0 right after slot 23, so the ring wraps after slot 23.
  EXPECT_EQ(h.reply(24).slot, 0);
  EXPECT_EQ(h.reply(24).counted(0), "Z:\\");
  EXPECT_EQ(h.reply(25).code, MSG_DRIVES_END);
}

// After the ring has wrapped, the slot the next drive goes into still holds the host's last
// reply: the agent waits there until it is freed. A: and B: are never reported, mapped or not.
TEST(DirDrives, WaitsOnASlotStillBusyAfterTheWrapAndSkipsAAndB) {
  // A: and B: are mapped here, yet only C: and E: are reported.
  AgentHarness h({{'A', "a"}, {'B', "b"}, {'C', "c"}, {'E', "e"}});
  for (int i = 0; i < 22; ++i) h.command(CMD_CURRENT_DIR);
  h.then([&h] {  // the host consumed every reply but the one in slot 0
    for (uint16_t slot = 1; slot < 22; ++slot) h.host().setCode(slot, SLOT_FREE);
  });
  h.post(CMD_LIST_DRIVES);
  h.await(CMD_LIST_DRIVES);
  h.await(SLOT_FREE, true);  // C:\ in slot 23
  // For 50 turns slot 0 must keep the host's OK: the agent waits there instead of writing E: over
  // it.
  h.step([&h, turns = 0]() mutable {
    EXPECT_EQ(h.host().code(0), REPLY_OK) << "written over a slot the host had not freed";
    return ++turns == 50;
  });
  // Once slot 0 is freed, E: goes into it and the end marker into slot 1.
  h.then([&h] { h.host().setCode(0, SLOT_FREE); });
  h.await(SLOT_FREE, true);
  h.await(SLOT_FREE);
  h.quit();
  ASSERT_EQ(h.run(), 0);
  ASSERT_EQ(h.replies().size(), 26u);
  EXPECT_EQ(h.reply(23).slot, 23);
  EXPECT_EQ(h.reply(23).counted(0), "C:\\");
  EXPECT_EQ(h.reply(24).slot, 0);
  EXPECT_EQ(h.reply(24).code, MSG_DRIVE);
  EXPECT_EQ(h.reply(24).counted(0), "E:\\");
  EXPECT_EQ(h.reply(25).slot, 1);
  EXPECT_EQ(h.reply(25).code, MSG_DRIVES_END);
}

// The host leaves a code in the slot after the command: the agent waits there.
void listDrivesOntoABusySlot(AgentHarness& h) {
  h.then([&h] {
    h.host().setCode(1, 0x7E);  // not a command: just a slot the host has not freed
    h.host().setData(0, 0, 0x55);
  });
  h.post(CMD_LIST_DRIVES);
  h.await(CMD_LIST_DRIVES);
  // The agent polls the busy slot many times and writes nothing there.
  h.step([&h, turns = 0]() mutable {
    EXPECT_EQ(h.host().code(1), 0x7E);
    return ++turns == 50;
  });
}

// After the reset, the first 25 window bytes and the slot index read as zero. The next command is
// answered in slot 0. Only the signature is printed, so the interrupted wait prints no error.
TEST(DirDrives, ResetWhileWaitingOnABusySlot) {
  AgentHarness h({{'C', "c"}, {'E', "e"}});
  listDrivesOntoABusySlot(h);
  std::vector<uint8_t> ring;
  uint8_t slotIndex = 0xFF;
  h.reset();
  h.then([&] {
    ring.assign(h.bytes().begin(), h.bytes().begin() + 25);
    slotIndex = h.bytes()[kSlotIndex];
  });
  h.command(CMD_CURRENT_DIR);
  h.quit();
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(ring, std::vector<uint8_t>(25, 0));
  EXPECT_EQ(slotIndex, 0);
  ASSERT_EQ(h.replies().size(), 2u);
  EXPECT_EQ(h.reply(0).code, SLOT_FREE);
  EXPECT_EQ(h.reply(1).slot, 0);
  EXPECT_EQ(h.reply(1).code, REPLY_OK);
  EXPECT_EQ(h.reply(1).counted(0), "C:\\");
  EXPECT_EQ(h.console().size(), 1u);
}

// The quit ends the wait with exit code 0 and two further console lines after the signature.
TEST(DirDrives, QuitWhileWaitingOnABusySlot) {
  AgentHarness h({{'C', "c"}, {'E', "e"}});
  listDrivesOntoABusySlot(h);
  h.quit();
  ASSERT_EQ(h.run(), 0);
  EXPECT_EQ(h.console(), (std::vector<std::string>{kSignature, "Expecting more data !",
                                                   "Please check the files."}));
  EXPECT_EQ(h.bytes()[1], SLOT_FREE) << "the quit is consumed";
}

// ---------------------------------------------------------------------------------------
// Through the real agent process.

TEST(DirProcess, ListsADirectoryProbesAndQuits) {
  TempDir dir;
  const fs::path c = dir / "c";
  fs::create_directories(c);
  buildTree(c);
  std::string error;
  const std::string windowPath = (dir / "window").string();
  // A 16384-byte window file with the signature placed at offset 0 before the agent starts, so the
  // agent finds it there.
  std::unique_ptr<WindowFile> file = WindowFile::create(windowPath, 16384, error);
  ASSERT_TRUE(file) << error;
  placeSignature(file->window(), 0);
  std::optional<AgentProcess> agent = AgentProcess::start(
      NUVEXA_AGENT_PATH, {"--window", windowPath, "--drive", "C=" + c.string()}, error);
  ASSERT_TRUE(agent) << error;
  HostRing ring(file->window(), 0);
  // On failure, the agent's error output is shown.
  ASSERT_TRUE(ring.connect()) << agent->errors();

  const std::string path = "C:\\DOS";
  ASSERT_TRUE(ring.post(CMD_LIST_DIR, &path));
  // Each wait is for the slot's code to change from the command last written there.
  uint8_t sent = CMD_LIST_DIR;
  std::vector<std::string> names;
  for (;;) {
    const uint16_t slot = ring.slot();
    const std::optional<uint8_t> code = ring.waitChange(slot, sent);
    ASSERT_TRUE(code) << "no reply in slot " << slot;
    // The failure is the end of the listing; every other reply must be an entry, whose name is
    // counted at data offset 1.
    if (*code == REPLY_FAIL) break;
    ASSERT_EQ(*code, REPLY_OK);
    names.push_back(ring.readCounted(slot, 1));
    // Bounds the loop in case the listing never fails.
    ASSERT_LT(names.size(), 10u);
    // The cursor moves past the answered slot before the next find-next is posted.
    ring.next();
    ring.post(CMD_FIND_NEXT);
    sent = CMD_FIND_NEXT;
  }
  // Moves past the slot of the final failure before the probe.
  ring.next();
  const std::string probe = "c:\\dos\\sub\\";
  ASSERT_TRUE(ring.post(CMD_PROBE_DIR, &probe));
  ASSERT_EQ(ring.waitChange(ring.slot(), CMD_PROBE_DIR), REPLY_OK);
  EXPECT_EQ(ring.readCounted(ring.slot(), 1), "C:\\DOS\\SUB");
  ring.next();
  // Posted in the next slot rather than where SlotIndex points: SlotIndex may still name the
  // probe's slot for a moment after its reply.
  ring.post(CMD_QUIT);
  // The agent must exit 0 within ten seconds and print only its signature.
  EXPECT_EQ(agent->wait(std::chrono::seconds(10)), 0);
  EXPECT_EQ(agent->outputLines(), std::vector<std::string>{kSignature});

  // Checked after the agent has ended: five C:\DOS entries, "." and ".." first, the rest in any
  // order.
  ASSERT_EQ(names.size(), static_cast<size_t>(kDosEntries));
  EXPECT_EQ(names[0], ".");
  EXPECT_EQ(names[1], "..");
  std::sort(names.begin() + 2, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.TXT", "B.TXT", "SUB"}));
}

}  // namespace
}  // namespace nuvexa
