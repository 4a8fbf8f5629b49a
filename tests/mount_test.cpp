// nuvexa mount end to end: the real nuvexa (mounting) and nuvexa-agent (a private agent
// with drive C: and a small D:), a real FUSE mount in a private folder, and ordinary file
// calls through it. A machine without a usable /dev/fuse skips these tests, saying why.
// Every wait has a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/agent_process.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;

const bool kNoWindowFromOutside = [] {
  unsetenv("NUVEXA_WINDOW");
  return true;
}();

template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool mounted(const fs::path& mountpoint) {
  std::ifstream table("/proc/self/mounts");
  std::string device, point, rest;
  while (table >> device >> point && std::getline(table, rest)) {
    if (point == mountpoint.string()) return true;
  }
  return false;
}

std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    found[relative] = entry.is_directory() ? "dir/" : readFile(entry.path());
  }
  return found;
}

void setTime(const fs::path& path, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// errno of a call that is to fail, 0 when it succeeded.
template <typename Call>
int errorOf(Call call) {
  errno = 0;
  return call() == 0 ? 0 : errno;
}

// Writes the bytes through open, write and close: the errno of the first call that
// failed, 0 when all succeeded.
int writeThrough(const fs::path& path, int flags, const std::string& bytes) {
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return errno;
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  const int writeError = n < 0 ? errno : (n == static_cast<ssize_t>(bytes.size()) ? 0 : EIO);
  const int closeError = ::close(fd) == 0 ? 0 : errno;
  return writeError != 0 ? writeError : closeError;
}

// Large contents compared by their size and hash, so that a failure says something short.
std::string digest(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>{}(bytes));
}

// A file of a drive's host folder as DOS sees it: its bytes, date, mode (read-only) and
// the attributes the agent keeps in user.DOSATTRIB.
struct HostFile {
  bool present = false;
  std::string bytes;
  time_t mtime = 0;
  mode_t mode = 0;
  std::string attributes;
  bool operator==(const HostFile&) const = default;
};

void PrintTo(const HostFile& file, std::ostream* out) {
  if (!file.present) {
    *out << "(no file)";
    return;
  }
  *out << digest(file.bytes) << ", mtime " << file.mtime << ", mode " << std::oct << file.mode
       << std::dec << ", attributes '" << file.attributes << "'";
}

HostFile hostFile(const fs::path& path) {
  HostFile file;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return file;
  file.present = true;
  file.bytes = readFile(path);
  file.mtime = st.st_mtime;
  file.mode = st.st_mode & 07777;
  char value[16];
  const ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  if (n > 0) file.attributes.assign(value, static_cast<size_t>(n));
  return file;
}

// A file as the DOS side would have left it: an even date, hidden and archive.
void placeDosFile(const fs::path& path, const std::string& bytes) {
  writeFile(path, bytes);
  setTime(path, 1600000000);
  // Where the file system keeps no user attributes, the file reads as archive alone.
  (void)setxattr(path.c_str(), "user.DOSATTRIB", "0x22", 4, 0);
}

// nuvexa mount -f on a private agent; unmounted (Ctrl-C) at the end of the test.
class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int fuse = ::open("/dev/fuse", O_RDWR);
    if (fuse < 0) GTEST_SKIP() << "/dev/fuse cannot be opened here: " << std::strerror(errno);
    ::close(fuse);
    // What a failed send saves goes below the test's own folder.
    setenv("XDG_STATE_HOME", (rootPath() / "state").c_str(), 1);
    fs::create_directories(c());
    fs::create_directories(d());
    fs::create_directories(mountpoint());
  }

  void TearDown() override {
    if (!process_) {
      if (mounted(mountpoint())) (void)umount2(mountpoint().c_str(), MNT_DETACH);
      return;
    }
    process_->interrupt();
    if (!process_->wait(kDeadline)) process_->kill();
    EXPECT_FALSE(mounted(mountpoint())) << "Ctrl-C did not unmount";
    // A sanitizer's report in the mount ends it: say so here, where it shows.
    const std::string errors = process_->errors();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    if (mounted(mountpoint())) (void)umount2(mountpoint().c_str(), MNT_DETACH);
  }

  // Starts the mount; false when it did not come up (the test skipped when FUSE cannot
  // mount here, failed otherwise).
  bool mount(std::vector<std::string> extra = {}) {
    startMount(std::move(extra));
    return !IsSkipped() && !HasFailure();
  }

  void startMount(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"--drive",       "C=" + c().string(),
                                          "--drive",       "D=" + d().string(),
                                          "--drive-limit", "D=64K",
                                          "mount",         "-f"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(mountpoint().string());
    std::string error;
    std::optional<AgentProcess> started = AgentProcess::start(NUVEXA_TOOL_PATH, arguments, error);
    if (!started) {
      ADD_FAILURE() << error;
      return;
    }
    process_.emplace(std::move(*started));
    const bool up = eventually([&] { return mounted(mountpoint()) || process_->wait(0ms); });
    if (up && mounted(mountpoint())) return;
    const std::string why = process_->errors();
    process_.reset();
    if (why.find("cannot mount") != std::string::npos) {
      GTEST_SKIP() << "FUSE cannot mount here: " << why;
    }
    ADD_FAILURE() << "the mount did not come up: " << why;
  }

  fs::path c() const { return root_ / "c"; }
  fs::path d() const { return root_ / "d"; }
  fs::path mountpoint() const { return root_ / "m"; }
  fs::path on(const std::string& path) const { return mountpoint() / path; }
  fs::path unsent(const std::string& path) const {
    return rootPath() / "state" / "nuvexa" / "unsent" / path;
  }
  AgentProcess& process() { return *process_; }
  fs::path rootPath() const { return root_.path(); }
  // Unmounts as Ctrl-C does and waits for the mount to end; its log stays readable.
  void unmount() {
    process_->interrupt();
    if (!process_->wait(kDeadline)) process_->kill();
  }

 private:
  TempDir root_;
  std::optional<AgentProcess> process_;
};

