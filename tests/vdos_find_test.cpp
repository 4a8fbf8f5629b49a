// Find-first and find-next of the virtual DOS: matching, the find record's bytes and the
// 21-byte search state that continues a listing after other searches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "support/temp_dir.h"
#include "vdos/virtual_dos.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;

class VdosFind : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Fixing the zone to UTC means any local-time conversion of host timestamps gives the 10:20:30
    // on 1995-06-15 that the record test expects for epoch second 803211631.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  void SetUp() override {
    // Each file's content is its own name plus "...", so its size is the name's length plus 3; for
    // example "SUB/B.TXT" gives 9 + 3 = 12, the size checked in the record test.
    for (const char* name : {"FOO.TXT", "FXO.DAT", "FOOBAR.TXT", "NOEXT", "BAR.TXT", "SUB/A.TXT",
                             "SUB/B.TXT", "SUB/C.DAT", "SUB/DEEP/D.TXT", "LongMixedCaseName.txt"}) {
      add(name, std::string(name) + "...");
    }
    // EMPTYDIR holds no files, so a listing of it yields only "." and "..".
    fs::create_directory(tree / "EMPTYDIR");
  }

  void add(const std::string& name, const std::string& content) {
    // Missing parent folders are created first, so nested names such as "SUB/DEEP/D.TXT" can be
    // added in one call.
    fs::create_directories((tree / name).parent_path());
    writeFile(tree / name, content);
  }

  // Every entry of a search, as "NAME" or "NAME/attr" when withAttributes.
  std::vector<std::string> list(const char* pattern, uint8_t mask = 0x37) {
    // The loop stops at the first result other than kDosOk, so an error from findFirst and the
    // normal end of the listing both leave the names gathered so far; the default mask 0x37 asks
    // for every kind of entry except the volume label.
    std::vector<std::string> names;
    for (uint16_t result = dos.findFirst(pattern, mask); result == kDosOk;
         result = dos.findNext()) {
      names.push_back(name());
    }
    return names;
  }

  // Reads the NUL-terminated name at kFindName in the record that the last successful findFirst or
  // findNext filled.
  std::string name() { return reinterpret_cast<const char*>(dos.searchRecord() + kFindName); }

  // Copies the first kFindStateSize bytes of the record; the record test shows this area starts
  // with the drive byte, the 11-byte pattern and the mask, and findNext continues from whatever
  // these bytes hold.
  std::array<uint8_t, kFindStateSize> saveState() {
    std::array<uint8_t, kFindStateSize> state;
    std::memcpy(state.data(), dos.searchRecord(), state.size());
    return state;
  }
  // Writes a saved state back over the record, so that the next findNext continues that earlier
  // search.
  void restoreState(const std::array<uint8_t, kFindStateSize>& state) {
    std::memcpy(dos.searchRecord(), state.data(), state.size());
  }
  // Unlike list, this never calls findFirst, so it yields what remains of the search currently
  // held in the record.
  std::vector<std::string> rest() {
    std::vector<std::string> names;
    while (dos.findNext() == kDosOk) names.push_back(name());
    return names;
  }

  TempDir tree;
  // Members initialise in declaration order, so tree exists and its path is valid before this
  // single drive C is mounted on it.
  VirtualDos dos{{{'C', tree.path().string(), 0}}};
};

using Names = std::vector<std::string>;

