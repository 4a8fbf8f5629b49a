// The virtual DOS's path, folder, file, attribute, time and drive services, with the
// result codes a DOS kernel gives, and the guarantee that nothing outside a drive's
// folder is ever reached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "vdos/disk_space.h"
#include "vdos/dos_file_size.h"
#include "vdos/dos_time.h"
#include "vdos/virtual_dos.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test a fresh host folder mapped as C: and an empty second folder mapped as
// D:, both without a size limit (the third field is 0), so drive-relative, cross-drive and device
// cases can be checked against real host files.
class VdosOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Packed DOS times are local times; fixing the zone to UTC makes unpackTime and the host's
    // modification times line up with timegm in the tests that compare them, and LocalZone
    // restores exactly this setting.
    setenv("TZ", "UTC", 1);
    tzset();
  }

  void SetUp() override {
    // Each file's content is its own host name, so a read shows which host file a DOS name
    // reached; "dup.txt" and "DUP.TXT" both exist so one upper-case DOS name meets two host names.
    for (const char* name : {"FOO.TXT", "NOEXT", "SUB/A.TXT", "SUB/DEEP/D.TXT", "NONEMPTY/X.TXT",
                             "LongMixedCaseName.txt", "dup.txt", "DUP.TXT",
                             "LongHostDirectory/FILE.TXT", "lowerdir/inner.txt"}) {
      add(name, name);
    }
    // 300 bytes, so 128-byte reads come back as 128, 128, 44 and then 0, and seeks from the end
    // start at 300.
    add("BAR.TXT", std::string(300, 'b'));
    add("RO.TXT", "read only");
    // Mode 0444 is what getAttributes reports as read-only, and what makes create, delete and
    // opening for write refuse this file.
    chmod((tree / "RO.TXT").c_str(), 0444);
    // Two empty folders: EMPTY2 becomes a current directory that must not be removed, EMPTY3 is
    // the one a remove is allowed to take.
    fs::create_directory(tree / "EMPTY2");
    fs::create_directory(tree / "EMPTY3");
  }

  // Creates any missing parent folders first, so a name such as "SUB/DEEP/D.TXT" builds the whole
  // chain.
  void add(const std::string& name, const std::string& content) {
    fs::create_directories((tree / name).parent_path());
    writeFile(tree / name, content);
  }

  // Returns the whole file read through DOS calls in 64-byte pieces, or "<not opened>" when the
  // open fails; reading stops on an error or at the first zero-byte read, and the handle is always
  // closed so a loop of reads never fills the handle table.
  std::string read(const char* path) {
    uint16_t handle = 0;
    if (dos.openFile(path, kOpenRead, handle) != kDosOk) return "<not opened>";
    std::string text;
    uint8_t buffer[64];
    uint16_t done = 0;
    while (dos.readFile(handle, buffer, sizeof buffer, done) == kDosOk && done > 0) {
      text.append(reinterpret_cast<char*>(buffer), done);
    }
    dos.closeFile(handle);
    return text;
  }

  // Drive 0 asks for the current drive and 3 for C:, as the drive tests show; a failure comes back
  // as "<error N>" so the result code appears in the expectation.
  std::string cwd(uint8_t drive = 0) {
    char out[kCurrentDirSize];
    const uint16_t result = dos.currentDirectory(drive, out);
    return result == kDosOk ? out : "<error " + std::to_string(result) + ">";
  }

  std::string xattr(const fs::path& path) {
    char text[32];
    const ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text);
    return length < 0 ? "<none>" : std::string(text, static_cast<size_t>(length));
  }

  TempDir tree;
  TempDir other;
  VirtualDos dos{{{'C', tree.path().string(), 0}, {'D', other.path().string(), 0}}};
};

// --- Drives --------------------------------------------------------------------------

TEST_F(VdosOps, DrivesAndTheirCurrentDirectories) {
  // currentDrive and selectDrive count from 0 (C: is 2, D: is 3), while cwd and diskSpace take 1
  // for A:, 3 for C: and 0 for the current drive.
  EXPECT_EQ(dos.currentDrive(), 2) << "C: when it is mapped";
  // selectDrive returns 26 whether or not the letter is mapped, and an unmapped letter leaves the
  // current drive unchanged.
  EXPECT_EQ(dos.selectDrive(10), 26);  // K: is not mapped: C: stays
  EXPECT_EQ(dos.currentDrive(), 2);
  // K: is drive 11 when counting from A: as 1; 27 on the next lines is past Z:, so both give the
  // invalid disk-space shape.
  EXPECT_EQ(cwd(11), "<error 15>");
  EXPECT_EQ(dos.diskSpace(11).sectorsPerCluster, kDiskSpaceInvalid);
  EXPECT_EQ(dos.diskSpace(27).sectorsPerCluster, kDiskSpaceInvalid);

  ASSERT_EQ(dos.changeDirectory("c:\\sub\\deep"), kDosOk);
  // A path with another drive letter changes only that drive's directory; the current drive stays
  // C:, so C:'s directory is read next.
  ASSERT_EQ(dos.changeDirectory("D:\\"), kDosOk);  // another drive's directory only
  EXPECT_EQ(cwd(), "SUB\\DEEP");
  dos.selectDrive(3);
  EXPECT_EQ(dos.currentDrive(), 3);
  // D: keeps its own directory, still the root, while C: remembers SUB\DEEP for the cwd(3) check
  // and for "C:D.TXT".
  EXPECT_EQ(cwd(), "");
  EXPECT_EQ(cwd(3), "SUB\\DEEP");
  EXPECT_EQ(read("C:D.TXT"), "SUB/DEEP/D.TXT") << "relative to C:'s own directory";

  // With no C: in the map the first listed letter, E: (4), becomes current, not the lowest letter
  // D:.
  VirtualDos withoutC({{'E', other.path().string(), 0}, {'D', tree.path().string(), 0}});
  EXPECT_EQ(withoutC.currentDrive(), 4) << "else the first mapped letter";
}

TEST_F(VdosOps, MissingFolderIsADriveThatDoesNotAnswer) {
  // The mapped folder does not exist yet; every path service answers drive-not-ready, while
  // selecting the drive still succeeds.
  VirtualDos missing({{'C', (tree / "gone").string(), 0}});
  uint16_t handle = 0;
  uint8_t attributes = 0;
  EXPECT_EQ(missing.diskSpace(3).sectorsPerCluster, kDiskSpaceInvalid);
  EXPECT_EQ(missing.findFirst("C:\\*.*", 0x37), kDosDriveNotReady);
  EXPECT_EQ(missing.makeDirectory("C:\\X"), kDosDriveNotReady);
  EXPECT_EQ(missing.changeDirectory("C:\\"), kDosDriveNotReady);
  EXPECT_EQ(missing.openFile("C:\\X", kOpenRead, handle), kDosDriveNotReady);
  EXPECT_EQ(missing.createFile("C:\\X", 0, handle), kDosDriveNotReady);
  EXPECT_EQ(missing.deleteFile("C:\\X"), kDosDriveNotReady);
  EXPECT_EQ(missing.getAttributes("C:\\X", attributes), kDosDriveNotReady);
  EXPECT_EQ(missing.selectDrive(2), 26);
  EXPECT_EQ(missing.currentDrive(), 2) << "still a drive";
  // Creating the folder afterwards makes the same VirtualDos answer, so the folder's existence is
  // checked on each call rather than once when the drive is built.
  fs::create_directory(tree / "gone");
  EXPECT_NE(missing.diskSpace(3).sectorsPerCluster, kDiskSpaceInvalid) << "answers once there";
}

TEST_F(VdosOps, DiskSpaceHasFat16Shape) {
  const struct {
    uint64_t total, free;
    DiskSpace expected;
  } cases[] = {
      {10000, 4000, {1, 7, 512, 19}},
      {uint64_t{1} << 30, uint64_t{1} << 29, {64, 16384, 512, 32768}},
      {uint64_t{100} << 30, uint64_t{50} << 30, {64, 65535, 512, 65535}},  // about 2 GB
      {uint64_t{1} << 62, uint64_t{1} << 62, {64, 65535, 512, 65535}},
  };
  for (const auto& c : cases) {
    const DiskSpace space = vdos::fatGeometry(c.total, c.free);
    EXPECT_EQ(space.sectorsPerCluster, c.expected.sectorsPerCluster) << c.total;
    EXPECT_EQ(space.freeClusters, c.expected.freeClusters) << c.total;
    EXPECT_EQ(space.bytesPerSector, 512);
    EXPECT_EQ(space.totalClusters, c.expected.totalClusters) << c.total;
  }
  // The real host figures can only be checked loosely: at most 64 sectors per cluster and never
  // more free than total clusters.
  const DiskSpace real = dos.diskSpace(0);
  EXPECT_LE(real.sectorsPerCluster, 64);
  EXPECT_LE(real.freeClusters, real.totalClusters);
}

