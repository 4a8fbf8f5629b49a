// A host folder whose reading fails part-way must not pass for a folder that ends there:
// the table would drop the entries not seen, and with them their aliases and places.
// This program puts its own readdir in front of the C library's to fail on demand.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vdos/host_fs.h"
#include "vdos/virtual_dos.h"

namespace {
int entriesBeforeFailure = -1;  // -1: never fail
}  // namespace

extern "C" dirent* readdir(DIR* stream) {
  using Readdir = dirent* (*)(DIR*);
  static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  if (entriesBeforeFailure == 0) {
    errno = EIO;
    return nullptr;
  }
  if (entriesBeforeFailure > 0) --entriesBeforeFailure;
  return real(stream);
}

namespace nuvexa::test {
namespace {

using Names = std::vector<std::string>;

class VdosReaddir : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Alpha report.txt", "Beta report.txt", "Gamma report.txt"}) {
      writeFile(tree / name, name);
    }
  }
  void TearDown() override { entriesBeforeFailure = -1; }

  Names list() {
    Names names;
    for (uint16_t r = dos.findFirst("C:\\*.*", 0x37); r == kDosOk; r = dos.findNext()) {
      names.push_back(reinterpret_cast<const char*>(dos.searchRecord() + kFindName));
    }
    return names;
  }

  TempDir tree;
  VirtualDos dos{{{'C', tree.path().string(), 0}}};
};

TEST_F(VdosReaddir, AReadErrorIsNotTheEndOfTheFolder) {
  vdos::HostRoot root;
  ASSERT_TRUE(vdos::openRoot(tree.path().string(), root));
  entriesBeforeFailure = 1;
  std::vector<std::string> names;
  EXPECT_FALSE(vdos::readEntryNames(root.fd.get(), root, names));
}

TEST_F(VdosReaddir, AFailedReadKeepsTheAliasesHandedOut) {
  EXPECT_EQ(list(), (Names{"ALPHAR~1.TXT", "BETARE~1.TXT", "GAMMAR~1.TXT"}));
  writeFile(tree / "Alpha report 2.txt", "new");
  entriesBeforeFailure = 0;
  EXPECT_NE(dos.findFirst("C:\\*.*", 0x37), kDosOk);
  entriesBeforeFailure = -1;
  writeFile(tree / "Alpha report 3.txt", "newer");
  uint16_t handle = 0;
  ASSERT_EQ(dos.openFile("C:\\ALPHAR~1.TXT", kOpenRead, handle), kDosOk);
  char buffer[32] = {};
  uint16_t done = 0;
  ASSERT_EQ(dos.readFile(handle, reinterpret_cast<uint8_t*>(buffer), sizeof buffer - 1, done),
            kDosOk);
  ASSERT_EQ(dos.closeFile(handle), kDosOk);
  EXPECT_STREQ(buffer, "Alpha report.txt");
}

}  // namespace
}  // namespace nuvexa::test
