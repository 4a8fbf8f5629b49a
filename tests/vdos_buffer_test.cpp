// File handles that read ahead and hold written bytes back: the bytes are exactly those a
// program wrote and reads, everything else in the virtual DOS sees them at once, a full
// disk still shows at the very write that does not fit, and nothing is lost unreported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/temp_dir.h"
#include "vdos/virtual_dos.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;

// Bytes that tell their offset apart, so a block landing in the wrong place shows.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Writes bytes in blocks of `block` as a receive does, until the drive takes less than a
// block; the counts the writes gave, in order.
std::vector<uint16_t> writeBlocks(VirtualDos& dos, uint16_t handle, const std::string& bytes,
                                  uint16_t block) {
  std::vector<uint16_t> counts;
  for (size_t at = 0; at < bytes.size(); at += block) {
    const uint16_t size = static_cast<uint16_t>(std::min<size_t>(block, bytes.size() - at));
    uint16_t done = 0;
    if (dos.writeFile(handle, reinterpret_cast<const uint8_t*>(bytes.data() + at), size, done) !=
        kDosOk) {
      break;
    }
    counts.push_back(done);
    if (done < size) break;
  }
  return counts;
}

// Reads a handle to its end in blocks of `block`; every count but the last two must be full.
std::string readBlocks(VirtualDos& dos, uint16_t handle, uint16_t block) {
  std::string text;
  std::vector<uint8_t> buffer(block);
  uint16_t done = 0;
  while (dos.readFile(handle, buffer.data(), block, done) == kDosOk && done > 0) {
    text.append(reinterpret_cast<const char*>(buffer.data()), done);
    if (done < block) {
      EXPECT_EQ(dos.readFile(handle, buffer.data(), block, done), kDosOk);
      EXPECT_EQ(done, 0) << "a short count only at the end";
      break;
    }
  }
  return text;
}

uint32_t listedSize(VirtualDos& dos, const char* path) {
  if (dos.findFirst(path, 0) != kDosOk) return UINT32_MAX;
  uint32_t size = 0;
  std::memcpy(&size, dos.searchRecord() + kFindSize, sizeof size);
  return size;
}

class VdosBuffer : public ::testing::Test {
 protected:
  TempDir tree;
  VirtualDos dos{{{'C', tree.path().string(), 0}}};
};

TEST_F(VdosBuffer, BytesRoundTripAcrossWindowAndReservationEdges) {
  constexpr size_t kWindow = vdos::FileBuffer::kSize;
  const struct {
    size_t size;
    uint16_t block;
  } cases[] = {{0, 128},           {127, 128},         {128, 128},          {129, 128},
               {kWindow - 1, 128}, {kWindow, 128},     {kWindow + 1, 128},  {300000, 128},
               {700001, 128},      {kWindow + 1, 100}, {kWindow * 2, 65535}};
  for (const auto& c : cases) {
    const std::string bytes = pattern(c.size);
    uint16_t handle = 0;
    ASSERT_EQ(dos.createFile("C:\\ROUND.DAT", 0, handle), kDosOk);
    const std::vector<uint16_t> counts = writeBlocks(dos, handle, bytes, c.block);
    EXPECT_EQ(counts.size(), (c.size + c.block - 1) / c.block) << c.size;
    ASSERT_EQ(dos.closeFile(handle), kDosOk);
    EXPECT_EQ(readFile(tree / "ROUND.DAT"), bytes) << c.size << " written in " << c.block;
    ASSERT_EQ(dos.openFile("C:\\ROUND.DAT", kOpenRead, handle), kDosOk);
    EXPECT_EQ(readBlocks(dos, handle, c.block), bytes) << c.size << " read in " << c.block;
    ASSERT_EQ(dos.closeFile(handle), kDosOk);
  }
}