TEST_F(VdosOps, DriveLimitMakesAFullDiskReal) {
  // OLD.DAT uses 2000 of the 10000-byte limit, leaving 8000 bytes, which is 15 whole 512-byte
  // clusters.
  add("L/OLD.DAT", std::string(2000, 'o'));
  VirtualDos limited({{'C', (tree / "L").string(), 10000}});
  DiskSpace space = limited.diskSpace(3);
  EXPECT_EQ(space.totalClusters, 19);  // 10000 bytes in 512-byte clusters
  EXPECT_EQ(space.freeClusters, 15);   // 8000 left
  uint16_t handle = 0;
  uint16_t done = 0;
  const std::vector<uint8_t> block(5000, 'x');
  ASSERT_EQ(limited.createFile("C:\\NEW.DAT", 0, handle), kDosOk);
  EXPECT_EQ(limited.writeFile(handle, block.data(), 5000, done), kDosOk);
  EXPECT_EQ(done, 5000);
  // Only 3000 of the 8000 remaining bytes are left after the first 5000, so the second write
  // reports 3000 done with success, and the next one 0, rather than an error.
  EXPECT_EQ(limited.writeFile(handle, block.data(), 5000, done), kDosOk);
  EXPECT_EQ(done, 3000) << "short, not silently lost";
  EXPECT_EQ(limited.writeFile(handle, block.data(), 10, done), kDosOk);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(limited.diskSpace(3).freeClusters, 0);
  ASSERT_EQ(limited.closeFile(handle), kDosOk);
  EXPECT_EQ(fs::file_size(tree / "L/NEW.DAT"), 8000u);
  // Deleting OLD.DAT gives back its 2000 bytes: 2000 / 512 rounds down to 3 free clusters.
  ASSERT_EQ(limited.deleteFile("C:\\OLD.DAT"), kDosOk);
  EXPECT_EQ(limited.diskSpace(3).freeClusters, 3);  // 2000 bytes free again
}

// 36h from the host file system's figures: total and free each clamped to FAT16's limits;
// a drive limit is the drive's size, its free space never more than the host still has.
class FixedDisk : public vdos::FileIo {
 public:
  uint64_t blocks = 0;
  uint64_t available = 0;
  // Reports the fields the case sets (in 4096-byte fragments) and zeroes every other one; 0 is
  // returned as the success result.
  int fstatvfs(int, struct statvfs* out) override {
    *out = {};
    out->f_frsize = 4096;
    out->f_blocks = blocks;
    out->f_bavail = available;
    return 0;
  }
};

TEST(VdosDiskSpace, HostFiguresInFat16ShapeAndALimitAsTheDriveSize) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const struct {
    uint64_t total, free, limit;
    DiskSpace expected;
  } cases[] = {
      {100 * kMiB, 40 * kMiB, 0, {4, 20480, 512, 51200}},
      {100 * kGiB, 1 * kGiB, 0, {64, 32768, 512, 65535}},  // total clamped, free as it is
      {100 * kGiB, 50 * kGiB, 0, {64, 65535, 512, 65535}},
      {100 * kGiB, 50 * kGiB, 10 * kMiB, {1, 20480, 512, 20480}},
      {100 * kGiB, 1 * kMiB, 10 * kMiB, {1, 2048, 512, 20480}},  // the host is nearly full
  };
  TempDir tree;
  for (const auto& c : cases) {
    FixedDisk disk;
    // The host figures are given in 4096-byte fragments, matching f_frsize above, so totals are
    // divided down here.
    disk.blocks = c.total / 4096;
    disk.available = c.free / 4096;
    VirtualDos dos({{'C', tree.path().string(), c.limit}}, disk);
    const DiskSpace space = dos.diskSpace(3);
    EXPECT_EQ(space.sectorsPerCluster, c.expected.sectorsPerCluster) << c.total << " " << c.limit;
    EXPECT_EQ(space.freeClusters, c.expected.freeClusters) << c.total << " " << c.free;
    EXPECT_EQ(space.bytesPerSector, 512);
    EXPECT_EQ(space.totalClusters, c.expected.totalClusters) << c.total << " " << c.limit;
  }
}

// A limited drive whose folder other processes write into too.
class LimitedDrive : public ::testing::Test {
 protected:
  // 4096 bytes is 8 clusters of 512 bytes.
  static constexpr uint64_t kLimit = 4096;

  // Writes count bytes in blocks of 128, as a receive does; the bytes the drive took.
  uint32_t receive(const char* path, uint32_t count) {
    uint16_t handle = 0;
    if (dos.createFile(path, 0, handle) != kDosOk) return 0;
    const std::vector<uint8_t> block(128, 'r');
    uint32_t taken = 0;
    for (uint32_t left = count; left > 0;) {
      uint16_t done = 0;
      const uint16_t size = static_cast<uint16_t>(std::min<uint32_t>(left, 128));
      if (dos.writeFile(handle, block.data(), size, done) != kDosOk || done == 0) break;
      taken += done;
      left -= done;
    }
    dos.closeFile(handle);
    return taken;
  }

  TempDir folder;
  VirtualDos dos{{{'C', folder.path().string(), kLimit}}};
};

TEST_F(LimitedDrive, CountsWhatOthersWroteBeforeACreate) {
  // OTHER.DAT's 4000 bytes leave 96 of the 4096: the first 128-byte block is cut to 96 and the
  // next one takes nothing, ending the receive.
  ASSERT_EQ(dos.diskSpace(3).freeClusters, 8) << "measured while the folder is empty";
  writeFile(folder / "OTHER.DAT", std::string(4000, 'o'));
  EXPECT_EQ(receive("C:\\NEW.DAT", 3000), 96u);
  EXPECT_EQ(fs::file_size(folder / "NEW.DAT"), 96u);
}

TEST_F(LimitedDrive, CountsWhatOthersWroteDuringAWriteOnceTheFigureIsOld) {
  uint16_t handle = 0;
  uint16_t done = 0;
  const std::vector<uint8_t> block(3000, 'x');
  ASSERT_EQ(dos.createFile("C:\\NEW.DAT", 0, handle), kDosOk);
  writeFile(folder / "OTHER.DAT", std::string(4000, 'o'));
  // Waiting past kUsageValidity makes the usage figure taken at the create stale, so the write
  // measures the folder again and sees OTHER.DAT.
  std::this_thread::sleep_for(VirtualDos::kUsageValidity + std::chrono::milliseconds(100));
  ASSERT_EQ(dos.writeFile(handle, block.data(), 3000, done), kDosOk);
  EXPECT_EQ(done, 96);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
}

TEST_F(LimitedDrive, RoomOthersFreedIsUsedAtOnce) {
  writeFile(folder / "OTHER.DAT", std::string(4000, 'o'));
  uint16_t handle = 0;
  uint16_t done = 0;
  const std::vector<uint8_t> block(3000, 'x');
  ASSERT_EQ(dos.createFile("C:\\NEW.DAT", 0, handle), kDosOk);
  // The figure taken at the create still counts OTHER.DAT; the 3000-byte write does not fit by it,
  // so the space is measured again and the freed room is found.
  fs::remove(folder / "OTHER.DAT");
  ASSERT_EQ(dos.writeFile(handle, block.data(), 3000, done), kDosOk);
  EXPECT_EQ(done, 3000) << "a write that does not fit by the old figure measures again";
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
}

