// Folder tables of the virtual DOS: when a folder is read again, how slots and aliases
// stay put while entries come and go, and that memory follows the folders, not the
// number of listings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "vdos/folder_tables.h"
#include "vdos/virtual_dos.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// prefix, n and suffix; built in steps, which GCC 12's overlap warning accepts.
std::string numbered(const char* prefix, int n, const char* suffix = "") {
  std::string out(prefix);
  out += std::to_string(n);
  out += suffix;
  return out;
}

// Slot by slot: the DOS name, or "-" for a free slot.
Names slotsOf(const vdos::FolderTable& table) {
  Names out;
  for (const vdos::FolderSlot& slot : table.slots) {
    out.push_back(slot.used() ? vdos::displayName(slot.dosName) : "-");
  }
  return out;
}

void refresh(vdos::FolderTable& table, Names hostNames) {
  vdos::refreshTable(table, std::move(hostNames));
}

TEST(FolderTable, EntriesKeepTheirSlotsAndNewOnesFillFreeSlotsFirst) {
  vdos::FolderTable table;
  refresh(table, {"E.TXT", "c.txt", "A.TXT", "D.TXT", "B.TXT"});
  EXPECT_EQ(slotsOf(table), (Names{"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}));
  refresh(table, {"A.TXT", "c.txt", "D.TXT", "E.TXT"});
  EXPECT_EQ(slotsOf(table), (Names{"A.TXT", "-", "C.TXT", "D.TXT", "E.TXT"}));
  refresh(table, {"A.TXT", "c.txt", "D.TXT", "E.TXT", "Z.TXT", "Y.TXT"});
  EXPECT_EQ(slotsOf(table), (Names{"A.TXT", "Y.TXT", "C.TXT", "D.TXT", "E.TXT", "Z.TXT"}));
  // Free slots at the end are dropped.
  refresh(table, {"A.TXT", "Y.TXT"});
  EXPECT_EQ(slotsOf(table), (Names{"A.TXT", "Y.TXT"}));
  EXPECT_EQ(table.lookup(vdos::FcbName{'Y', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'}), 1);
}

TEST(FolderTable, AliasesStickAndNewNamesTakeNumbersNotInUse) {
  vdos::FolderTable table;
  refresh(table, {"Report b.txt", "Report a.txt", "Report c.txt"});
  EXPECT_EQ(slotsOf(table), (Names{"REPORT~1.TXT", "REPORT~2.TXT", "REPORT~3.TXT"}));
  const struct {
    Names hostNames;
    Names slots;
  } steps[] = {
      // "a" goes: b and c keep ~2 and ~3; a newcomer sorting first does not take ~2.
      {{"Report b.txt", "Report c.txt", "Report 0.txt"},
       {"REPORT~1.TXT", "REPORT~2.TXT", "REPORT~3.TXT"}},
      {{"Report b.txt", "Report c.txt", "Report 0.txt", "Report d.txt"},
       {"REPORT~1.TXT", "REPORT~2.TXT", "REPORT~3.TXT", "REPORT~4.TXT"}},
      // A host file spelt like an alias in use gets an alias of its own.
      {{"Report b.txt", "Report c.txt", "Report 0.txt", "Report d.txt", "REPORT~4.TXT"},
       {"REPORT~1.TXT", "REPORT~2.TXT", "REPORT~3.TXT", "REPORT~4.TXT", "REPORT~5.TXT"}},
  };
  for (const auto& step : steps) {
    refresh(table, step.hostNames);
    EXPECT_EQ(slotsOf(table), step.slots);
  }
  auto hostOf = [&table](size_t slot) { return table.slots[slot].hostName; };
  EXPECT_EQ(hostOf(0), "Report 0.txt");
  EXPECT_EQ(hostOf(1), "Report b.txt");
  EXPECT_EQ(hostOf(2), "Report c.txt");
  EXPECT_EQ(hostOf(3), "Report d.txt");
  EXPECT_EQ(hostOf(4), "REPORT~4.TXT");
}

TEST(FolderTable, ChurnKeepsTheTableAsSmallAsTheFolder) {
  vdos::FolderTable table;
  Names names;
  for (int i = 0; i < 100; ++i) names.push_back(numbered("IMG_2024_", i, ".jpeg"));
  refresh(table, names);
  for (int round = 0; round < 5000; ++round) {
    names[static_cast<size_t>(round * 37 % 100)] = numbered("IMG_2025_", round, ".jpeg");
    refresh(table, names);
  }
  EXPECT_LE(table.slots.size(), 101u);
  EXPECT_EQ(table.byDos.size(), 100u);
  EXPECT_LE(table.aliases.basisCount(), 1u);
  // The numbers in use stay near the folder's size instead of climbing with the churn.
  for (const vdos::FolderSlot& slot : table.slots) EXPECT_LE(slot.aliasNumber, 101u);
}

// A folder whose times stand still while it changes, as within one tick of the clock
// that stamps folders.
class FrozenFolderClock : public vdos::FolderClock {
 public:
  timespec now() const override { return now_; }
  int statFolder(int dir, struct stat& st) const override {
    if (fstat(dir, &st) != 0) return -1;
    st.st_mtim = stamp_;
    st.st_ctim = stamp_;
    return 0;
  }
  timespec stamp_{1'700'000'000, 0};
  timespec now_{};
};

// A listing keeps each entry's stored attribute byte in its slot and asks the file system
// again only when the copy may be out of date.
TEST(FolderTable, StoredAttributesAreReadAgainWheneverTheEntryMayHaveChanged) {
  constexpr time_t kNow = 1'000'000;
  const timespec old{kNow - 60, 5};
  const timespec recent{kNow - 1, 0};
  struct Case {
    const char* what;
    timespec before;  // the change time at the first listing
    bool link;
    ino_t ino;  // at the second listing
    timespec after;
    bool readAgain;
  };
  const Case cases[] = {
      {"nothing changed", old, false, 7, old, false},
      {"the change time moved", old, false, 7, {kNow - 60, 6}, true},
      {"another file under the name", old, false, 8, old, true},
      {"a link, whose target may change alone", old, true, 7, old, true},
      {"changed too recently to be sure", recent, false, 7, recent, true},
  };
  for (const Case& c : cases) {
    vdos::FolderSlot slot;
    vdos::HostEntry entry;
    entry.ino = 7;
    entry.ctime = c.before;
    entry.isLink = c.link;
    int reads = 0;
    EXPECT_EQ(vdos::storedAttributesOf(slot, entry, kNow, [&] { return ++reads, 0x22; }), 0x22);
    entry.ino = c.ino;
    entry.ctime = c.after;
    EXPECT_EQ(vdos::storedAttributesOf(slot, entry, kNow, [&] { return ++reads, 0x23; }),
              c.readAgain ? 0x23 : 0x22)
        << c.what;
    EXPECT_EQ(reads, c.readAgain ? 2 : 1) << c.what;
  }
}

TEST(FolderTables, AFolderIsReadAgainUntilItsTimesAreOlderThanATick) {
  const struct {
    long stampNanoseconds;      // 0: a file system keeping whole seconds
    long readAfterNanoseconds;  // how long after the folder's time it was read
    bool readAgain;
  } cases[] = {
      {500'000'000, 0, true},  // read in the same tick as the last change
      {500'000'000, 50'000'000, true}, {500'000'000, 300'000'000, false},
      {0, 1'500'000'000, true},        {0, 3'000'000'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readAfterNanoseconds);
    TempDir dir;
    writeFile(dir / "OLD.TXT", "x");
    vdos::HostRoot root;
    ASSERT_TRUE(vdos::openRoot(dir.path().string(), root));
    FrozenFolderClock clock;
    clock.stamp_.tv_nsec = c.stampNanoseconds;
    const int64_t at =
        int64_t{clock.stamp_.tv_sec} * 1'000'000'000 + c.stampNanoseconds + c.readAfterNanoseconds;
    clock.now_ = {static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
    vdos::FolderTables tables(&clock);
    ASSERT_NE(tables.current(2, {}, root.fd.get(), root, 0), nullptr);
    writeFile(dir / "NEW.TXT", "x");  // the folder's times, as seen, do not move
    clock.now_.tv_sec += 10;
    const vdos::FolderTable* table = tables.current(2, {}, root.fd.get(), root, 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->byHost.count("NEW.TXT") == 1, c.readAgain);
  }
}

// The system's times, read by a clock that runs well ahead: every folder looks settled
// long ago, so a table is read again only when the folder's times say it changed.
class LateFolderClock : public vdos::FolderClock {
 public:
  timespec now() const override {
    timespec t = FolderClock::now();
    t.tv_sec += 3600;
    return t;
  }
};

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A tool that puts a folder's modification time back after it changed the folder (an
// archiver, a sync) leaves only the change time moved: the listing still shows the change.
TEST(FolderTables, AFolderWhoseModificationTimeWasPutBackIsReadAgain) {
  const struct {
    const char* what;
    void (*change)(const fs::path& folder);
    Names listed;
  } cases[] = {
      {"a name added",
       [](const fs::path& folder) { writeFile(folder / "NEW.TXT", "new"); },
       {".", "..", "NEW.TXT", "OLD.TXT"}},
      {"a name renamed",
       [](const fs::path& folder) { fs::rename(folder / "OLD.TXT", folder / "NEW.TXT"); },
       {".", "..", "NEW.TXT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree;
    const fs::path folder = tree / "KEPT";
    fs::create_directory(folder);
    writeFile(folder / "OLD.TXT", "old");
    const LateFolderClock clock;
    VirtualDos dos({{'C', tree.path().string(), 0}}, vdos::FileIo::system(), &clock);
    auto listAll = [&dos] {
      Names names;
      for (uint16_t r = dos.findFirst("C:\\KEPT\\*.*", 0x37); r == kDosOk; r = dos.findNext()) {
        names.emplace_back(reinterpret_cast<const char*>(dos.searchRecord() + kFindName));
      }
      std::sort(names.begin(), names.end());
      return names;
    };
    ASSERT_EQ(listAll(), (Names{".", "..", "OLD.TXT"}));
    struct stat before {};
    ASSERT_EQ(stat(folder.c_str(), &before), 0);
    c.change(folder);
    // The modification time put back; the change time moves with that, once the clock
    // that stamps it has ticked since the folder was last changed.
    const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    struct stat after {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
      ASSERT_EQ(stat(folder.c_str(), &after), 0);
      if (!sameTime(after.st_ctim, before.st_ctim)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(sameTime(after.st_mtim, before.st_mtim));
    ASSERT_FALSE(sameTime(after.st_ctim, before.st_ctim)) << "the change time never moved";
    EXPECT_EQ(listAll(), c.listed);
  }
}

TEST(FolderTables, SweepDropsTablesOfFoldersGoneAndNeverReusesTheirNumbers) {
  TempDir dir;
  vdos::FolderTables tables;
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 3; ++i) {
    const fs::path sub = dir / numbered("D", i);
    fs::create_directory(sub);
    vdos::HostRoot root;
    ASSERT_TRUE(vdos::openRoot(sub.string(), root));
    vdos::FolderTable* table = tables.current(2, {sub.filename().string()}, root.fd.get(), root, 0);
    ASSERT_NE(table, nullptr);
    numbers.push_back(table->number);
  }
  tables.sweep([](const vdos::FolderTable& table) { return table.hostPath[0] == "D1"; });
  EXPECT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables.find(numbers[1]), nullptr);
  EXPECT_NE(tables.find(numbers[2]), nullptr);
  vdos::HostRoot root;
  ASSERT_TRUE(vdos::openRoot(dir.path().string(), root));
  const vdos::FolderTable* added = tables.current(2, {}, root.fd.get(), root, 0);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(std::count(numbers.begin(), numbers.end(), added->number), 0);
}

size_t heapInUse() {
  return mallinfo2().uordblks;
}

// Every change of a listed folder used to leave a copy of its names behind for good.
TEST(FolderTables, ListingAChangingFolderOverAndOverKeepsMemoryFlat) {
  TempDir tree;
  fs::create_directory(tree / "PHOTOS");
  for (int i = 0; i < 150; ++i)
    writeFile(tree / "PHOTOS" / (numbered("Holiday picture ", i, ".jpeg")), "");
  VirtualDos dos{{{'C', tree.path().string(), 0}}};
  auto listAll = [&dos] {
    int count = 0;
    for (uint16_t r = dos.findFirst("C:\\PHOTOS\\*.*", 0x37); r == kDosOk; r = dos.findNext()) {
      ++count;
    }
    return count;
  };
  ASSERT_EQ(listAll(), 152);
  const size_t before = heapInUse();
  for (int round = 0; round < 600; ++round) {
    const fs::path extra = tree / "PHOTOS" / (numbered("Extra picture ", round, ".jpeg"));
    writeFile(extra, "");
    ASSERT_EQ(listAll(), 153);
    fs::remove(extra);
    ASSERT_EQ(listAll(), 152);
  }
  // Under the sanitizers the allocator keeps its own books and reports nothing here.
  EXPECT_LT(heapInUse(), before + 1'000'000);
}

}  // namespace
}  // namespace nuvexa::test