TEST_F(MountTest, TreeCopiedInAndReadBackByteForByte) {
  if (!mount()) return;
  const fs::path source = rootPath() / "tree";
  fs::create_directories(source / "SUB" / "DEEP");
  writeFile(source / "BIG.BIN", randomBytes(300 * 1024 + 17, 1));
  writeFile(source / "EMPTY.TXT", "");
  writeFile(source / "SUB" / "DEEP" / "NOTE.TXT", "deep\n");
  fs::create_directories(source / "HOLLOW");
  fs::copy(source, on("C/TREE"), fs::copy_options::recursive);  // as cp -r does
  // Byte for byte on the DOS side, and read back through the mount (names in any case).
  EXPECT_EQ(contents(c() / "TREE"), contents(source));
  EXPECT_EQ(contents(on("C/TREE")), contents(source));
  EXPECT_EQ(contents(source).size(), 6u);
  EXPECT_EQ(readFile(on("c/tree/sub/deep/note.txt")), "deep\n");
}

TEST_F(MountTest, ListingShowsSizesFoldersDosDatesAndLaterChanges) {
  writeFile(c() / "OLD.TXT", "twelve bytes");
  fs::create_directories(c() / "DIR");
  const time_t when = 1700000000;  // even seconds: DOS keeps them in steps of two
  setTime(c() / "OLD.TXT", when);
  if (!mount({"--cache-timeout", "0.2"})) return;

  std::vector<std::string> drives;
  for (const auto& entry : fs::directory_iterator(mountpoint())) {
    drives.push_back(entry.path().filename());
  }
  std::sort(drives.begin(), drives.end());
  EXPECT_EQ(drives, (std::vector<std::string>{"C", "D"}));

  struct stat st {};
  ASSERT_EQ(stat(on("C/old.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 12);
  EXPECT_EQ(st.st_mtime, when);
  ASSERT_EQ(stat(on("C/DIR").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(errorOf([&] { return stat(on("C/NONE.TXT").c_str(), &st); }), ENOENT);
  EXPECT_EQ(errorOf([&] { return stat(on("C/not a dos name").c_str(), &st); }), ENOENT);

  // A file made on the DOS side shows up once what was listed has expired.
  writeFile(c() / "LATER.TXT", "x");
  EXPECT_TRUE(eventually([&] { return fs::exists(on("C/LATER.TXT")); }));
}

TEST_F(MountTest, FolderOperationsAndTheirErrors) {
  if (!mount()) return;
  ASSERT_EQ(errorOf([&] { return mkdir(on("C/NEW").c_str(), 0755); }), 0);
  EXPECT_TRUE(fs::is_directory(c() / "NEW"));
  EXPECT_EQ(errorOf([&] { return mkdir(on("C/new").c_str(), 0755); }), EEXIST);
  writeFile(on("C/NEW/F.TXT"), "f");
  EXPECT_EQ(errorOf([&] { return rmdir(on("C/NEW").c_str()); }), ENOTEMPTY);
  EXPECT_EQ(errorOf([&] { return ::unlink(on("C/NEW/F.TXT").c_str()); }), 0);
  EXPECT_EQ(errorOf([&] { return ::unlink(on("C/NEW/F.TXT").c_str()); }), ENOENT);
  EXPECT_FALSE(fs::exists(c() / "NEW" / "F.TXT"));
  EXPECT_EQ(errorOf([&] { return rmdir(on("C/NEW").c_str()); }), 0);
  EXPECT_FALSE(fs::exists(c() / "NEW"));
  // truncate without a copy of one's own: the file is sent again, shorter.
  writeFile(c() / "T.TXT", "0123456789");
  EXPECT_EQ(errorOf([&] { return ::truncate(on("C/T.TXT").c_str(), 4); }), 0);
  EXPECT_EQ(readFile(c() / "T.TXT"), "0123");
}

TEST_F(MountTest, WritingOntoAFullDriveFailsAtCloseAndKeepsWhatWasWrittenOnTheHost) {
  if (!mount()) return;
  const std::string bytes = randomBytes(100 * 1024, 2);  // D: holds 64K
  EXPECT_EQ(writeThrough(on("D/BIG.BIN"), O_WRONLY | O_CREAT | O_TRUNC, bytes), ENOSPC);
  EXPECT_FALSE(fs::exists(d() / "BIG.BIN"));
  EXPECT_FALSE(fs::exists(on("D/BIG.BIN")));
  // What was written is not thrown away: it is saved on the host, and the log says where.
  EXPECT_EQ(digest(readFile(unsent("D/BIG.BIN"))), digest(bytes));
  EXPECT_NE(process().errors().find(unsent("D/BIG.BIN").string()), std::string::npos)
      << process().errors();
  // The drive takes a file that fits; the path written anew, its saved copy goes.
  writeFile(on("D/SMALL.TXT"), "small");
  EXPECT_EQ(readFile(d() / "SMALL.TXT"), "small");
  EXPECT_EQ(writeThrough(on("D/BIG.BIN"), O_WRONLY | O_CREAT | O_TRUNC, "fits"), 0);
  EXPECT_EQ(readFile(d() / "BIG.BIN"), "fits");
  EXPECT_FALSE(fs::exists(unsent("D/BIG.BIN")));
}

TEST_F(MountTest, FsyncSendsAndAfterAFailureSendsAgainOnceThereIsRoom) {
  writeFile(d() / "ROOM.BIN", randomBytes(40 * 1024, 6));  // of D:'s 64K
  if (!mount()) return;
  const int synced = ::open(on("D/SYNCED.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(synced, 0) << std::strerror(errno);
  ASSERT_EQ(::write(synced, "synced", 6), 6);
  EXPECT_EQ(errorOf([&] { return fsync(synced); }), 0);
  EXPECT_EQ(readFile(d() / "SYNCED.TXT"), "synced");  // before the close
  EXPECT_EQ(errorOf([&] { return ::close(synced); }), 0);

  const std::string bytes = randomBytes(40 * 1024, 7);
  const int fd = ::open(on("D/NEW.BIN").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(errorOf([&] { return fsync(fd); }), ENOSPC);
  EXPECT_FALSE(fs::exists(d() / "NEW.BIN"));
  EXPECT_EQ(digest(readFile(unsent("D/NEW.BIN"))), digest(bytes));
  fs::remove(d() / "ROOM.BIN");  // room made on the DOS side
  EXPECT_EQ(errorOf([&] { return fsync(fd); }), 0);
  EXPECT_EQ(digest(readFile(d() / "NEW.BIN")), digest(bytes));
  EXPECT_FALSE(fs::exists(unsent("D/NEW.BIN")));
  EXPECT_EQ(errorOf([&] { return ::close(fd); }), 0);
  EXPECT_EQ(digest(readFile(d() / "NEW.BIN")), digest(bytes));
}

TEST_F(MountTest, WhatWasJustWrittenIsWhatIsReadAtOnce) {
  writeFile(c() / "A.TXT", "old content");
  // Contents kept long: what was kept of a file must not outlive a write of it.
  if (!mount({"--cache-timeout", "600"})) return;
  EXPECT_EQ(readFile(on("C/A.TXT")), "old content");
  const int reader = ::open(on("C/A.TXT").c_str(), O_RDONLY);  // open across the writes
  ASSERT_GE(reader, 0) << std::strerror(errno);
  EXPECT_EQ(writeThrough(on("C/A.TXT"), O_WRONLY | O_TRUNC, "new and longer content"), 0);
  EXPECT_EQ(readFile(on("C/A.TXT")), "new and longer content");
  EXPECT_EQ(writeThrough(on("C/A.TXT"), O_WRONLY | O_APPEND, "+"), 0);
  EXPECT_EQ(readFile(on("C/A.TXT")), "new and longer content+");
  EXPECT_EQ(writeThrough(on("C/A.TXT"), O_WRONLY | O_TRUNC, "short"), 0);
  EXPECT_EQ(readFile(on("C/A.TXT")), "short");
  EXPECT_EQ(readFile(c() / "A.TXT"), "short");
  ::close(reader);

  // Renamed while it is still open for writing: all of it ends up under the new name.
  const int fd = ::open(on("C/NEW.TXT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, "first ", 6), 6);
  EXPECT_EQ(errorOf([&] { return ::rename(on("C/NEW.TXT").c_str(), on("C/MOVED.TXT").c_str()); }),
            0);
  ASSERT_EQ(::write(fd, "second", 6), 6);
  EXPECT_EQ(errorOf([&] { return ::close(fd); }), 0);
  EXPECT_EQ(readFile(c() / "MOVED.TXT"), "first second");
  EXPECT_EQ(readFile(on("C/MOVED.TXT")), "first second");
  EXPECT_FALSE(fs::exists(c() / "NEW.TXT"));
  EXPECT_FALSE(fs::exists(on("C/NEW.TXT")));
}

// A replace through the mount, with the drive's files before it and what it is to do.
struct Replace {
  const char* what;
  std::map<std::string, size_t> files;  // on D:, which holds 64K
  std::function<int()> call;            // the errno of the replace
  std::function<void(const std::map<std::string, HostFile>& before)> check;
};

// Runs each replace on a D: holding only its files (placed as DOS would have left them).
void runReplaces(const fs::path& d, const std::vector<Replace>& replaces, int error) {
  unsigned seed = 10;
  for (const Replace& replace : replaces) {
    SCOPED_TRACE(replace.what);
    for (const auto& entry : fs::directory_iterator(d)) fs::remove_all(entry.path());
    std::map<std::string, HostFile> before;
    for (const auto& [name, size] : replace.files) {
      placeDosFile(d / name, randomBytes(size, seed++));
      before[name] = hostFile(d / name);
    }
    EXPECT_EQ(replace.call(), error);
    replace.check(before);
  }
}

// The DOS side writes a replacement beside the file and swaps them only once all of it is
// written: a replace that does not fit leaves every file as it was.
TEST_F(MountTest, AReplaceThatDoesNotFitLeavesTheFilesAsTheyWere) {
  if (!mount({"--cache-timeout", "0"})) return;
  const auto unchanged = [&](const std::map<std::string, HostFile>& before) {
    for (const auto& [name, file] : before) {
      EXPECT_EQ(hostFile(d() / name), file) << name;
      EXPECT_EQ(digest(readFile(on("D/" + name))), digest(file.bytes))
          << name;  // the DOS side's file
    }
  };
  const std::string extra = randomBytes(30 * 1024, 8);
  runReplaces(
      d(),
      {
          {"an append past the room",
           {{"OLD.DAT", 40 * 1024}},
           [&] { return writeThrough(on("D/OLD.DAT"), O_WRONLY | O_APPEND, extra); },
           unchanged},
          {"a rename onto a file",
           {{"A.DAT", 40 * 1024}, {"B.DAT", 20 * 1024}},
           [&] {
             return errorOf([&] { return ::rename(on("D/A.DAT").c_str(), on("D/B.DAT").c_str()); });
           },
           unchanged},
          {"a truncate past the room",
           {{"OLD.DAT", 40 * 1024}},
           [&] { return errorOf([&] { return ::truncate(on("D/OLD.DAT").c_str(), 70 * 1024); }); },
           unchanged},
      },
      ENOSPC);
}

TEST_F(MountTest, AnAppendThatDidNotFitIsKeptAndSyncSendsItOnceThereIsRoom) {
  placeDosFile(d() / "OLD.DAT", randomBytes(10 * 1024, 20));
  writeFile(d() / "ROOM.BIN", randomBytes(40 * 1024, 21));  // of D:'s 64K
  const HostFile before = hostFile(d() / "OLD.DAT");
  if (!mount({"--cache-timeout", "0"})) return;
  const std::string extra = randomBytes(20 * 1024, 22);
  EXPECT_EQ(writeThrough(on("D/OLD.DAT"), O_WRONLY | O_APPEND, extra), ENOSPC);
  EXPECT_EQ(hostFile(d() / "OLD.DAT"), before);
  // Reads show what the DOS side has.
  EXPECT_EQ(digest(readFile(on("D/OLD.DAT"))), digest(before.bytes));
  EXPECT_EQ(digest(readFile(unsent("D/OLD.DAT"))), digest(before.bytes + extra));
  fs::remove(d() / "ROOM.BIN");
  // As sync FILE does: any descriptor of the path, fsync.
  const int fd = ::open(on("D/OLD.DAT").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(errorOf([&] { return fsync(fd); }), 0);
  ::close(fd);
  EXPECT_EQ(digest(readFile(d() / "OLD.DAT")), digest(before.bytes + extra));
  EXPECT_EQ(digest(readFile(on("D/OLD.DAT"))), digest(before.bytes + extra));
  EXPECT_FALSE(fs::exists(unsent("D/OLD.DAT")));
}

TEST_F(MountTest, AReplaceThatFitsOnlyOnceTheOldFileGoesIsDone) {
  if (!mount({"--cache-timeout", "0"})) return;
  const std::string replacement = randomBytes(40 * 1024, 30);
  const std::string extra = randomBytes(4 * 1024, 31);
  runReplaces(
      d(),
      {
          {"an overwrite",
           {{"OLD.DAT", 40 * 1024}},
           [&] { return writeThrough(on("D/OLD.DAT"), O_WRONLY | O_TRUNC, replacement); },
           [&](const std::map<std::string, HostFile>&) {
             EXPECT_EQ(digest(readFile(d() / "OLD.DAT")), digest(replacement));
           }},
          {"an append",
           {{"OLD.DAT", 36 * 1024}},
           [&] { return writeThrough(on("D/OLD.DAT"), O_WRONLY | O_APPEND, extra); },
           [&](const std::map<std::string, HostFile>& before) {
             EXPECT_EQ(digest(readFile(d() / "OLD.DAT")),
                       digest(before.at("OLD.DAT").bytes + extra));
             // Appended through the mount, the file keeps its attributes (hidden).
             EXPECT_EQ(hostFile(d() / "OLD.DAT").attributes, before.at("OLD.DAT").attributes);
           }},
          {"a rename onto a file",
           {{"A.DAT", 30 * 1024}, {"B.DAT", 30 * 1024}},
           [&] {
             return errorOf([&] { return ::rename(on("D/A.DAT").c_str(), on("D/B.DAT").c_str()); });
           },
           [&](const std::map<std::string, HostFile>& before) {
             EXPECT_EQ(hostFile(d() / "B.DAT"), before.at("A.DAT"));
             EXPECT_FALSE(fs::exists(d() / "A.DAT"));
           }},
          {"a date change",
           {{"OLD.DAT", 40 * 1024}},
           [&] {
             const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
             return errorOf([&] { return utimensat(AT_FDCWD, on("D/OLD.DAT").c_str(), times, 0); });
           },
           [&](const std::map<std::string, HostFile>& before) {
             HostFile expected = before.at("OLD.DAT");
             expected.mtime = 1700000000;
             EXPECT_EQ(hostFile(d() / "OLD.DAT"), expected);
           }},
          {"a truncate",
           {{"OLD.DAT", 40 * 1024}},
           [&] { return errorOf([&] { return ::truncate(on("D/OLD.DAT").c_str(), 30 * 1024); }); },
           [&](const std::map<std::string, HostFile>& before) {
             EXPECT_EQ(digest(readFile(d() / "OLD.DAT")),
                       digest(before.at("OLD.DAT").bytes.substr(0, 30 * 1024)));
           }},
      },
      0);
}

// A date DOS cannot keep, set on a closed file or on one being written, reaches the DOS
// side as the nearest one it keeps (never wrapped by 128 years), and the mount says so.
TEST_F(MountTest, ADateOutsideDosRangeIsClampedAndLogged) {
  writeFile(c() / "OLD.TXT", "old");
  if (!mount()) return;
  const time_t first = localTime(1980, 1, 1, 0, 0, 0);
  const time_t last = localTime(2107, 12, 31, 23, 59, 58);
  const struct {
    time_t wanted;
    time_t kept;
  } cases[] = {
      {localTime(1975, 1, 1, 0, 0, 0), first},
      {localTime(1979, 12, 31, 23, 59, 59), first},
      {localTime(2000, 5, 5, 5, 5, 6), localTime(2000, 5, 5, 5, 5, 6)},
      {localTime(2108, 1, 1, 0, 0, 0), last},
      {localTime(2150, 1, 1, 0, 0, 0), last},
  };
  for (const auto& date : cases) {
    SCOPED_TRACE(date.wanted);
    const struct timespec times[2] = {{date.wanted, 0}, {date.wanted, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, on("C/OLD.TXT").c_str(), times, 0), 0) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(stat((c() / "OLD.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, date.kept);
    EXPECT_EQ(readFile(c() / "OLD.TXT"), "old");
  }
  // A file written through the mount, its date set before it is closed.
  const int fd = ::open(on("C/NEW.TXT").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  const struct timespec early[2] = {{localTime(1970, 1, 2, 0, 0, 0), 0},
                                    {localTime(1970, 1, 2, 0, 0, 0), 0}};
  ASSERT_EQ(futimens(fd, early), 0);
  ASSERT_EQ(::close(fd), 0);
  struct stat st {};
  ASSERT_EQ(stat((c() / "NEW.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, first);
  EXPECT_TRUE(eventually([&] {
    return process().errors().find("C:\\NEW.TXT: its date is outside what DOS keeps") !=
           std::string::npos;
  })) << process().errors();
}

TEST_F(MountTest, RenameWithinADriveAndWhatIsRefused) {
  writeFile(c() / "A.TXT", "content of a");
  setTime(c() / "A.TXT", 1600000000);
  fs::create_directories(c() / "DIR");
  writeFile(c() / "RO.TXT", "read-only");
  fs::permissions(c() / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
  if (!mount()) return;
  EXPECT_EQ(errorOf([&] { return ::rename(on("C/A.TXT").c_str(), on("C/DIR/B.TXT").c_str()); }), 0);
  EXPECT_FALSE(fs::exists(c() / "A.TXT"));
  EXPECT_EQ(readFile(c() / "DIR" / "B.TXT"), "content of a");
  struct stat st {};
  ASSERT_EQ(stat((c() / "DIR" / "B.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);

  const std::string b = on("C/DIR/B.TXT");
  struct Refusal {
    const char* what;
    std::function<int()> call;
    int error;
  };
  const std::vector<Refusal> refusals = {
      {"across drives", [&] { return ::rename(b.c_str(), on("D/B.TXT").c_str()); }, EXDEV},
      {"a folder", [&] { return ::rename(on("C/DIR").c_str(), on("C/DIR2").c_str()); }, ENOTSUP},
      {"a folder with a long name", [&] { return mkdir(on("C/longer than 8").c_str(), 0755); },
       EINVAL},
      {"a symbolic link", [&] { return symlink("B.TXT", on("C/L").c_str()); }, EPERM},
      {"a hard link", [&] { return link(b.c_str(), on("C/L").c_str()); }, EPERM},
      {"another mode", [&] { return ::chmod(b.c_str(), 0600); }, ENOTSUP},
      {"another owner", [&] { return ::chown(b.c_str(), 1234, 1234); }, EPERM},
      {"a read-only file",
       [&] { return ::rename(on("C/RO.TXT").c_str(), on("C/RO2.TXT").c_str()); }, EACCES},
      {"writing a read-only file", [&] { return ::truncate(on("C/RO.TXT").c_str(), 1); }, EACCES},
      {"onto a read-only file", [&] { return ::rename(b.c_str(), on("C/RO.TXT").c_str()); },
       EACCES},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(errorOf(refusal.call), refusal.error) << refusal.what;
  }
  EXPECT_EQ(readFile(c() / "DIR" / "B.TXT"), "content of a");
  EXPECT_EQ(readFile(c() / "RO.TXT"), "read-only");
  EXPECT_FALSE(fs::exists(c() / "RO2.TXT"));
  EXPECT_NE(process().errors().find("'longer than 8' is not a DOS name"), std::string::npos)
      << process().errors();
}

// Names that are no DOS names are files of the mount's own, never sent, until renamed to a
// DOS name: then the file goes under that name. So programs that write a temporary and
// rename it into place work (sed -i, rsync without --inplace, editors); one never renamed
// is dropped at unmount, with a log line.
TEST_F(MountTest, NamesThatAreNoDosNamesAreTheMountsOwnUntilRenamed) {
  writeFile(c() / "A.TXT", "hello\nworld\n");
  setTime(c() / "A.TXT", 1600000000);
  const fs::path src = rootPath() / "src";
  fs::create_directories(src / "sub");
  writeFile(src / "ONE.TXT", "one");
  writeFile(src / "sub" / "TWO.TXT", "two");
  if (!mount()) return;
  // A temporary, written and renamed into place; the DOS side sees only the final name.
  const fs::path temporary = on("C/.A.TXT.tmp1234");
  writeFile(temporary, "replaced");
  EXPECT_TRUE(fs::exists(temporary));
  EXPECT_EQ(readFile(temporary), "replaced");
  EXPECT_EQ(::chmod(temporary.c_str(), 0600), 0) << "a mode on the mount's own file is kept";
  EXPECT_EQ(namesIn(c()), std::vector<std::string>{"A.TXT"}) << "never sent";
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(on("C"))) {
    listed.push_back(entry.path().filename().string());
  }
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{".A.TXT.tmp1234", "A.TXT"}));
  EXPECT_EQ(errorOf([&] { return ::rename(temporary.c_str(), on("C/A.TXT").c_str()); }), 0);
  EXPECT_EQ(readFile(c() / "A.TXT"), "replaced");
  EXPECT_FALSE(fs::exists(temporary));
  // A DOS file renamed to such a name (an editor's backup) leaves the DOS side, and comes
  // back under a DOS name.
  EXPECT_EQ(errorOf([&] { return ::rename(on("C/A.TXT").c_str(), on("C/A.TXT~").c_str()); }), 0);
  EXPECT_EQ(namesIn(c()), std::vector<std::string>{});
  EXPECT_EQ(readFile(on("C/A.TXT~")), "replaced");
  EXPECT_EQ(errorOf([&] { return ::rename(on("C/A.TXT~").c_str(), on("C/B.TXT").c_str()); }), 0);
  EXPECT_EQ(readFile(c() / "B.TXT"), "replaced");
  // The programs that work this way.
  struct Program {
    std::vector<std::string> arguments;
  } programs[] = {
      {{"/bin/sed", "-i", "s/replaced/edited/", on("C/B.TXT").string()}},
      {{"/usr/bin/rsync", "-a", src.string() + "/", on("C/SRC").string() + "/"}},
      {{"/usr/bin/rsync", "-a", src.string() + "/", on("C/SRC").string() + "/"}},
  };
  for (const Program& program : programs) {
    if (!fs::exists(program.arguments[0])) continue;
    SCOPED_TRACE(program.arguments[0]);
    std::string error;
    std::optional<AgentProcess> ran = AgentProcess::start(
        program.arguments[0],
        std::vector<std::string>(program.arguments.begin() + 1, program.arguments.end()), error);
    ASSERT_TRUE(ran) << error;
    const std::optional<int> status = ran->wait(kDeadline);
    if (!status) ran->kill();
    EXPECT_EQ(status, 0) << ran->errors();
  }
  if (fs::exists("/bin/sed")) {
    EXPECT_EQ(readFile(c() / "B.TXT"), "edited");
  }
  if (fs::exists("/usr/bin/rsync")) {
    EXPECT_EQ(readFile(c() / "SRC" / "ONE.TXT"), "one");
    EXPECT_EQ(readFile(c() / "SRC" / "SUB" / "TWO.TXT"), "two");
  }
  // One never renamed is dropped at unmount, and said so.
  writeFile(on("C/never renamed.txt"), "dropped");
  unmount();
  EXPECT_FALSE(fs::exists(c() / "never renamed.txt"));
  EXPECT_NE(process().errors().find("C:\\never renamed.txt: dropped"), std::string::npos)
      << process().errors();
}

// Sets or clears a file's immutable flag (which keeps even root from deleting it): false
// where the file system or the process's rights do not allow it.
bool setImmutable(const fs::path& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// A rename whose old name cannot go once the copy is in (the DOS side refuses to delete
// it) fails, and leaves both names as they were: the file it was to replace is put back.
TEST_F(MountTest, ARenameWhoseOldNameCannotGoLeavesBothNames) {
  placeDosFile(c() / "A.DAT", randomBytes(3000, 40));
  placeDosFile(c() / "B.DAT", randomBytes(2000, 41));
  const HostFile a = hostFile(c() / "A.DAT");
  const HostFile b = hostFile(c() / "B.DAT");
  if (!setImmutable(c() / "A.DAT", true)) {
    GTEST_SKIP() << "no immutable flag here (a file system without it, or no right to set it)";
  }
  struct Clear {
    fs::path path;
    ~Clear() { (void)setImmutable(path, false); }
  } clear{c() / "A.DAT"};
  if (!mount({"--cache-timeout", "0"})) return;
  EXPECT_EQ(errorOf([&] { return ::rename(on("C/A.DAT").c_str(), on("C/B.DAT").c_str()); }),
            EACCES);
  EXPECT_EQ(hostFile(c() / "B.DAT"), b);
  EXPECT_EQ(errorOf([&] { return ::rename(on("C/A.DAT").c_str(), on("C/NEW.DAT").c_str()); }),
            EACCES);
  EXPECT_FALSE(fs::exists(c() / "NEW.DAT"));
  EXPECT_EQ(hostFile(c() / "A.DAT"), a);
}

// The largest file in the mount's cache folder (its files are unlinked, so they are found
// through the mount's descriptors).
off_t largestCacheFile(pid_t mount) {
  off_t largest = 0;
  const fs::path descriptors = "/proc/" + std::to_string(mount) + "/fd";
  for (const auto& entry : fs::directory_iterator(descriptors)) {
    std::error_code failure;
    const std::string target = fs::read_symlink(entry.path(), failure).string();
    if (failure || target.find("nuvexa-mount-") == std::string::npos) continue;
    struct stat st {};
    if (stat(entry.path().c_str(), &st) == 0) largest = std::max(largest, st.st_size);
  }
  return largest;
}

TEST_F(MountTest, AReaderGetsDataAsItArrivesAndAKilledAgentGivesEio) {
  const size_t size = size_t{32} * 1024 * 1024;
  const std::string bytes = randomBytes(size, 3);
  writeFile(c() / "BIG.BIN", bytes);
  writeFile(c() / "F.TXT", "f");
  if (!mount()) return;
  // The private agent is the mount's only child.
  std::ifstream children("/proc/" + std::to_string(process().pid()) + "/task/" +
                         std::to_string(process().pid()) + "/children");
  pid_t agent = 0;
  ASSERT_TRUE(children >> agent);

  const int fd = ::open(on("C/BIG.BIN").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::string first(64 * 1024, '\0');
  ASSERT_EQ(::read(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  EXPECT_EQ(first, bytes.substr(0, first.size()));
  ASSERT_EQ(::kill(agent, SIGSTOP), 0);
  // The reader had its first bytes while the rest was still on its way.
  EXPECT_LT(largestCacheFile(process().pid()), static_cast<off_t>(size));

  ASSERT_EQ(::kill(agent, SIGKILL), 0);
  std::string rest(1024 * 1024, '\0');
  ssize_t n = 0;
  while ((n = ::read(fd, rest.data(), rest.size())) > 0) {
  }
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, EIO);
  ::close(fd);
  EXPECT_EQ(errorOf([&] {
              const int other = ::open(on("C/F.TXT").c_str(), O_RDONLY);
              if (other >= 0) ::close(other);
              return other < 0 ? -1 : 0;
            }),
            EIO);
  process().sendSignal(SIGTERM);
  EXPECT_TRUE(process().wait(kDeadline));
  EXPECT_FALSE(mounted(mountpoint()));
}

TEST_F(MountTest, AReaderThatStopsEarlyCancelsTheCopyAndTheFileStaysWhole) {
  const size_t size = size_t{32} * 1024 * 1024;
  const std::string bytes = randomBytes(size, 5);
  writeFile(c() / "BIG.BIN", bytes);
  // Contents kept long: only the cancelled copy may drop the cache file.
  if (!mount({"--cache-timeout", "600"})) return;
  const int fd = ::open(on("C/BIG.BIN").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::string first(4096, '\0');
  ASSERT_EQ(::read(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
  ::close(fd);  // as head does
  EXPECT_TRUE(eventually([&] { return largestCacheFile(process().pid()) == 0; }))
      << "the copy went on after its last reader";
  EXPECT_EQ(readFile(on("C/BIG.BIN")), bytes);
  EXPECT_EQ(readFile(c() / "BIG.BIN"), bytes);
}

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

Ran run(const std::string& program, const std::vector<std::string>& arguments) {
  std::string error;
  std::optional<AgentProcess> process = AgentProcess::start(program, arguments, error);
  if (!process) return {-1, "", error};
  const std::optional<int> status = process->wait(kDeadline);
  if (!status) process->kill();
  return {status.value_or(-1), process->output(), process->errors()};
}

// Runs nuvexa to its end: its exit status, and what it wrote on stderr.
std::pair<int, std::string> tool(const std::vector<std::string>& arguments) {
  const Ran ran = run(NUVEXA_TOOL_PATH, arguments);
  return {ran.status, ran.err};
}

// A program on the PATH, or empty.
std::string onPath(const std::string& name) {
  std::stringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

TEST_F(MountTest, RsyncTwiceCopiesNothingTheSecondTimeAndKeepsDates) {
  const std::string rsync = onPath("rsync");
  if (rsync.empty()) GTEST_SKIP() << "rsync is not installed (scripts/setup.sh installs it)";
  const fs::path source = rootPath() / "tree";
  fs::create_directories(source / "SUB");
  writeFile(source / "EVEN.BIN", randomBytes(70000, 4));
  writeFile(source / "SUB" / "ODD.TXT", "odd second");
  setTime(source / "EVEN.BIN", 1700000000);
  setTime(source / "SUB" / "ODD.TXT", 1700000001);  // DOS keeps 1700000000
  if (!mount()) return;
  // --inplace: rsync's temporary names are no DOS names; --modify-window: DOS keeps seconds
  // in steps of two.
  const std::vector<std::string> arguments = {
      "-rt", "--inplace",           "--modify-window=1",
      "-i",  source.string() + "/", on("C/R").string() + "/"};
  const Ran first = run(rsync, arguments);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(contents(on("C/R")), contents(source));
  for (const auto& [name, when] :
       {std::pair{"EVEN.BIN", 1700000000}, {"SUB/ODD.TXT", 1700000000}}) {
    struct stat st {};
    ASSERT_EQ(stat(on(std::string("C/R/") + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mtime, when) << name;  // ls -l shows the DOS date
    ASSERT_EQ(stat((c() / "R" / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mtime, when) << name;
  }
  const Ran second = run(rsync, arguments);
  ASSERT_EQ(second.status, 0) << second.err;
  // Itemized lines of files sent start with '>'; folders' dates cannot be set on the DOS side.
  EXPECT_EQ(second.out.find('>'), std::string::npos) << second.out;
}

TEST_F(MountTest, InTheBackgroundOnAWindowThatOtherCommandsShare) {
  const std::string window = (rootPath() / "window").string();
  ASSERT_EQ(tool({"start", "--window", window, "--drive", "C=" + c().string()}).first, 0);
  const auto [status, errors] = tool({"--window", window, "mount", mountpoint().string()});
  if (status != 0 && errors.find("cannot mount") != std::string::npos) {
    (void)tool({"stop", "--window", window});
    GTEST_SKIP() << "FUSE cannot mount here: " << errors;
  }
  // The command returns once the drives are there.
  ASSERT_EQ(status, 0) << errors;
  EXPECT_TRUE(mounted(mountpoint()));
  writeFile(on("C/NOTE.TXT"), "note");
  // Another command on the same window, between the mount's exchanges.
  EXPECT_EQ(tool({"--window", window, "rm", "C:/NOTE.TXT"}).first, 0);
  EXPECT_FALSE(fs::exists(c() / "NOTE.TXT"));
  EXPECT_TRUE(eventually([&] { return !fs::exists(on("C/NOTE.TXT")); }));

  EXPECT_EQ(tool({"umount", mountpoint().string()}).first, 0);
  EXPECT_TRUE(eventually([&] { return !mounted(mountpoint()); }));
  EXPECT_EQ(tool({"stop", "--window", window}).first, 0);
}

}  // namespace
// statfs answers from the probe: each drive's free bytes (the protocol tells no size), and
// names of up to 12 characters. A folder that is not empty, or is mounted on already, is
// refused, as mount refuses it without -o nonempty.
TEST_F(MountTest, StatfsFromTheProbeAndWhereAMountIsRefused) {
  const fs::path full = rootPath() / "full";
  fs::create_directories(full);
  writeFile(full / "THERE.TXT", "there");
  if (!mount()) return;
  struct statvfs st {};
  ASSERT_EQ(statvfs(on("D").c_str(), &st), 0);
  EXPECT_EQ(st.f_namemax, 12u);
  EXPECT_EQ(st.f_bavail * st.f_frsize, 64u * 1024);
  EXPECT_EQ(st.f_blocks * st.f_frsize, 64u * 1024);
  struct Refused {
    fs::path folder;
    std::string says;
  } refused[] = {{mountpoint(), "something is mounted there already"}, {full, "not empty"}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.folder);
    std::string error;
    std::optional<AgentProcess> second = AgentProcess::start(
        NUVEXA_TOOL_PATH, {"--drive", "C=" + c().string(), "mount", "-f", r.folder.string()},
        error);
    ASSERT_TRUE(second) << error;
    const std::optional<int> status = second->wait(kDeadline);
    if (!status) second->kill();
    EXPECT_EQ(status, 1);
    EXPECT_NE(second->errors().find(r.says), std::string::npos) << second->errors();
  }
  EXPECT_EQ(readFile(full / "THERE.TXT"), "there");
}

}  // namespace nuvexa::test