TEST_F(VdosBuffer, AReadWriteHandleReadsWhatItWroteAndWritesAfterWhatItRead) {
  uint16_t handle = 0;
  uint16_t done = 0;
  uint8_t buffer[4];
  writeFile(tree / "MIX.DAT", "abcdefgh");
  ASSERT_EQ(dos.openFile("C:\\MIX.DAT", kOpenReadWrite, handle), kDosOk);
  ASSERT_EQ(dos.readFile(handle, buffer, 2, done), kDosOk);  // "ab", the window read ahead
  ASSERT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("XY"), 2, done), kDosOk);
  ASSERT_EQ(dos.readFile(handle, buffer, 4, done), kDosOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "efgh");
  ASSERT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("!"), 1, done), kDosOk);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  EXPECT_EQ(readFile(tree / "MIX.DAT"), "abXYefgh!");
}

// What a handle holds back is written before a listing, a date or free space is asked for,
// and before any operation on a path, which the host then sees too.
TEST_F(VdosBuffer, ListingsDatesAndFreeSpaceSeeWhatIsHeldBack) {
  uint16_t handle = 0;
  ASSERT_EQ(dos.createFile("C:\\NEW.DAT", 0, handle), kDosOk);
  writeBlocks(dos, handle, pattern(700), 128);
  EXPECT_EQ(listedSize(dos, "C:\\NEW.DAT"), 700u) << "find-first";
  EXPECT_EQ(fs::file_size(tree / "NEW.DAT"), 700u);
  const struct {
    const char* what;
    bool (*ask)(VirtualDos& dos, uint16_t handle);
  } cases[] = {
      {"find-next", [](VirtualDos& d, uint16_t) { return d.findNext() == kDosNoMoreFiles; }},
      {"5700h",
       [](VirtualDos& d, uint16_t h) {
         uint16_t date = 0;
         uint16_t time = 0;
         return d.getFileTime(h, date, time) == kDosOk;
       }},
      {"36h", [](VirtualDos& d, uint16_t) { return d.diskSpace(3).sectorsPerCluster != 0; }},
      {"4300h",
       [](VirtualDos& d, uint16_t) {
         uint8_t attributes = 0;
         return d.getAttributes("C:\\NEW.DAT", attributes) == kDosOk;
       }},
      {"3Bh", [](VirtualDos& d, uint16_t) { return d.changeDirectory("C:\\") == kDosOk; }},
  };
  uint64_t size = 700;
  ASSERT_EQ(dos.findFirst("C:\\*.DAT", 0), kDosOk);
  for (const auto& c : cases) {
    writeBlocks(dos, handle, pattern(100), 128);
    size += 100;
    ASSERT_TRUE(c.ask(dos, handle)) << c.what;
    EXPECT_EQ(fs::file_size(tree / "NEW.DAT"), size) << c.what;
  }
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
}

// A second handle on a file reads what the first wrote, also after it opened; and a handle
// that read ahead sees a create cut the file and write it anew.
TEST_F(VdosBuffer, HandlesOnOneFileSeeEachOthersBytes) {
  const std::string bytes = pattern(1000);
  uint16_t writer = 0;
  uint16_t reader = 0;
  uint16_t done = 0;
  uint8_t buffer[600];
  ASSERT_EQ(dos.createFile("C:\\NEW.DAT", 0, writer), kDosOk);
  writeBlocks(dos, writer, bytes.substr(0, 700), 128);
  ASSERT_EQ(dos.openFile("C:\\NEW.DAT", kOpenRead, reader), kDosOk);
  ASSERT_EQ(dos.readFile(reader, buffer, 600, done), kDosOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), bytes.substr(0, 600));
  writeBlocks(dos, writer, bytes.substr(700), 128);
  ASSERT_EQ(dos.readFile(reader, buffer, 600, done), kDosOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), bytes.substr(600))
      << "the second handle reads what the first wrote since";
  ASSERT_EQ(dos.closeFile(reader), kDosOk);
  ASSERT_EQ(dos.closeFile(writer), kDosOk);

  ASSERT_EQ(dos.openFile("C:\\NEW.DAT", kOpenRead, reader), kDosOk);
  ASSERT_EQ(dos.readFile(reader, buffer, 10, done), kDosOk);
  ASSERT_EQ(dos.createFile("C:\\NEW.DAT", 0, writer), kDosOk);
  writeBlocks(dos, writer, std::string(20, 'n'), 128);
  ASSERT_EQ(dos.readFile(reader, buffer, 600, done), kDosOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), std::string(10, 'n'));
  ASSERT_EQ(dos.closeFile(reader), kDosOk);
  ASSERT_EQ(dos.closeFile(writer), kDosOk);
  EXPECT_EQ(readFile(tree / "NEW.DAT"), std::string(20, 'n'));
}

