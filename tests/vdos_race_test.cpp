// A local process that swaps names in a drive's folder while the agent works on them must
// never make the virtual DOS touch a file outside the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "vdos/virtual_dos.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Swaps two names of one folder with RENAME_EXCHANGE until told to stop, for at most
// kMaxSwaps turns.
class Swapper {
 public:
  static constexpr int kMaxSwaps = 2'000'000;

  Swapper(const fs::path& folder, const char* first, const char* second)
      : dir_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        thread_([this, first, second] {
          for (int i = 0; i < kMaxSwaps && !stop_.load(std::memory_order_relaxed); ++i) {
            (void)renameat2(dir_, first, dir_, second, RENAME_EXCHANGE);  // a lost turn is fine
          }
        }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
    close(dir_);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  int dir_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class VdosRace : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(outside / "SECRET.TXT", "secret");
    chmod((outside / "SECRET.TXT").c_str(), 0644);
    writeFile(tree / "VICTIM.TXT", "inside");
    fs::create_symlink(outside / "SECRET.TXT", tree / "SWAP");
    fs::create_symlink("VICTIM.TXT", tree / "VIA.TXT");  // a link that stays inside
  }

  // Whether the outside file is still as it was made: content, mode, no DOS attribute byte.
  bool outsideTouched() {
    const fs::path secret = outside / "SECRET.TXT";
    struct stat st {};
    char text[16];
    return stat(secret.c_str(), &st) != 0 || st.st_size != 6 || (st.st_mode & 07777) != 0644 ||
           getxattr(secret.c_str(), "user.DOSATTRIB", text, sizeof text) >= 0;
  }

  // One receive as the host drives it (create, write, date, close, attributes), and the
  // attribute read a listing makes; failures are expected while the names move.
  int receiveOnce(const char* path) {
    int succeeded = 0;
    uint16_t handle = 0;
    uint16_t done = 0;
    if (dos.createFile(path, 0, handle) == kDosOk) {
      ++succeeded;
      (void)dos.writeFile(handle, reinterpret_cast<const uint8_t*>("x"), 1, done);
      (void)dos.setFileTime(handle, 0x2A43, 0x6DAF);
      (void)dos.closeFile(handle);
    }
    if (dos.setAttributes(path, kAttrReadOnly | kAttrHidden) == kDosOk) ++succeeded;
    (void)dos.setAttributes(path, 0);
    uint8_t attributes = 0;
    (void)dos.getAttributes(path, attributes);
    return succeeded;
  }

  TempDir tree;
  TempDir outside;
  VirtualDos dos{{{'C', tree.path().string(), 0}}};
};

// The file and a link to an outside file trade places while the host repeats receives,
// of the file by its own name and through a link inside the folder that leads to it.
TEST_F(VdosRace, SwappingInALinkNeverReachesTheOutsideFile) {
  constexpr int kMaxRounds = 20'000;
  for (const char* path : {"C:\\VICTIM.TXT", "C:\\VIA.TXT"}) {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    int succeeded = 0;
    {
      Swapper swapper(tree.path(), "VICTIM.TXT", "SWAP");
      // Checked on every round: a later round could undo what an earlier one did.
      for (int round = 0; round < kMaxRounds && Clock::now() < deadline && !outsideTouched();
           ++round) {
        succeeded += receiveOnce(path);
      }
    }
    EXPECT_FALSE(outsideTouched()) << path;
    EXPECT_EQ(readFile(outside / "SECRET.TXT"), "secret") << path;
    // How often the operations got through the swaps: a fix that refused everything would
    // pass the checks above too.
    RecordProperty(path, succeeded);
  }
}

}  // namespace
}  // namespace nuvexa::test