TEST_F(LimitedDrive, AReceiveOverAFileHasTheRoomOfTheFileItReplaces) {
  writeFile(folder / "OLD.DAT", std::string(3000, 'o'));
  // OLD.DAT's 3000 bytes leave 1096 bytes, 2 whole clusters.
  ASSERT_EQ(dos.diskSpace(3).freeClusters, 2);
  EXPECT_EQ(receive("C:\\OLD.DAT", 4000), 4000u) << "the create empties the old file first";
  EXPECT_EQ(fs::file_size(folder / "OLD.DAT"), 4000u);
  // The second receive replaces the 4000-byte file, so 4096 bytes are available and the extra 104
  // are refused.
  EXPECT_EQ(receive("C:\\OLD.DAT", 4200), 4096u) << "and the drive still has its size";
}

// --- Paths, names and safety ---------------------------------------------------------

TEST_F(VdosOps, HostNamesAreReachedOnlyByTheirDosNames) {
  const struct {
    const char* path;
    const char* content;
  } cases[] = {
      {"C:\\LONGMI~1.TXT", "LongMixedCaseName.txt"},
      {"C:\\LongMixedCaseName.txt", "<not opened>"},
      {"C:\\LONGMIXE.TXT", "<not opened>"},
      {"C:\\dup.txt", "DUP.TXT"},
      {"C:\\DUP~1.TXT", "dup.txt"},
      {"C:\\LOWERDIR\\INNER.TXT", "lowerdir/inner.txt"},
      {"c:/lowerdir/inner.txt", "lowerdir/inner.txt"},
      {"C:\\LONGHO~1\\FILE.TXT", "LongHostDirectory/FILE.TXT"},
      {"C:\\LongHostDirectory\\FILE.TXT", "<not opened>"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.path), c.content) << c.path;

  ASSERT_EQ(dos.changeDirectory("C:\\LONGHO~1"), kDosOk);
  EXPECT_EQ(cwd(), "LONGHO~1");
  ASSERT_EQ(dos.deleteFile("C:\\DUP~1.TXT"), kDosOk);
  EXPECT_FALSE(fs::exists(tree / "dup.txt"));
  EXPECT_TRUE(fs::exists(tree / "DUP.TXT"));
  // The leading backslash starts at C:'s root even though C:'s current directory is now LONGHO~1.
  ASSERT_EQ(dos.deleteFile("\\LONGMI~1.TXT"), kDosOk);
  EXPECT_FALSE(fs::exists(tree / "LongMixedCaseName.txt"));
}

TEST_F(VdosOps, NamesMadeFromDosAreUpperCaseEightThreeOnTheHost) {
  uint16_t handle = 0;
  // Each name is made upper case and cut to eight plus three characters; a trailing dot leaves a
  // name without an extension.
  for (const char* name : {"C:\\LONGFILENAME.TXT", "C:\\lowcase.txt", "C:\\TRAIL."}) {
    ASSERT_EQ(dos.createFile(name, 0, handle), kDosOk) << name;
    dos.closeFile(handle);
  }
  ASSERT_EQ(dos.makeDirectory("C:\\LongDirectoryName"), kDosOk);
  for (const char* host : {"LONGFILE.TXT", "LOWCASE.TXT", "TRAIL", "LONGDIRE"}) {
    EXPECT_TRUE(fs::exists(tree / host)) << host;
  }
  EXPECT_EQ(dos.changeDirectory("C:\\LONGDIRECTORYNAME"), kDosOk);
  EXPECT_EQ(cwd(), "LONGDIRE");
  // umask can only be read by setting it, so it is set to 0 and put straight back; the expected
  // permissions are 0755 for a folder and 0644 for a file, less that mask.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(fs::status(tree / "LONGDIRE").permissions(), fs::perms(0755 & ~mask));
  EXPECT_EQ(fs::status(tree / "LOWCASE.TXT").permissions(), fs::perms(0644 & ~mask));
}

TEST_F(VdosOps, NothingOutsideTheFolderIsReached) {
  // The path goes one level above the drive's folder, so this file is outside it and is removed by
  // hand at the end.
  add("../outside-secret", "secret");  // beside the drive's folder
  TempDir outside;
  writeFile(outside / "SECRET.TXT", "secret");
  fs::create_directory_symlink(outside.path(), tree / "OUT");
  fs::create_symlink(outside / "SECRET.TXT", tree / "OUTFILE");
  fs::create_directory_symlink("..", tree / "UP");
  fs::create_directory_symlink("../..", tree / "SUB" / "UPUP");
  // A link whose target stays inside the drive's folder is followed; each other link leaves the
  // folder or points nowhere and is neither listed nor opened.
  fs::create_symlink("FOO.TXT", tree / "IN.TXT");  // stays inside: followed
  fs::create_symlink("MISSING", tree / "DANGLING");

  std::vector<std::string> names;
  // 0x37 asks for every kind of entry except volume labels, so links are missing from the listing
  // only because they are kept out.
  for (uint16_t r = dos.findFirst("C:\\*.*", 0x37); r == kDosOk; r = dos.findNext()) {
    names.push_back(reinterpret_cast<const char*>(dos.searchRecord() + kFindName));
  }
  for (const char* hidden : {"OUT", "OUTFILE", "UP", "DANGLING"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), hidden), 0) << hidden;
  }
  EXPECT_EQ(read("C:\\IN.TXT"), "FOO.TXT");

  uint16_t handle = 0;
  uint8_t attributes = 0;
  EXPECT_EQ(dos.openFile("C:\\OUTFILE", kOpenRead, handle), kDosFileNotFound);
  EXPECT_EQ(dos.openFile("C:\\OUT\\SECRET.TXT", kOpenRead, handle), kDosPathNotFound);
  EXPECT_EQ(dos.openFile("C:\\..\\outside-secret", kOpenRead, handle), kDosPathNotFound);
  EXPECT_EQ(dos.openFile("C:\\SUB\\..\\..\\outside-secret", kOpenRead, handle), kDosPathNotFound);
  EXPECT_EQ(dos.openFile("C:\\UP\\OUTSID~1", kOpenRead, handle), kDosPathNotFound);
  EXPECT_EQ(dos.findFirst("C:\\SUB\\UPUP\\*.*", 0x37), kDosPathNotFound);
  EXPECT_EQ(dos.findFirst("C:\\OUT\\*.*", 0x37), kDosPathNotFound);
  EXPECT_EQ(dos.changeDirectory("C:\\OUT"), kDosPathNotFound);
  EXPECT_EQ(dos.changeDirectory(".."), kDosPathNotFound);
  EXPECT_EQ(dos.getAttributes("C:\\OUTFILE", attributes), kDosFileNotFound);
  EXPECT_EQ(dos.setAttributes("C:\\OUTFILE", kAttrReadOnly), kDosFileNotFound);
  EXPECT_EQ(dos.deleteFile("C:\\OUTFILE"), kDosFileNotFound);
  // Creating over the outward link is refused rather than writing through it; the checks below
  // confirm the target's content and its owner-write bit are unchanged.
  EXPECT_EQ(dos.createFile("C:\\OUTFILE", 0, handle), kDosAccessDenied);
  EXPECT_EQ(dos.removeDirectory("C:\\OUT"), kDosPathNotFound);
  EXPECT_EQ(readFile(outside / "SECRET.TXT"), "secret");
  EXPECT_EQ(fs::status(outside / "SECRET.TXT").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
  // The ".." paths above failed without touching the file beside the drive's folder.
  EXPECT_TRUE(fs::exists(tree.path().parent_path() / "outside-secret"));
  fs::remove(tree.path().parent_path() / "outside-secret");
}

// --- Folders -------------------------------------------------------------------------