// Listings come back sorted by DOS name, and "*" alone has a blank extension field, so it finds
// only entries without an extension; the long host name appears only under its alias.
TEST_F(VdosFind, WildcardsMatchTheEightAndThreeFields) {
  const struct {
    const char* pattern;
    Names expected;
  } cases[] = {
      {"C:\\*.*",
       {"BAR.TXT", "EMPTYDIR", "FOO.TXT", "FOOBAR.TXT", "FXO.DAT", "LONGMI~1.TXT", "NOEXT", "SUB"}},
      {"*", {"EMPTYDIR", "NOEXT", "SUB"}},
      {"C:\\*.", {"EMPTYDIR", "NOEXT", "SUB"}},
      {"c:\\f?o.*", {"FOO.TXT", "FXO.DAT"}},
      {"C:\\*O.TXT", {"BAR.TXT", "FOO.TXT", "FOOBAR.TXT", "LONGMI~1.TXT"}},
      {"C:\\FOO*.TXT", {"FOO.TXT", "FOOBAR.TXT"}},
      {"C:\\FOO.TXTX", {"FOO.TXT"}},      // over-long extension cut
      {"C:\\FOOBARBAZ.TXT", {}},          // looks for FOOBARBA.TXT
      {"C:\\LongMixedCaseName.txt", {}},  // only the alias finds it
      {"C:\\LONGMI~1.TXT", {"LONGMI~1.TXT"}},
      {"C:/SUB/*.*", {".", "..", "A.TXT", "B.TXT", "C.DAT", "DEEP"}},
      {"SUB\\DEEP\\..\\.\\*.TXT", {"A.TXT", "B.TXT"}},
      {"C:\\SUB\\*.* ", {".", "..", "A.TXT", "B.TXT", "C.DAT", "DEEP"}},
      {"C:\\EMPTYDIR\\*.*", {".", ".."}},
      // A path that ends in "." or ".." names a folder: found as its parent's entry, as
      // both real kernels find it; the root is nobody's entry.
      {"C:\\SUB\\.", {"SUB"}},
      {"C:\\SUB\\DEEP\\..", {"SUB"}},
      {"C:\\SUB\\DEEP\\.", {"DEEP"}},
      {"C:\\SUB\\..", {}},
      {"C:\\.", {}},
      {"C:\\SUB\\NUL", {"NUL"}},
      {"C:\\NUL.TXT", {"NUL"}},
  };
  // Every case runs a complete findFirst and findNext listing and compares it in order.
  for (const auto& c : cases) EXPECT_EQ(list(c.pattern), c.expected) << c.pattern;
}