TEST_F(VdosBuffer, DestructorWritesWhatIsHeldBack) {
  const std::string bytes = pattern(5000);
  {
    VirtualDos scoped({{'C', tree.path().string(), 0}});
    uint16_t handle = 0;
    ASSERT_EQ(scoped.createFile("C:\\LEFT.DAT", 0, handle), kDosOk);
    writeBlocks(scoped, handle, bytes, 128);
  }
  EXPECT_EQ(readFile(tree / "LEFT.DAT"), bytes);
}

// The close cuts the room reserved past the end, which dates the file: before the date set
// and the archive bit are applied, not after.
TEST_F(VdosBuffer, CloseGivesBackReservedRoomAndKeepsTheDateAndArchiveBit) {
  uint16_t handle = 0;
  ASSERT_EQ(dos.createFile("C:\\DATED.DAT", 0, handle), kDosOk);
  writeBlocks(dos, handle, pattern(1000), 128);
  ASSERT_EQ(dos.setFileTime(handle, 0x2A43, 0x6DAF), kDosOk);  // 2001-02-03 13:45:30
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  struct stat st {};
  ASSERT_EQ(stat((tree / "DATED.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  EXPECT_LT(st.st_blocks * 512, 64 * 1024) << "the room reserved ahead is given back";
  struct tm when {};
  ASSERT_NE(localtime_r(&st.st_mtim.tv_sec, &when), nullptr);
  EXPECT_EQ(when.tm_year, 101);
  EXPECT_EQ(when.tm_mday, 3);
  EXPECT_EQ(when.tm_min, 45);

  const struct {
    const char* what;
    uint16_t count;  // 0: a cut at the position
    bool write;
    uint8_t expected;
  } cases[] = {{"bytes held back", 100, true, kAttrArchive},
               {"a cut", 0, true, kAttrArchive},
               {"nothing written", 0, false, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(dos.setAttributes("C:\\DATED.DAT", 0), kDosOk);
    ASSERT_EQ(dos.openFile("C:\\DATED.DAT", kOpenWrite, handle), kDosOk);
    uint16_t done = 0;
    if (c.write) {
      ASSERT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>(pattern(100).data()),
                              c.count, done),
                kDosOk);
    }
    ASSERT_EQ(dos.closeFile(handle), kDosOk);
    uint8_t attributes = 0xFF;
    ASSERT_EQ(dos.getAttributes("C:\\DATED.DAT", attributes), kDosOk);
    EXPECT_EQ(attributes, c.expected) << c.what;
  }
  EXPECT_EQ(fs::file_size(tree / "DATED.DAT"), 0u) << "the cut at 0 emptied it";
}

// Lowers this process's file-size limit for a test's duration; SIGXFSZ is ignored, as the
// agent ignores it, so that a write past the limit fails with EFBIG.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool lower(rlim_t bytes) {
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

// Room reserved ahead is not held to the file-size limit; the bytes written into it are.
TEST_F(VdosBuffer, AFileSizeLimitIsAShortCountAtTheVeryBlock) {
  FileSizeLimit limit;
  ASSERT_TRUE(limit.lower(10000));
  uint16_t handle = 0;
  ASSERT_EQ(dos.createFile("C:\\LIMIT.DAT", 0, handle), kDosOk);
  const std::vector<uint16_t> counts = writeBlocks(dos, handle, pattern(20000), 128);
  ASSERT_EQ(counts.size(), 79u);
  EXPECT_EQ(counts.back(), 10000 % 128);
  uint16_t done = 1;
  EXPECT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("x"), 1, done), kDosOk);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos.closeFile(handle), kDosOk);
  EXPECT_EQ(readFile(tree / "LIMIT.DAT"), pattern(10000));
}