TEST_F(VdosOps, FolderResultCodes) {
  // EMPTY2 becomes C:'s current directory, so every way of naming it below meets the
  // current-directory refusal.
  ASSERT_EQ(dos.changeDirectory("C:\\EMPTY2"), kDosOk);
  const struct {
    // Cases run in order and share state: changes move C:'s current directory, EMPTY3 is removed,
    // and the final cwd check depends on the last changes.
    char op;  // m = make, r = remove, c = change
    const char* path;
    uint16_t result;
  } cases[] = {
      {'m', "C:\\SUB", kDosAccessDenied},
      {'m', "C:\\FOO.TXT", kDosAccessDenied},
      {'m', "C:\\NODIR\\NEW", kDosPathNotFound},
      {'m', "C:\\A?B", kDosPathNotFound},
      {'m', "C:\\NUL", kDosAccessDenied},
      {'m', "", kDosPathNotFound},
      {'m', "C:\\SUB\\DEEP\\..\\NEWSIB", kDosOk},
      // A trailing "." names the folder itself, as both real kernels read it; the root,
      // however spelled, is no folder to make (03h there too).
      {'m', "C:\\NEWDIR3\\.", kDosOk},
      {'m', "C:\\SUB\\.", kDosAccessDenied},
      {'m', "C:\\", kDosPathNotFound},
      {'m', "C:\\.", kDosPathNotFound},
      {'m', "C:\\SUB\\", kDosAccessDenied},
      {'m', "C:\\NODIR\\", kDosPathNotFound},
      // A space inside a name: refused here (docs/dos-behaviour.md says why).
      {'m', "C:\\SP ACE", kDosPathNotFound},
      {'r', "C:\\NONEMPTY", kDosAccessDenied},
      {'r', "C:\\EMPTY2", kDosCurrentDirectory},
      {'r', ".", kDosCurrentDirectory},
      {'r', "C:\\EMPTY2\\", kDosCurrentDirectory},
      {'r', "C:\\NONEMPTY\\..\\empty2", kDosCurrentDirectory},
      {'r', "C:\\", kDosCurrentDirectory},
      {'r', "C:\\NODIR", kDosPathNotFound},
      {'r', "C:\\FOO.TXT", kDosPathNotFound},
      {'r', "C:\\EMPTY*", kDosPathNotFound},
      {'r', "", kDosFileNotFound},
      {'r', "C:\\EMPTY3\\", kDosOk},
      {'c', "", kDosFileNotFound},
      {'c', "C:\\NODIR", kDosPathNotFound},
      {'c', "C:\\FOO.TXT", kDosPathNotFound},
      {'c', "K:\\", kDosPathNotFound},
      {'c', "C:\\SUB\\DEEP\\...", kDosPathNotFound},
      {'c', "C:\\SUB\\*", kDosPathNotFound},
      {'c', "\\", kDosOk},
      {'c', "..", kDosPathNotFound},  // never above the root
      {'c', "C:..", kDosPathNotFound},
      {'c', "C:/SUB//DEEP/", kDosOk},
      {'c', "..\\..", kDosOk},
      {'c', "C:SUB", kDosOk},
      {'c', "C:", kDosOk},
  };
  for (const auto& c : cases) {
    // op picks the service; each row shows only the result code it expects.
    const uint16_t result = c.op == 'm'   ? dos.makeDirectory(c.path)
                            : c.op == 'r' ? dos.removeDirectory(c.path)
                                          : dos.changeDirectory(c.path);
    EXPECT_EQ(result, c.result) << c.op << " " << c.path;
  }
  EXPECT_EQ(cwd(), "SUB");
  EXPECT_TRUE(fs::is_directory(tree / "SUB" / "NEWSIB"));
  EXPECT_TRUE(fs::is_directory(tree / "NEWDIR3"));
  EXPECT_FALSE(fs::exists(tree / "EMPTY3"));
  // The current directory of C: is protected even while D: is current.
  ASSERT_EQ(dos.changeDirectory("C:\\EMPTY2"), kDosOk);
  // With D: current, the protected directory is C:'s own, so removal is still refused.
  dos.selectDrive(3);
  EXPECT_EQ(dos.removeDirectory("C:\\EMPTY2"), kDosCurrentDirectory);
}

TEST_F(VdosOps, CurrentDirectoryNeverExceedsSixtyThreeCharacters) {
  // Seven 8-character names and six separators make 62 characters.
  const std::string chain = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG";
  fs::create_directories(tree /
                         "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HH");
  ASSERT_EQ(chain.size(), 62u);
  ASSERT_EQ(dos.changeDirectory(("C:\\" + chain).c_str()), kDosOk);
  EXPECT_EQ(cwd(), chain);
  // 62 plus a separator plus "HH" would be 65 and "H" 64, both over the 63-character limit, and
  // the refused calls leave the current directory where it was.
  EXPECT_EQ(dos.changeDirectory("HH"), kDosPathNotFound) << "65 characters";
  EXPECT_EQ(dos.makeDirectory("H"), kDosPathNotFound) << "64 characters";
  EXPECT_EQ(cwd(), chain);
  // One level up is 6 × 8 + 5 = 53 characters, so a 10-character name reaches 64 and is refused,
  // while a 9-character one reaches exactly 63.
  ASSERT_EQ(dos.changeDirectory(".."), kDosOk);  // 53 characters
  EXPECT_EQ(dos.makeDirectory("XXXXXXXX.X"), kDosPathNotFound) << "64 characters";
  EXPECT_EQ(dos.makeDirectory("XXXXXXX.X"), kDosOk) << "63 characters";
  EXPECT_EQ(dos.changeDirectory("XXXXXXX.X"), kDosOk);
  EXPECT_EQ(cwd().size(), 63u);
}

// A folder deeper than a current directory may be is still reached by a path: the agent
// lists what the host made there with up to 79 characters, as both real kernels do.
TEST_F(VdosOps, AFolderDeeperThanACurrentDirectoryIsReachedByItsPath) {
  const std::string chain =
      "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH";
  add("AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/HHHHHHHH/DEEP.TXT", "deep");
  const std::string list = "C:\\" + chain + "\\*.*";
  // "C:\" (3) plus the 71-character chain plus "\*.*" (4) is 78, under the 79 the comment above
  // allows.
  ASSERT_EQ(list.size(), 78u);
  ASSERT_EQ(dos.findFirst(list.c_str(), 0x37), kDosOk);
  std::vector<std::string> names{reinterpret_cast<const char*>(dos.searchRecord() + kFindName)};
  while (dos.findNext() == kDosOk) {
    names.emplace_back(reinterpret_cast<const char*>(dos.searchRecord() + kFindName));
  }
  // A subfolder listing starts with the "." and ".." entries before the one host file.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "DEEP.TXT"}));
  EXPECT_EQ(read(("C:\\" + chain + "\\DEEP.TXT").c_str()), "deep");
  uint16_t handle = 0;
  ASSERT_EQ(dos.createFile(("C:\\" + chain + "\\NEW.TXT").c_str(), 0, handle), kDosOk);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  // Never a current directory, nor a folder made there.
  EXPECT_EQ(dos.changeDirectory(("C:\\" + chain).c_str()), kDosPathNotFound);
  EXPECT_EQ(dos.makeDirectory(("C:\\" + chain + "\\X").c_str()), kDosPathNotFound);
  EXPECT_EQ(cwd(), "");
}

// --- Files ---------------------------------------------------------------------------