// No more files means the folder was reached but nothing in it matched; path not found means a
// folder part failed (missing, a file, a wildcard, an unknown drive or ".." above the root); an
// empty pattern gives file not found.
TEST_F(VdosFind, ResultCodes) {
  const struct {
    const char* pattern;
    uint16_t result;
  } cases[] = {
      {"C:\\NOMATCH.XYZ", kDosNoMoreFiles},
      {"C:\\*.XYZ", kDosNoMoreFiles},
      {"C:\\SUB\\", kDosNoMoreFiles},
      {"C:\\", kDosNoMoreFiles},
      {"C:\\.", kDosNoMoreFiles},  // no "." entry in a root
      {"C:\\NODIR\\*.*", kDosPathNotFound},
      {"C:\\NODIR\\FOO.TXT", kDosPathNotFound},
      {"C:\\FOO.TXT\\*.*", kDosPathNotFound},
      {"C:\\SUB\\*.*\\*.*", kDosPathNotFound},
      {"K:\\*.*", kDosPathNotFound},
      {"C:\\..\\*.*", kDosPathNotFound},
      {"C:\\NODIR\\NUL", kDosPathNotFound},
      {"", kDosFileNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(dos.findFirst(c.pattern, 0x37), c.result) << c.pattern;
}

// Plain files are listed under any mask, while hidden, system and directory entries appear only
// when their bit is in the mask.
TEST_F(VdosFind, AttributeMaskSelectsHiddenSystemAndDirectories) {
  ASSERT_EQ(dos.setAttributes("C:\\SUB\\A.TXT", kAttrHidden), kDosOk);
  // B.TXT is both system and read-only, so a mask holding the read-only bit alone still leaves it
  // out.
  ASSERT_EQ(dos.setAttributes("C:\\SUB\\B.TXT", kAttrSystem | kAttrReadOnly), kDosOk);
  const struct {
    uint8_t mask;
    Names expected;
  } cases[] = {
      {0x00, {"C.DAT"}},
      {kAttrReadOnly | kAttrArchive, {"C.DAT"}},  // these two never hide anything
      {kAttrHidden, {"A.TXT", "C.DAT"}},
      {kAttrSystem, {"B.TXT", "C.DAT"}},
      {kAttrDirectory, {".", "..", "C.DAT", "DEEP"}},
      {0x37, {".", "..", "A.TXT", "B.TXT", "C.DAT", "DEEP"}},
      {kAttrVolume, {}},  // the volume label alone, which these drives do not have
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list("C:\\SUB\\*.*", c.mask), c.expected) << int{c.mask};
  }
}

TEST_F(VdosFind, RecordHoldsAttributeTimeDateSizeAndName) {
  // 1995-06-15 10:20:31 UTC: the odd second is rounded down.
  const timespec times[2] = {{0, UTIME_OMIT}, {803211631, 0}};
  // UTIME_OMIT keeps the access time and sets only the modification time, the one the record
  // reports.
  ASSERT_EQ(utimensat(AT_FDCWD, (tree / "SUB/B.TXT").c_str(), times, 0), 0);
  ASSERT_EQ(dos.findFirst("c:\\sub\\b.txt", 0x37), kDosOk);
  // The same pointer is read again after the second findFirst below, so the check relies on
  // searchRecord staying at one address.
  const uint8_t* record = dos.searchRecord();
  // Time 528Fh is 10 << 11 | 20 << 5 | 15, with 15 two-second units for 31 s; date 1ECFh is (1995
  // - 1980) << 9 | 6 << 5 | 15; both are stored low byte first.
  const uint8_t expected[] = {
      0x20,                    // attribute: archive
      0x8F, 0x52, 0xCF, 0x1E,  // time 528Fh (10:20:30), date 1ECFh (1995-06-15)
      12,   0,    0,    0,     // size
      'B',  '.',  'T',  'X',  'T', 0};
  EXPECT_EQ(0, std::memcmp(record + kFindAttr, expected, sizeof expected));
  // With C giving 2, the drive byte counts from A as 0.
  EXPECT_EQ(record[0], 2) << "drive C:";
  EXPECT_EQ(0, std::memcmp(record + 1, "B       TXT", 11)) << "pattern in FCB form";
  EXPECT_EQ(record[12], 0x37) << "mask";

  ASSERT_EQ(dos.findFirst("C:\\SUB\\DEEP", 0x37), kDosOk);
  EXPECT_EQ(record[kFindAttr], kAttrDirectory);
  EXPECT_EQ(0, std::memcmp(record + kFindSize, "\0\0\0\0", 4)) << "folders have size 0";
  // A search for a single name yields one entry and then ends, and it stays ended on any further
  // call.
  EXPECT_EQ(dos.findNext(), kDosNoMoreFiles);
  EXPECT_EQ(dos.findNext(), kDosNoMoreFiles) << "and again after the end";
}

// No DOS volume holds a file of 4 GiB or more: it is listed with the largest size a find
// record holds, never with its size modulo 2^32 (which a copy would then take for whole).
TEST_F(VdosFind, FilesTooLargeForDosShowTheLargestSize) {
  // 2^32 - 1 still fits and gives FFFFFFFFh exactly, while 2^32 + 5 would wrap to 5 and must
  // instead be held at FFFFFFFFh.
  const struct {
    off_t size;
    const char* record;
  } cases[] = {{(off_t{1} << 32) - 1, "\xFF\xFF\xFF\xFF"},
               {(off_t{1} << 32) + 5, "\xFF\xFF\xFF\xFF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Both cases reuse BIG.BIN without O_TRUNC, so the second ftruncate grows the same file.
    const int fd = open((tree / "BIG.BIN").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);  // sparse
    close(fd);
    ASSERT_EQ(dos.findFirst("C:\\BIG.BIN", 0x37), kDosOk);
    EXPECT_EQ(0, std::memcmp(dos.searchRecord() + kFindSize, c.record, 4));
  }
}

// The saved position, taken after ".", ".." and A.TXT, must survive any number of searches in
// between, including ones of the same folder.
TEST_F(VdosFind, RestoredStateContinuesAfterThousandsOfOtherSearches) {
  for (int others : {1, 300, 5000}) {
    SCOPED_TRACE(others);
    EXPECT_EQ(list("C:\\SUB\\*.*").size(), 6u);
    ASSERT_EQ(dos.findFirst("C:\\SUB\\*.*", 0x37), kDosOk);
    ASSERT_EQ(dos.findNext(), kDosOk);
    ASSERT_EQ(dos.findNext(), kDosOk);
    ASSERT_EQ(name(), "A.TXT");
    const auto saved = saveState();
    for (int i = 0; i < others; ++i) {
      // Complete and partial searches of other folders and of the same one.
      ASSERT_EQ(dos.findFirst(i % 3 == 0 ? "C:\\SUB\\*.*" : "C:\\*.*", 0x37), kDosOk);
      // On even rounds one findNext is called, so some searches are left part-way through instead
      // of only just started.
      if (i % 2 == 0) dos.findNext();
    }
    EXPECT_EQ(list("C:\\EMPTYDIR\\*.*").size(), 2u);
    restoreState(saved);
    EXPECT_EQ(rest(), (Names{"B.TXT", "C.DAT", "DEEP"}));
  }
}

// Walks the whole tree depth-first with one record: a folder's state is pushed before descending
// into it and restored on leaving, and "{" and "}" mark each descent and return.
TEST_F(VdosFind, NestedWalkWithSavedStates) {
  std::vector<std::array<uint8_t, kFindStateSize>> stack;
  Names walk;
  std::vector<std::string> dirs = {"C:\\"};
  uint16_t result = dos.findFirst("C:\\*.*", 0x37);
  for (;;) {
    // A finished listing resumes the parent from its saved state; with no parent left, the walk is
    // done.
    if (result != kDosOk) {
      if (stack.empty()) break;
      restoreState(stack.back());
      stack.pop_back();
      dirs.pop_back();
      walk.push_back("}");
      result = dos.findNext();
      continue;
    }
    const std::string entry = name();
    walk.push_back(entry);
    // "." and ".." are skipped here, otherwise the walk would descend into the same folder or its
    // parent again without end.
    if ((dos.searchRecord()[kFindAttr] & kAttrDirectory) && entry != "." && entry != "..") {
      stack.push_back(saveState());
      dirs.push_back(dirs.back() + entry + "\\");
      walk.push_back("{");
      result = dos.findFirst((dirs.back() + "*.*").c_str(), 0x37);
      continue;
    }
    result = dos.findNext();
  }
  EXPECT_EQ(walk,
            (Names{"BAR.TXT", "EMPTYDIR",     "{",     ".",   "..", "}",  "FOO.TXT", "FOOBAR.TXT",
                   "FXO.DAT", "LONGMI~1.TXT", "NOEXT", "SUB", "{",  ".",  "..",      "A.TXT",
                   "B.TXT",   "C.DAT",        "DEEP",  "{",   ".",  "..", "D.TXT",   "}",
                   "}"}));
}

// After the state is saved at M1.TXT, one file is added and two are removed; a fresh listing shows
// every change, but the resumed one shows no new file and skips the deleted M4.TXT.
TEST_F(VdosFind, ListingReadsTheFolderAsItWasAtFindFirst) {
  for (const char* name : {"M1.TXT", "M2.TXT", "M3.TXT", "M4.TXT", "M5.TXT"}) {
    add(std::string("MOD/") + name, "m");
  }
  ASSERT_EQ(dos.findFirst("C:\\MOD\\*.*", 0x37), kDosOk);
  ASSERT_EQ(dos.findNext(), kDosOk);
  ASSERT_EQ(dos.findNext(), kDosOk);
  ASSERT_EQ(name(), "M1.TXT");
  const auto saved = saveState();
  uint16_t handle = 0;
  ASSERT_EQ(dos.createFile("C:\\MOD\\ZNEW.TXT", 0, handle), kDosOk);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  ASSERT_EQ(dos.deleteFile("C:\\MOD\\M4.TXT"), kDosOk);
  ASSERT_EQ(dos.deleteFile("C:\\MOD\\M1.TXT"), kDosOk);
  EXPECT_EQ(list("C:\\MOD\\*.*"), (Names{".", "..", "M2.TXT", "M3.TXT", "M5.TXT", "ZNEW.TXT"}));
  restoreState(saved);
  EXPECT_EQ(rest(), (Names{"M2.TXT", "M3.TXT", "M5.TXT"}));
}

// An all-zero state, an all-0xFF state and the saved state with bit 0x40 flipped in any one byte
// must each end the search with no more files.
TEST_F(VdosFind, DamagedStatesEndTheSearchCleanly) {
  ASSERT_EQ(dos.findFirst("C:\\SUB\\*.*", 0x37), kDosOk);
  const auto saved = saveState();
  std::array<uint8_t, kFindStateSize> state{};
  restoreState(state);
  EXPECT_EQ(dos.findNext(), kDosNoMoreFiles);
  state.fill(0xFF);
  restoreState(state);
  EXPECT_EQ(dos.findNext(), kDosNoMoreFiles);
  for (size_t i = 0; i < kFindStateSize; ++i) {
    state = saved;
    state[i] ^= 0x40;
    restoreState(state);
    EXPECT_EQ(dos.findNext(), kDosNoMoreFiles) << "byte " << i;
  }
  std::mt19937 random(1);
  for (int round = 0; round < 2000; ++round) {
    // The generator is seeded with 1, so the 2000 random states repeat from run to run; they are
    // checked only for not crashing.
    for (uint8_t& byte : state) byte = static_cast<uint8_t>(random());
    restoreState(state);
    dos.findNext();  // must not crash, whatever it returns
  }
}

// Path not found, an empty pattern and an unknown drive leave the record as it was, so the old
// search continues from "..".
TEST_F(VdosFind, FailedFindFirstLeavesTheRecordUntouchedUnlessNothingMatched) {
  ASSERT_EQ(dos.findFirst("C:\\SUB\\*.*", 0x37), kDosOk);
  std::array<uint8_t, kFindRecordSize> before;
  std::memcpy(before.data(), dos.searchRecord(), before.size());
  for (const char* pattern : {"C:\\NODIR\\*.*", "", "K:\\*.*"}) {
    EXPECT_NE(dos.findFirst(pattern, 0x37), kDosOk);
    EXPECT_EQ(0, std::memcmp(before.data(), dos.searchRecord(), before.size())) << pattern;
  }
  EXPECT_EQ(rest(), (Names{"..", "A.TXT", "B.TXT", "C.DAT", "DEEP"}));
  // No match (12h) starts a search that has nothing more to give.
  ASSERT_EQ(dos.findFirst("C:\\SUB\\*.*", 0x37), kDosOk);
  // Nothing matched, yet the record now holds a finished search, so the SUB listing started above
  // can't be continued.
  EXPECT_EQ(dos.findFirst("C:\\*.XYZ", 0x37), kDosNoMoreFiles);
  EXPECT_EQ(dos.findNext(), kDosNoMoreFiles);
}

// A resumed listing walks on from its place in the folder: entries that existed
// throughout are neither repeated nor skipped, however many other searches ran between.
TEST_F(VdosFind, ResumeAfterManySearchesNeitherRepeatsNorSkips) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}) {
    add(std::string("ABC/") + name, "x");
  }
  std::vector<std::string> others;
  // Each of the 300 folders is created under MANY; substr(8) strips the 8 characters of
  // "C:\\MANY\\" to get its host name.
  for (int i = 0; i < 300; ++i) {
    others.push_back("C:\\MANY\\D" + std::to_string(i));
    fs::create_directories(tree / "MANY" / others.back().substr(8));
    // The pattern is appended only after the folder exists, so each findFirst below finds at least
    // "." and succeeds.
    others.back().append("\\*.*");
  }
  const struct {
    bool added;  // else removed on the host before the restore
    const char* file;
    Names expected;
  } cases[] = {
      {true, "AA.TXT", {"C.TXT", "D.TXT", "E.TXT"}},
      {false, "A.TXT", {"C.TXT", "D.TXT", "E.TXT"}},
      {false, "C.TXT", {"D.TXT", "E.TXT"}},
  };
  // The saved place is after B.TXT: AA.TXT is added before it and A.TXT removed before it, so
  // neither shifts the rest, and removing C.TXT only drops that entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(dos.findFirst("C:\\ABC\\*.TXT", 0x37), kDosOk);
    ASSERT_EQ(dos.findNext(), kDosOk);
    ASSERT_EQ(name(), "B.TXT");
    const auto saved = saveState();
    for (const std::string& other : others) ASSERT_EQ(dos.findFirst(other.c_str(), 0x37), kDosOk);
    const fs::path changed = tree / "ABC" / c.file;
    if (c.added) {
      writeFile(changed, "new");
    } else {
      fs::remove(changed);
    }
    // The ABC folder holds ".", ".." and five files, 7 entries, so one added file gives 8 and one
    // removed gives 6.
    EXPECT_EQ(list("C:\\ABC\\*.*").size(), c.added ? 8u : 6u);
    restoreState(saved);
    EXPECT_EQ(rest(), c.expected);
    // Each change is undone so that the next case again starts with the five original files.
    if (c.added) {
      fs::remove(changed);
    } else {
      writeFile(changed, "x");
    }
  }
}

