// The real DOS machine's host side without a machine: NVXWIN's discovery record as the host
// reads it (untrusted input), a window mapped from a RAM file, and the FAT images' chores
// (skipped, saying why, without mtools or dosfstools).
#include "host/dos_machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/client.h"
#include "host/host_ring.h"
#include "host/ram_record.h"
#include "host/ram_window.h"
#include "support/dos_machine_support.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One discovery record's fields; the defaults form a record the tests expect to be taken, where
// segment 0x2400 times 16 gives the physical address 0x24000 and the window is 16 KiB.
struct Record {
  const char* magic = "NVXW";
  uint16_t version = 1;
  uint16_t segment = 0x2400;
  uint32_t size = 16384;
  uint32_t physical = 0x24000;
};

// Lays the record out in 16 bytes: magic at 0, version at 4, segment at 6, size at 8 and physical
// address at 12, each number low byte first, so segment 0x2400 becomes 00h 24h at bytes 6 and 7.
std::vector<uint8_t> bytesOf(const Record& record) {
  std::vector<uint8_t> bytes(16);
  std::memcpy(bytes.data(), record.magic, 4);
  // Writes the low `count` bytes of `value`; version and segment keep only their low 16 bits.
  auto put = [&](size_t at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(4, record.version, 2);
  put(6, record.segment, 2);
  put(8, record.size, 4);
  put(12, record.physical, 4);
  return bytes;
}

TEST(DiscoveryRecord, TakesOnlyARecordThatHolds) {
  constexpr uint64_t kRam = 4 * 1024 * 1024;
  struct Case {
    const char* name;
    Record record;
    uint64_t handler;
    uint64_t ram;
    const char* complaint;  // nullptr: taken
  };
  // Each complaint is a piece the error text must contain. Some limits follow from the numbers:
  // "past the RAM file" has its window end at 0x24000 + 16384 = 0x28000, beyond a RAM of 0x25000,
  // and "past the first MiB" ends at 0xFC000 + 65536 = 0x10C000, beyond 0x100000.
  const Case cases[] = {
      {"NVXWIN's own", {}, 0x23950, kRam, nullptr},
      {"a 64 KiB window", {.size = 65536}, 0x23950, kRam, nullptr},
      {"no magic (no service loaded)",
       {.magic = "\0\0\0\0"},
       0xFE6E7,
       kRam,
       "is NVXWIN.COM loaded"},
      {"another version", {.version = 2}, 0x23950, kRam, "version 2"},
      {"segment and address differ", {.physical = 0x24010}, 0x23950, kRam, "differ"},
      {"not on a 4 KiB boundary", {.segment = 0x2410, .physical = 0x24100}, 0x23950, kRam, "4 KiB"},
      {"a window too small for a mailbox", {.size = 13147}, 0x23950, kRam, "13148"},
      {"a huge window", {.size = 0xFFFFFFFF}, 0x23950, kRam, "65536"},
      {"past the first MiB",
       {.segment = 0xFC00, .size = 65536, .physical = 0xFC000},
       0x23950,
       kRam,
       "first MiB"},
      {"past the RAM file", {}, 0x23950, 0x25000, "past the machine's RAM"},
      {"a handler outside the RAM", {}, 0x10FFEF, 1024 * 1024, "outside"},
      {"a handler below its record", {}, 8, kRam, "outside"},
  };
  // SCOPED_TRACE puts the case's name on any failure inside this loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::vector<uint8_t> bytes = bytesOf(c.record);
    const auto place = checkDiscoveryRecord(bytes.data(), c.handler, c.ram, error);
    if (c.complaint == nullptr) {
      ASSERT_TRUE(place) << error;
      EXPECT_EQ(place->offset, c.record.physical);
      EXPECT_EQ(place->size, c.record.size);
    } else {
      EXPECT_FALSE(place);
      EXPECT_NE(error.find(c.complaint), std::string::npos) << error;
      // A refusal must be reported on a single line.
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
}

TEST(DiscoveryRecord, FollowsTheVectorInARamFile) {
  TempDir dir;
  const fs::path ram = dir / "ram";
  // A 1 MiB RAM image. Each vector takes 4 bytes, so vector 0Bh starts at 0Bh * 4 = 2Ch, with the
  // offset first and then the segment, each low byte first.
  std::vector<uint8_t> memory(1024 * 1024);
  // IVT[0Bh] = 2385:0130, so the handler lies at 23980h and the record at 23970h.
  memory[0x2C] = 0x30, memory[0x2D] = 0x01, memory[0x2E] = 0x85, memory[0x2F] = 0x23;
  const std::vector<uint8_t> record = bytesOf({});
  std::copy(record.begin(), record.end(), memory.begin() + 0x23970);
  memory[0x24000] = 0;  // an opened mailbox
  // The signature text follows the mailbox's first byte, so byte 1 of the window reads back as
  // 'N'.
  std::memcpy(&memory[0x24001], "Nuvexa V3.2.5", 13);
  writeFile(ram, std::string(memory.begin(), memory.end()));
  // Owner-only permissions keep the open from meeting the refusal tested at the end.
  fs::permissions(ram, fs::perms::owner_read | fs::perms::owner_write);
  std::string error;
  // With no place given, the window is found through the vector and its record.
  auto window = RamWindow::open(ram, std::nullopt, error);
  ASSERT_TRUE(window) << error;
  EXPECT_EQ(window->place().offset, 0x24000u);
  EXPECT_EQ(window->window().size(), 16384u);
  EXPECT_EQ(window->window().readByte(1), 'N');
  window->window().writeByte(100, 0x5A);  // shared: the file sees it
  // The window is dropped before the file is read back.
  window.reset();
  EXPECT_EQ(readFile(ram)[0x24000 + 100], 0x5A);

  // A place given by hand: the expected anchor 0x1000 is the distance from 0x23000 to the mailbox
  // at 0x24000.
  auto byHand = RamWindow::open(ram, 0x23000, error);
  ASSERT_TRUE(byHand) << error;
  EXPECT_EQ(byHand->anchor(), 0x1000);
  byHand.reset();

  // Without a record: one line naming what was missing.
  memory[0x23970] = 'X';
  // The record's first magic byte is now 'X', so no record is found.
  writeFile(ram, std::string(memory.begin(), memory.end()));
  EXPECT_FALSE(RamWindow::open(ram, std::nullopt, error));
  EXPECT_NE(error.find("no window service record"), std::string::npos) << error;
  // A RAM file that others may write is the whole machine to them: refused.
  fs::permissions(ram, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
  // A place given by hand still fails here, so the permission check does not depend on finding a
  // record.
  EXPECT_FALSE(RamWindow::open(ram, 0x24000, error));
  EXPECT_NE(error.find("others may write"), std::string::npos) << error;
}

TEST(FatImage, MadeLaidReadBackAndChecked) {
  // The skip message carries the reason that fatToolsMissing gives.
  if (const std::string why = fatToolsMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string image = (dir / "c.img").string();
  std::string error;
  ASSERT_TRUE(makeDiskImage(image, kDefaultDiskSize, error)) << error;
  EXPECT_FALSE(makeDiskImage(image, kDefaultDiskSize, error));  // never over an image
  // The partition is expected at sector 63, which is 63 * 512 = 32256 bytes.
  ASSERT_EQ(partitionOffset(image, error), 63u * 512) << error;
  fs::create_directories(dir / "tree" / "SUB");
  writeFile(dir / "tree" / "A.TXT", "alpha\r\n");
  writeFile(dir / "tree" / "SUB" / "B.BIN", std::string(5000, 'b'));
  // The tree is laid into the image, then read back into "back" and compared. One file is also
  // read on its own before the FAT is checked.
  ASSERT_TRUE(layTree(image, (dir / "tree").string(), error)) << error;
  ASSERT_TRUE(readTree(image, (dir / "back").string(), error)) << error;
  EXPECT_EQ(readFile(dir / "back" / "A.TXT"), "alpha\r\n");
  EXPECT_EQ(readFile(dir / "back" / "SUB" / "B.BIN"), std::string(5000, 'b'));
  EXPECT_EQ(readImageFile(image, "SUB/B.BIN", error), std::string(5000, 'b')) << error;
  EXPECT_TRUE(checkFat(image, error)) << error;
}

}  // namespace
}  // namespace nuvexa::test