TEST_F(VdosOps, FileResultCodes) {
  uint16_t handle = 0;
  const struct {
    // handle is reused across rows and closed after every successful create or open, so rows never
    // pile up open handles.
    char op;  // c = create, o = open for reading, w = open for writing, d = delete
    const char* path;
    uint16_t result;
  } cases[] = {
      {'c', "C:\\SUB", kDosAccessDenied},
      {'c', "C:\\SUB\\", kDosAccessDenied},
      {'c', "C:\\RO.TXT", kDosAccessDenied},
      {'c', "C:\\A?B.TXT", kDosPathNotFound},
      {'c', "C:\\A*B.TXT", kDosPathNotFound},
      {'c', "C:\\A<B.TXT", kDosPathNotFound},
      {'c', "C:\\E\x82T.TXT", kDosPathNotFound},
      {'c', "C:\\NODIR\\N.TXT", kDosPathNotFound},
      {'c', "K:\\N.TXT", kDosPathNotFound},
      {'c', "C:\\CON", kDosAccessDenied},
      {'o', "C:\\MISSING.TXT", kDosFileNotFound},
      {'o', "C:\\NODIR\\X.TXT", kDosPathNotFound},
      {'o', "C:\\SUB", kDosAccessDenied},
      {'o', "C:\\", kDosAccessDenied},
      {'o', "", kDosFileNotFound},
      {'o', "C:\\F*.TXT", kDosFileNotFound},
      {'o', "C:\\FOO.TXT\\X", kDosPathNotFound},
      {'o', "C:\\PRN.LOG", kDosAccessDenied},
      {'w', "C:\\RO.TXT", kDosAccessDenied},
      {'w', "C:\\CLOCK$", kDosAccessDenied},
      {'d', "C:\\MISSING.TXT", kDosFileNotFound},
      {'d', "C:\\NODIR\\X.TXT", kDosPathNotFound},
      {'d', "C:\\SUB", kDosAccessDenied},
      {'d', "C:\\RO.TXT", kDosAccessDenied},
      {'d', "C:\\*.TXT", kDosFileNotFound},
      {'d', "", kDosFileNotFound},
      {'d', "C:\\FOO.TXT\\", kDosPathNotFound},
      {'d', "C:\\NUL", kDosAccessDenied},
      {'d', "K:\\FOO.TXT", kDosPathNotFound},
  };
  for (const auto& c : cases) {
    const uint16_t result = c.op == 'c'   ? dos.createFile(c.path, 0, handle)
                            : c.op == 'o' ? dos.openFile(c.path, kOpenRead, handle)
                            : c.op == 'w' ? dos.openFile(c.path, kOpenWrite, handle)
                                          : dos.deleteFile(c.path);
    EXPECT_EQ(result, c.result) << c.op << " " << c.path;
    if (result == kDosOk && c.op != 'd') dos.closeFile(handle);
  }
  EXPECT_TRUE(fs::exists(tree / "RO.TXT"));
  EXPECT_TRUE(fs::exists(tree / "FOO.TXT"));
  // 0x03 is no access mode openFile accepts; a directory or volume attribute on a create is
  // refused before any host file is made.
  EXPECT_EQ(dos.openFile("C:\\FOO.TXT", 0x03, handle), kDosInvalidAccess);
  EXPECT_EQ(dos.createFile("C:\\NEW.TXT", kAttrDirectory, handle), kDosAccessDenied);
  EXPECT_EQ(dos.createFile("C:\\NEW.TXT", kAttrVolume, handle), kDosAccessDenied);
  EXPECT_FALSE(fs::exists(tree / "NEW.TXT"));
}

// 56h moves a file to another name of its drive, and never over an existing name.
TEST_F(VdosOps, RenameMovesAFileWithinItsDriveAndNeverReplaces) {
  const struct {
    const char* from;
    const char* to;
    uint16_t result;
  } refused[] = {
      {"C:\\MISSING.TXT", "C:\\X.TXT", kDosFileNotFound},
      {"C:\\*.TXT", "C:\\X.TXT", kDosFileNotFound},
      {"C:\\NODIR\\A.TXT", "C:\\X.TXT", kDosPathNotFound},
      {"C:\\FOO.TXT", "C:\\BAR.TXT", kDosAccessDenied},
      {"C:\\FOO.TXT", "C:\\foo.txt", kDosAccessDenied},
      {"C:\\FOO.TXT", "C:\\SUB", kDosAccessDenied},
      {"C:\\FOO.TXT", "C:\\NUL", kDosAccessDenied},
      {"C:\\FOO.TXT", "C:\\A*B.TXT", kDosPathNotFound},
      {"C:\\FOO.TXT", "C:\\NODIR\\X.TXT", kDosPathNotFound},
      {"C:\\FOO.TXT", "D:\\X.TXT", kDosNotSameDevice},
      {"C:\\SUB", "C:\\SUB2", kDosAccessDenied},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(dos.renameFile(c.from, c.to), c.result) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(readFile(tree / "FOO.TXT"), "FOO.TXT");
  EXPECT_EQ(readFile(tree / "BAR.TXT"), std::string(300, 'b'));
  EXPECT_TRUE(fs::is_empty(other.path()));

  // The target is read as a DOS path, so "c:/sub/moved.txt" becomes SUB/MOVED.TXT on the host.
  EXPECT_EQ(dos.renameFile("C:\\FOO.TXT", "c:/sub/moved.txt"), kDosOk);
  EXPECT_FALSE(fs::exists(tree / "FOO.TXT"));
  EXPECT_EQ(readFile(tree / "SUB" / "MOVED.TXT"), "FOO.TXT");
  // A host name shown by its alias is renamed by it, to the DOS name given.
  EXPECT_EQ(dos.renameFile("C:\\LONGMI~1.TXT", "C:\\SHORT.TXT"), kDosOk);
  EXPECT_EQ(readFile(tree / "SHORT.TXT"), "LongMixedCaseName.txt");
  EXPECT_FALSE(fs::exists(tree / "LongMixedCaseName.txt"));
  // Listings see the names as they are now.
  EXPECT_NE(dos.findFirst("C:\\FOO.TXT", kFindAllEntries), kDosOk);
  EXPECT_EQ(dos.findFirst("C:\\SHORT.TXT", kFindAllEntries), kDosOk);
  EXPECT_EQ(read("C:\\SUB\\MOVED.TXT"), "FOO.TXT");
}

TEST_F(VdosOps, ReadWriteCountsAndTruncation) {
  uint16_t handle = 0;
  uint16_t done = 0;
  uint8_t buffer[128];
  ASSERT_EQ(dos.openFile("C:\\BAR.TXT", kOpenRead, handle), kDosOk);
  // 300 bytes in 128-byte reads: 128, 128, the 44 left, then 0 at the end with success.
  for (uint16_t expected : {128, 128, 44, 0}) {
    ASSERT_EQ(dos.readFile(handle, buffer, 128, done), kDosOk);
    EXPECT_EQ(done, expected);
  }
  EXPECT_EQ(dos.writeFile(handle, buffer, 1, done), kDosAccessDenied);
  // A read-only handle refuses even a zero-byte write, which on a writable handle would truncate.
  EXPECT_EQ(dos.writeFile(handle, buffer, 0, done), kDosAccessDenied);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  EXPECT_EQ(dos.closeFile(handle), kDosInvalidHandle);
  EXPECT_EQ(dos.readFile(handle, buffer, 1, done), kDosInvalidHandle);
  // 63 has never been an open handle in this fixture.
  EXPECT_EQ(dos.writeFile(63, buffer, 1, done), kDosInvalidHandle);

  // Opening for write does not empty the file: "hello" overwrites the first 5 bytes and only the
  // zero-byte write cuts the rest.
  ASSERT_EQ(dos.openFile("C:\\BAR.TXT", kOpenWrite, handle), kDosOk);
  EXPECT_EQ(dos.readFile(handle, buffer, 1, done), kDosAccessDenied);
  ASSERT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("hello"), 5, done), kDosOk);
  EXPECT_EQ(done, 5);
  ASSERT_EQ(dos.writeFile(handle, buffer, 0, done), kDosOk);  // cuts at the position
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  EXPECT_EQ(readFile(tree / "BAR.TXT"), "hello");

  ASSERT_EQ(dos.createFile("C:\\BAR.TXT", 0, handle), kDosOk);  // over a file: truncates
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  EXPECT_EQ(fs::file_size(tree / "BAR.TXT"), 0u);
}