// A host moving files away fetches and deletes them by alias in listing order: each alias
// must keep naming the file it was handed out for while other files come and go.
TEST_F(VdosFind, AliasesKeepNamingTheirFileWhileTheFolderChanges) {
  for (const char* name : {"Report one.txt", "Report three.txt", "Report two.txt"}) {
    add(std::string("MOVE/") + name, name);
  }
  // Aliases are numbered in the sort order of the host names: "Report one" < "Report three" <
  // "Report two".
  const Names aliases = {".", "..", "REPORT~1.TXT", "REPORT~2.TXT", "REPORT~3.TXT"};
  ASSERT_EQ(list("C:\\MOVE\\*.*"), aliases);
  // A new host file that sorts first takes a number not in use, not ~1.
  add("MOVE/Report alpha.txt", "Report alpha.txt");
  Names moved;
  // Each file is fetched by its alias and then deleted, so after ~1 is gone, ~2 and ~3 must still
  // name their own files; ~4 is the later file.
  for (const char* alias : {"REPORT~1.TXT", "REPORT~2.TXT", "REPORT~3.TXT", "REPORT~4.TXT"}) {
    const std::string path = std::string("C:\\MOVE\\") + alias;
    uint16_t handle = 0;
    ASSERT_EQ(dos.openFile(path.c_str(), kOpenRead, handle), kDosOk) << alias;
    // The buffer starts zeroed and the read is one byte short of it, so the content is always
    // NUL-terminated for the push_back.
    char buffer[64] = {};
    uint16_t done = 0;
    ASSERT_EQ(dos.readFile(handle, reinterpret_cast<uint8_t*>(buffer), sizeof buffer - 1, done),
              kDosOk);
    ASSERT_EQ(dos.closeFile(handle), kDosOk);
    ASSERT_EQ(dos.deleteFile(path.c_str()), kDosOk) << alias;
    moved.push_back(buffer);
  }
  EXPECT_EQ(moved,
            (Names{"Report one.txt", "Report three.txt", "Report two.txt", "Report alpha.txt"}));
  // Every file was removed through its alias, so only "." and ".." remain.
  EXPECT_EQ(list("C:\\MOVE\\*.*"), (Names{".", ".."}));
}

}  // namespace
}  // namespace nuvexa::test