// Bytes held back that the host then refuses (here: a file-size limit lowered meanwhile)
// fail the handle's next write and its close, never silently.
TEST_F(VdosBuffer, BytesLostAtAFlushFailTheNextWriteAndTheClose) {
  FileSizeLimit limit;
  uint16_t handle = 0;
  ASSERT_EQ(dos.createFile("C:\\LOST.DAT", 0, handle), kDosOk);
  const std::vector<uint16_t> counts = writeBlocks(dos, handle, pattern(4096), 128);
  ASSERT_EQ(counts.size(), 32u);
  EXPECT_EQ(counts.back(), 128);
  ASSERT_TRUE(limit.lower(1000));
  uint8_t attributes = 0;
  ASSERT_EQ(dos.getAttributes("C:\\LOST.DAT", attributes), kDosOk);  // writes them
  uint16_t done = 0;
  EXPECT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("x"), 1, done),
            kDosAccessDenied);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(dos.closeFile(handle), kDosAccessDenied);
}

// A small file system of its own, mounted for the test: a full disk without a drive limit.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : where_(where) {
    mounted_ = mount("nuvexa-test", where.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
    error_ = errno;
  }
  ~SmallDisk() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  std::string why() const { return std::strerror(error_); }

 private:
  fs::path where_;
  bool mounted_ = false;
  int error_ = 0;
};

// The counts plain write(2) gives for the same blocks on a disk just like it.
std::vector<uint16_t> plainCounts(const fs::path& file, const std::string& bytes, uint16_t block) {
  std::vector<uint16_t> counts;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return counts;
  for (size_t at = 0; at < bytes.size(); at += block) {
    const size_t size = std::min<size_t>(block, bytes.size() - at);
    const ssize_t put = write(fd, bytes.data() + at, size);
    counts.push_back(put < 0 ? 0 : static_cast<uint16_t>(put));
    if (counts.back() < size) break;
  }
  close(fd);
  return counts;
}

TEST(VdosFullDisk, AFullDiskIsAShortCountAtTheVeryBlock) {
  const struct {
    size_t before;  // bytes another file already takes
    uint16_t block;
  } cases[] = {{0, 128}, {100000, 128}, {5000, 100}, {0, 4000}};
  for (const auto& c : cases) {
    TempDir folder;
    TempDir reference;
    const SmallDisk disk(folder.path());
    const SmallDisk referenceDisk(reference.path());
    if (!disk.mounted() || !referenceDisk.mounted()) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why();
    }
    writeFile(folder / "OTHER.DAT", std::string(c.before, 'o'));
    writeFile(reference / "OTHER.DAT", std::string(c.before, 'o'));
    const std::string bytes = pattern(300000);
    const std::vector<uint16_t> expected = plainCounts(reference / "FULL.DAT", bytes, c.block);
    ASSERT_LT(expected.back(), c.block) << "the disk must fill up";

    VirtualDos dos({{'C', folder.path().string(), 0}});
    uint16_t handle = 0;
    ASSERT_EQ(dos.createFile("C:\\FULL.DAT", 0, handle), kDosOk);
    const std::vector<uint16_t> counts = writeBlocks(dos, handle, bytes, c.block);
    EXPECT_EQ(counts, expected) << c.before << " taken, blocks of " << c.block;
    uint64_t accepted = 0;
    for (const uint16_t count : counts) accepted += count;
    uint16_t done = 1;
    EXPECT_EQ(dos.writeFile(handle, reinterpret_cast<const uint8_t*>("x"), 1, done), kDosOk);
    EXPECT_EQ(done, 0) << "and 0 after it";
    ASSERT_EQ(dos.closeFile(handle), kDosOk);
    EXPECT_EQ(readFile(folder / "FULL.DAT"), bytes.substr(0, accepted));
  }
}

}  // namespace
}  // namespace nuvexa::test