// 42h: from the start, the position or the end; past the end a write extends the file;
// before the start the position is kept and reported as DOS's 32 bits, and I/O fails.
TEST_F(VdosOps, SeekMovesThePositionAsDosDoes) {
  uint16_t handle = 0;
  // Cases run in order, each offset from where the previous one left the position.
  ASSERT_EQ(dos.openFile("C:\\BAR.TXT", kOpenReadWrite, handle), kDosOk);  // 300 bytes
  const struct {
    uint8_t origin;
    int32_t offset;
    uint16_t result;
    uint32_t position;
  } cases[] = {
      {0, 5, kDosOk, 5},
      {1, 10, kDosOk, 15},
      {2, 0, kDosOk, 300},
      {2, -10, kDosOk, 290},
      {2, 100, kDosOk, 400},
      {0, 0, kDosOk, 0},
      {1, -5, kDosOk, 0xFFFFFFFB},
      {1, 7, kDosOk, 2},
      {3, 0, kDosInvalidFunction, 0},
      {0xFF, 1, kDosInvalidFunction, 0},
  };
  for (const auto& c : cases) {
    uint32_t position = 1234;
    EXPECT_EQ(dos.seekFile(handle, c.origin, c.offset, position), c.result)
        << int(c.origin) << " " << c.offset;
    EXPECT_EQ(position, c.position) << int(c.origin) << " " << c.offset;
  }
  uint8_t byte = 0;
  uint16_t done = 0;
  // The failed seeks left the position at 2, inside the file, so this read returns a byte.
  ASSERT_EQ(dos.readFile(handle, &byte, 1, done), kDosOk);
  EXPECT_EQ(done, 1);
  uint32_t position = 0;
  ASSERT_EQ(dos.seekFile(handle, 0, -1, position), kDosOk);
  EXPECT_EQ(dos.readFile(handle, &byte, 1, done), kDosAccessDenied) << "before the start";
  EXPECT_EQ(dos.writeFile(handle, &byte, 1, done), kDosAccessDenied) << "before the start";
  EXPECT_EQ(dos.seekFile(handle, 7, 0, position), kDosInvalidFunction);
  EXPECT_EQ(dos.seekFile(19, 0, 0, position), kDosInvalidHandle);
  // Handle 1 is a standard device, where a seek succeeds.
  EXPECT_EQ(dos.seekFile(1, 0, 0, position), kDosOk) << "a device";
  // Seek then write: the write lands at the position; a zero-byte write cuts there.
  ASSERT_EQ(dos.seekFile(handle, 0, 5, position), kDosOk);
  ASSERT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("XY"), 2, done), kDosOk);
  ASSERT_EQ(dos.seekFile(handle, 0, 10, position), kDosOk);
  ASSERT_EQ(dos.writeFile(handle, &byte, 0, done), kDosOk);
  ASSERT_EQ(dos.seekFile(handle, 2, 3, position), kDosOk);
  EXPECT_EQ(position, 13u);
  ASSERT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("Z"), 1, done), kDosOk);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  // XY lands at offsets 5 and 6, the zero-byte write at 10 cuts the file to 10 bytes, seeking 3
  // past that end gives 13, and writing Z there fills offsets 10 to 12 with zero bytes.
  EXPECT_EQ(readFile(tree / "BAR.TXT"), std::string("bbbbbXYbbb") + std::string(3, '\0') + "Z");
}

// 45h/46h: a duplicate is the same open file (one position); the file stays open until
// its last handle closes; 68h writes what a handle holds back.
TEST_F(VdosOps, DuplicateHandlesShareOneOpenFile) {
  uint16_t first = 0;
  uint16_t copy = 0;
  uint16_t done = 0;
  // "def" follows "abc" because both handles move one shared position.
  ASSERT_EQ(dos.createFile("C:\\DUP.DAT", 0, first), kDosOk);
  ASSERT_EQ(dos.duplicateHandle(first, copy), kDosOk);
  EXPECT_NE(copy, first);
  ASSERT_EQ(dos.writeFile(first, reinterpret_cast<const uint8_t*>("abc"), 3, done), kDosOk);
  ASSERT_EQ(dos.writeFile(copy, reinterpret_cast<const uint8_t*>("def"), 3, done), kDosOk);
  ASSERT_EQ(dos.commitFile(copy), kDosOk);
  EXPECT_EQ(readFile(tree / "DUP.DAT"), "abcdef") << "committed";
  ASSERT_EQ(dos.closeFile(first), kDosOk);
  ASSERT_EQ(dos.writeFile(copy, reinterpret_cast<const uint8_t*>("g"), 1, done), kDosOk)
      << "still open through the copy";
  uint16_t other = 0;
  ASSERT_EQ(dos.openFile("C:\\FOO.TXT", kOpenRead, other), kDosOk);
  // copy now names FOO.TXT's open file; as it was DUP.DAT's last handle, DUP.DAT is closed and its
  // held-back "g" is written.
  ASSERT_EQ(dos.forceDuplicate(other, copy), kDosOk) << "closes DUP.DAT's last handle";
  EXPECT_EQ(readFile(tree / "DUP.DAT"), "abcdefg");
  uint8_t buffer[16] = {};
  ASSERT_EQ(dos.readFile(copy, buffer, 3, done), kDosOk);
  ASSERT_EQ(dos.readFile(other, buffer + 3, 4, done), kDosOk);
  // Three bytes through copy then four through other give the whole name, so the two share one
  // position.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 7), "FOO.TXT") << "one position";
  const struct {
    uint16_t handle, target, result;
  } refused[] = {{19, 6, kDosInvalidHandle}, {other, 20, kDosInvalidHandle}};
  for (const auto& c : refused) EXPECT_EQ(dos.forceDuplicate(c.handle, c.target), c.result);
  EXPECT_EQ(dos.duplicateHandle(19, copy), kDosInvalidHandle);
  EXPECT_EQ(dos.commitFile(19), kDosInvalidHandle);
  EXPECT_EQ(dos.commitFile(1), kDosOk) << "a device";
  ASSERT_EQ(dos.closeFile(other), kDosOk);
}

TEST_F(VdosOps, HandleTableHoldsFifteenFiles) {
  uint16_t handles[15];
  // Open succeeds with result 0; handles are handed out from 5 upward.
  for (uint16_t& handle : handles) ASSERT_EQ(dos.openFile("C:\\FOO.TXT", kOpenRead, handle), 0);
  EXPECT_EQ(handles[0], 5) << "the first five are the standard devices";
  EXPECT_EQ(handles[14], 19);
  uint16_t more = 0;
  EXPECT_EQ(dos.openFile("C:\\FOO.TXT", kOpenRead, more), kDosTooManyOpenFiles);
  EXPECT_EQ(dos.createFile("C:\\MORE.TXT", 0, more), kDosTooManyOpenFiles);
  // A refused create makes no host file.
  EXPECT_FALSE(fs::exists(tree / "MORE.TXT"));
  ASSERT_EQ(dos.closeFile(handles[7]), kDosOk);
  EXPECT_EQ(dos.openFile("C:\\FOO.TXT", kOpenRead, more), kDosOk);
  // The freed handle, 12, is the lowest free slot and is handed out again.
  EXPECT_EQ(more, handles[7]);
}

TEST_F(VdosOps, DevicesNeverReachAHostFile) {
  uint16_t handle = 0;
  uint16_t done = 0;
  uint8_t buffer[8];
  // NUL as a base name in any folder and with any extension is the device: the 4 bytes are
  // accepted and no host file appears.
  ASSERT_EQ(dos.createFile("C:\\SUB\\NUL.TXT", 0, handle), kDosOk);
  EXPECT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("gone"), 4, done), kDosOk);
  EXPECT_EQ(done, 4);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  // Device names are matched regardless of case; reading NUL gives 0 bytes.
  ASSERT_EQ(dos.openFile("nul", kOpenRead, handle), kDosOk);
  EXPECT_EQ(dos.readFile(handle, buffer, sizeof buffer, done), kDosOk);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  // The other device names cannot be created or opened for reading and writing from DOS, with or
  // without a folder or extension.
  for (const char* device : {"C:\\CON", "AUX.TXT", "C:\\SUB\\COM1", "LPT3.DOC", "CLOCK$"}) {
    EXPECT_EQ(dos.createFile(device, 0, handle), kDosAccessDenied) << device;
    EXPECT_EQ(dos.openFile(device, kOpenReadWrite, handle), kDosAccessDenied) << device;
  }
  EXPECT_FALSE(fs::exists(tree / "SUB" / "NUL.TXT"));
  EXPECT_FALSE(fs::exists(tree / "CON"));
}

TEST_F(VdosOps, FilesTooLargeForDosAreListedAtTheLargestSizeAndRefused) {
  const struct {
    uint64_t host;
    uint32_t listed;
  } sizes[] = {{0, 0},
               {4096, 4096},
               {UINT32_MAX, UINT32_MAX},
               {uint64_t{1} << 32, UINT32_MAX},  // not 0: modulo 2^32 would list it empty
               {(uint64_t{1} << 32) + 300, UINT32_MAX},
               {uint64_t{1} << 50, UINT32_MAX}};
  for (const auto& c : sizes) EXPECT_EQ(vdos::dosFileSize(c.host), c.listed) << c.host;

  // Sparse: the sizes cost no disk space.
  writeFile(tree / "BIG.DAT", "");
  uint16_t handle = 0;
  for (const auto mode : {kOpenRead, kOpenWrite, kOpenReadWrite}) {
    // Resizing makes a sparse file; each mode is tried just over the largest DOS size, where the
    // open is refused, then at exactly that size, where it succeeds.
    fs::resize_file(tree / "BIG.DAT", (uint64_t{1} << 32) + 300);
    EXPECT_EQ(dos.openFile("C:\\BIG.DAT", mode, handle), kDosAccessDenied) << int{mode};
    fs::resize_file(tree / "BIG.DAT", UINT32_MAX);
    ASSERT_EQ(dos.openFile("C:\\BIG.DAT", mode, handle), kDosOk) << "the largest DOS file";
    EXPECT_EQ(dos.closeFile(handle), kDosOk);
  }
}

// --- Dates and times -----------------------------------------------------------------

TEST_F(VdosOps, PackedTimesRoundDownAndClamp) {
  const struct {
    int year, month, day, hour, minute, second;
    uint16_t date, time;
  } cases[] = {
      {2021, 3, 4, 5, 6, 7, 0x5264, 0x28C3},  // odd second rounded down
      {1995, 6, 15, 10, 20, 31, 0x1ECF, 0x528F},
      {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
      {2107, 12, 31, 23, 59, 59, 0xFF9F, 0xBF7D},
      {1975, 6, 1, 12, 0, 0, 0x0021, 0x0000},  // before 1980: the first moment
      {2110, 1, 1, 0, 0, 0, 0xFF9F, 0xBF7D},   // after 2107: the last one
  };
  for (const auto& c : cases) {
    struct tm when {};
    when.tm_year = c.year - 1900;
    when.tm_mon = c.month - 1;
    when.tm_mday = c.day;
    when.tm_hour = c.hour;
    when.tm_min = c.minute;
    when.tm_sec = c.second;
    const vdos::PackedTime packed = vdos::packTime(timegm(&when));
    EXPECT_EQ(packed.date, c.date) << c.year;
    EXPECT_EQ(packed.time, c.time) << c.year;
  }
}

// Fields as a host stamp gives them, packed without range checks.
vdos::PackedTime packFields(int year, int month, int day, int hour, int minute, int second) {
  // The year counts from 1980 in the top 7 bits, month and day below; the time stores seconds
  // halved; out-of-range fields are packed as given so the clamping can be tested.
  return {static_cast<uint16_t>(((year - 1980) << 9) + (month << 5) + day),
          static_cast<uint16_t>((hour << 11) + (minute << 5) + second / 2)};
}

// timegm reads the fields as UTC and ignores TZ.
time_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm when {};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  return timegm(&when);
}

TEST_F(VdosOps, ImpossibleDatesAreClampedIntoTheirFields) {
  const struct {
    int given[6];
    int stored[6];
  } cases[] = {
      {{2000, 2, 30, 13, 45, 30}, {2000, 2, 29, 13, 45, 30}},  // not 2000-03-01
      {{2001, 2, 29, 0, 0, 0}, {2001, 2, 28, 0, 0, 0}},
      {{2100, 2, 29, 0, 0, 0}, {2100, 2, 28, 0, 0, 0}},  // no leap day in 2100
      {{1995, 0, 10, 8, 0, 0}, {1995, 1, 10, 8, 0, 0}},  // not 1994-12-10
      {{1995, 15, 31, 8, 0, 0}, {1995, 12, 31, 8, 0, 0}},
      {{1995, 6, 0, 8, 0, 0}, {1995, 6, 1, 8, 0, 0}},
      {{1995, 4, 31, 8, 0, 0}, {1995, 4, 30, 8, 0, 0}},
      {{1995, 6, 15, 24, 0, 0}, {1995, 6, 15, 23, 0, 0}},  // not the next day
      {{1995, 6, 15, 31, 63, 62}, {1995, 6, 15, 23, 59, 58}},
      {{2107, 12, 31, 23, 59, 58}, {2107, 12, 31, 23, 59, 58}},
  };
  for (const auto& c : cases) {
    const int* g = c.given;
    const int* s = c.stored;
    const vdos::PackedTime clamped =
        vdos::clampTime(packFields(g[0], g[1], g[2], g[3], g[4], g[5]));
    const vdos::PackedTime expected = packFields(s[0], s[1], s[2], s[3], s[4], s[5]);
    EXPECT_EQ(clamped.date, expected.date) << g[0] << "-" << g[1] << "-" << g[2];
    EXPECT_EQ(clamped.time, expected.time) << g[3] << ":" << g[4] << ":" << g[5];
    time_t seconds = 0;
    // unpackTime gives the moment of the clamped fields, so its seconds equal timegm of the stored
    // fields under the suite's UTC zone.
    ASSERT_TRUE(vdos::unpackTime(packFields(g[0], g[1], g[2], g[3], g[4], g[5]), seconds));
    EXPECT_EQ(seconds, utc(s[0], s[1], s[2], s[3], s[4], s[5])) << g[0] << "-" << g[1];
  }

  // Through a handle, as a receive sets it.
  uint16_t handle = 0;
  ASSERT_EQ(dos.createFile("C:\\LEAP.TXT", 0, handle), kDosOk);
  const vdos::PackedTime impossible = packFields(2000, 2, 30, 13, 45, 30);
  // The impossible date is accepted by the handle and clamped before it reaches the host, which
  // shows 29 February 13:45:30.
  ASSERT_EQ(dos.setFileTime(handle, impossible.date, impossible.time), kDosOk);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  struct stat st {};
  ASSERT_EQ(stat((tree / "LEAP.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, utc(2000, 2, 29, 13, 45, 30));
}

// Sets TZ for one scope and restores the suite's UTC.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  ~LocalZone() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;
};

TEST_F(VdosOps, LocalTimesAroundDaylightSavingChangesHaveOneReading) {
  // A POSIX TZ rule: one hour ahead in winter and two in summer, changing on the last Sunday of
  // March and of October.
  const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");  // a POSIX rule: no zone files needed
  const struct {
    int local[6];
    time_t expected;
  } cases[] = {
      {{2021, 1, 15, 12, 0, 0}, utc(2021, 1, 15, 11, 0, 0)},
      {{2021, 7, 15, 12, 0, 0}, utc(2021, 7, 15, 10, 0, 0)},
      // 02:00 .. 03:00 does not exist on 2021-03-28: read as winter time, so 03:30 summer.
      {{2021, 3, 28, 2, 30, 0}, utc(2021, 3, 28, 1, 30, 0)},
      {{2021, 3, 28, 3, 0, 0}, utc(2021, 3, 28, 1, 0, 0)},
      // 02:00 .. 03:00 happens twice on 2021-10-31: the first time, still summer time.
      {{2021, 10, 31, 2, 30, 0}, utc(2021, 10, 31, 0, 30, 0)},
      {{2021, 10, 31, 3, 0, 0}, utc(2021, 10, 31, 2, 0, 0)},
  };
  for (const auto& c : cases) {
    const int* l = c.local;
    time_t seconds = 0;
    ASSERT_TRUE(vdos::unpackTime(packFields(l[0], l[1], l[2], l[3], l[4], l[5]), seconds));
    EXPECT_EQ(seconds, c.expected) << l[1] << "-" << l[2] << " " << l[3] << ":" << l[4];
  }
}

// Makes a host file immutable for one scope: even root cannot change its date then.
class ImmutableFile {
 public:
  // Only sets the flag when the file opens and its current flags can be read; set_ tells whether
  // the change took effect.
  explicit ImmutableFile(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // Clears the flag only if it was set here, so the temporary folder can remove the file
  // afterwards.
  ~ImmutableFile() {
    int flags = 0;
    if (set_ && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)ioctl(fd_, FS_IOC_SETFLAGS, &flags);  // the temporary folder's clean-up tells
    }
    if (fd_ >= 0) close(fd_);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

TEST_F(VdosOps, CloseReportsADateItCouldNotSet) {
  uint16_t handle = 0;
  ASSERT_EQ(dos.openFile("C:\\FOO.TXT", kOpenRead, handle), kDosOk);
  // The date is held by the handle and applied only at the close, by which time the file can no
  // longer take it.
  ASSERT_EQ(dos.setFileTime(handle, 0x2A43, 0x6DAF), kDosOk);
  const ImmutableFile immutable(tree / "FOO.TXT");
  if (!immutable.set()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
  EXPECT_EQ(dos.closeFile(handle), kDosAccessDenied);
  // The failed close still frees the handle, so a second close finds it invalid.
  EXPECT_EQ(dos.closeFile(handle), kDosInvalidHandle) << "the handle is closed all the same";
}

TEST_F(VdosOps, TimeSetOnAHandleSurvivesLaterWritesAndTheClose) {
  uint16_t handle = 0;
  uint16_t done = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  ASSERT_EQ(dos.createFile("C:\\TIME1.TXT", 0, handle), kDosOk);
  ASSERT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("abc"), 3, done), kDosOk);
  ASSERT_EQ(dos.setFileTime(handle, 0x2A43, 0x6DAF), kDosOk);  // 2001-02-03 13:45:30
  ASSERT_EQ(dos.getFileTime(handle, date, time), kDosOk);
  EXPECT_EQ(date, 0x2A43);
  EXPECT_EQ(time, 0x6DAF);
  // A write after setFileTime does not replace the date set on the handle; the close applies it to
  // the host file.
  ASSERT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("def"), 3, done), kDosOk);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  ASSERT_EQ(dos.openFile("C:\\TIME1.TXT", kOpenRead, handle), kDosOk);
  ASSERT_EQ(dos.getFileTime(handle, date, time), kDosOk);
  EXPECT_EQ(date, 0x2A43);
  EXPECT_EQ(time, 0x6DAF);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  struct tm when {};
  // tm_year 101 is 2001 and tm_mon 1 is February, giving the 2001-02-03 13:45:30 set above,
  // compared at the host file-clock's resolution.
  when.tm_year = 101;
  when.tm_mon = 1;
  when.tm_mday = 3;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_sec = 30;
  EXPECT_EQ(
      fs::last_write_time(tree / "TIME1.TXT").time_since_epoch(),
      fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(timegm(&when)))
          .time_since_epoch());
  EXPECT_EQ(dos.getFileTime(63, date, time), kDosInvalidHandle);
  // handle was closed above, so setting a time through it fails.
  EXPECT_EQ(dos.setFileTime(handle, date, time), kDosInvalidHandle);
}

TEST_F(VdosOps, DestructorClosesHandlesApplyingTheirTimes) {
  {
    // The scoped VirtualDos is destroyed with its handle still open; its destruction must still
    // write the date to FOO.TXT, as the fixture's own dos then reads.
    VirtualDos scoped({{'C', tree.path().string(), 0}});
    uint16_t handle = 0;
    ASSERT_EQ(scoped.openFile("C:\\FOO.TXT", kOpenRead, handle), kDosOk);
    ASSERT_EQ(scoped.setFileTime(handle, 0x1ECF, 0x528F), kDosOk);
  }
  uint16_t handle = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  ASSERT_EQ(dos.openFile("C:\\FOO.TXT", kOpenRead, handle), kDosOk);
  ASSERT_EQ(dos.getFileTime(handle, date, time), kDosOk);
  EXPECT_EQ(date, 0x1ECF);
  EXPECT_EQ(time, 0x528F);
}

// --- Attributes ----------------------------------------------------------------------

TEST_F(VdosOps, AttributesRoundTripThroughModeAndExtendedAttribute) {
  uint8_t attributes = 0;
  ASSERT_EQ(dos.getAttributes("C:\\FOO.TXT", attributes), kDosOk);
  // With no extended attribute, a writable file reads as archive only, and the read-only bit comes
  // from the host mode.
  EXPECT_EQ(attributes, kAttrArchive) << "a file without the extended attribute";
  ASSERT_EQ(dos.getAttributes("C:\\RO.TXT", attributes), kDosOk);
  EXPECT_EQ(attributes, kAttrArchive | kAttrReadOnly) << "host mode 0444";
  ASSERT_EQ(dos.getAttributes("C:\\SUB", attributes), kDosOk);
  EXPECT_EQ(attributes, kAttrDirectory);
  ASSERT_EQ(dos.getAttributes("C:\\", attributes), kDosOk);
  EXPECT_EQ(attributes, kAttrDirectory);

  const struct {
    uint8_t value;
    const char* stored;
  } cases[] = {{0x00, "0x00"}, {0x01, "0x01"}, {0x02, "0x02"},
               {0x04, "0x04"}, {0x27, "0x27"}, {0x20, "0x20"}};
  for (const auto& c : cases) {
    ASSERT_EQ(dos.setAttributes("C:\\NOEXT", c.value), kDosOk);
    ASSERT_EQ(dos.getAttributes("noext", attributes), kDosOk);
    EXPECT_EQ(attributes, c.value);
    EXPECT_EQ(xattr(tree / "NOEXT"), c.stored);
    const bool ownerWrite =
        (fs::status(tree / "NOEXT").permissions() & fs::perms::owner_write) != fs::perms::none;
    EXPECT_EQ(ownerWrite, (c.value & kAttrReadOnly) == 0) << int{c.value};
  }
  // Written by another DOS environment on this host.
  ASSERT_EQ(setxattr((tree / "FOO.TXT").c_str(), "user.DOSATTRIB", "0x6\0junk", 8, 0), 0);
  ASSERT_EQ(dos.getAttributes("C:\\FOO.TXT", attributes), kDosOk);
  EXPECT_EQ(attributes, kAttrHidden | kAttrSystem);

  EXPECT_EQ(dos.setAttributes("C:\\FOO.TXT", kAttrDirectory), kDosAccessDenied);
  EXPECT_EQ(dos.setAttributes("C:\\FOO.TXT", kAttrVolume), kDosAccessDenied);
  EXPECT_EQ(dos.setAttributes("C:\\MISSING.TXT", 0), kDosFileNotFound);
  EXPECT_EQ(dos.getAttributes("C:\\NODIR\\X", attributes), kDosPathNotFound);
  EXPECT_EQ(dos.getAttributes("C:\\F*.TXT", attributes), kDosFileNotFound);
  EXPECT_EQ(dos.getAttributes("", attributes), kDosFileNotFound);

  ASSERT_EQ(dos.setAttributes("C:\\SUB", kAttrHidden), kDosOk);
  ASSERT_EQ(dos.getAttributes("C:\\SUB", attributes), kDosOk);
  EXPECT_EQ(attributes, kAttrDirectory | kAttrHidden);
  // A hidden folder is found only when the search attributes include hidden.
  EXPECT_EQ(dos.findFirst("C:\\SUB", kAttrDirectory), kDosNoMoreFiles);
  EXPECT_EQ(dos.findFirst("C:\\SUB", kAttrDirectory | kAttrHidden), kDosOk);
}

TEST_F(VdosOps, ReadOnlyFilesAreRefusedAndArchiveFollowsWrites) {
  uint16_t handle = 0;
  uint16_t done = 0;
  uint8_t attributes = 0;
  // Read-only applies to later opens; the creating handle still writes.
  ASSERT_EQ(dos.createFile("C:\\CRRO.TXT", kAttrReadOnly | kAttrHidden, handle), kDosOk);
  EXPECT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("ok"), 2, done), kDosOk);
  EXPECT_EQ(done, 2) << "the creating handle still writes";
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  ASSERT_EQ(dos.getAttributes("C:\\CRRO.TXT", attributes), kDosOk);
  // Writing through the handle added archive to the attributes given at the create.
  EXPECT_EQ(attributes, kAttrReadOnly | kAttrHidden | kAttrArchive);
  EXPECT_EQ(dos.openFile("C:\\CRRO.TXT", kOpenReadWrite, handle), kDosAccessDenied);
  EXPECT_EQ(dos.createFile("C:\\CRRO.TXT", 0, handle), kDosAccessDenied);
  EXPECT_EQ(dos.deleteFile("C:\\CRRO.TXT"), kDosAccessDenied);
  // Clearing read-only gives back owner write, so the open for write, the write and the delete
  // below succeed.
  ASSERT_EQ(dos.setAttributes("C:\\CRRO.TXT", 0), kDosOk);
  ASSERT_EQ(dos.openFile("C:\\CRRO.TXT", kOpenWrite, handle), kDosOk);
  ASSERT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("x"), 1, done), kDosOk);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  ASSERT_EQ(dos.getAttributes("C:\\CRRO.TXT", attributes), kDosOk);
  EXPECT_EQ(attributes, kAttrArchive) << "closing after a write sets archive";
  EXPECT_EQ(dos.deleteFile("C:\\CRRO.TXT"), kDosOk);
}

}  // namespace
}  // namespace nuvexa::test
