// NUVEXA.COM on FreeDOS in QEMU, over real FAT disks: the window service's registers, the
// agent through the RAM file, the tool against a machine that nuvexa vm started, and the
// differential session against nuvexa-agent over the same tree. Skipped, saying why, where
// qemu-system-i386 or the boot floppy (NUVEXA_DOS_BOOT) is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <thread>

#include "host/client.h"
#include "host/dos_machine.h"
#include "host/host_ring.h"
#include "host/ram_record.h"
#include "host/ram_window.h"
#include "host/session.h"
#include "shm/window_file.h"
#include "support/dos_machine_support.h"
#include "support/receive_steps.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// FreeDOS boots, NVXWIN installs once, refuses a second time and a bad option, answers
// 010Eh with ES alone changed whatever CF and DF were, chains other calls, and goes with /U.
TEST(FreeDos, TheServiceKeepsEveryRegisterButEs) {
  if (const std::string why = freeDosMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  DosMachineSetup setup;
  setup.boot = dosBootImage();
  setup.programs = dos16Folder();
  setup.extra = {REGTEST_COM_PATH};
  setup.run = {"A:\\NVXWIN > AUX",
               "ECHO twice %ERRORLEVEL% > AUX",
               "A:\\NVXWIN /Q > AUX",
               "ECHO bad %ERRORLEVEL% > AUX",
               "A:\\REGTEST > AUX",
               "A:\\NVXWIN /U > AUX",
               "ECHO removed %ERRORLEVEL% > AUX",
               "A:\\NVXWIN /U > AUX",
               "ECHO again %ERRORLEVEL% > AUX"};
  std::string error;
  auto machine = DosMachine::start(setup, error);
  ASSERT_TRUE(machine) << error;
  ASSERT_TRUE(machine->waitExit(kMachineDeadline)) << machine->serialLog();
  const std::string log = machine->serialLog();
  for (const char* line :
       {"window service installed", "installed already", "twice 1", "unknown option", "bad 2",
        "ok 010E case 0", "ok 010E case 1", "ok 010E case 2", "ok 010E case 3", "ok chained",
        "window service removed", "removed 0", "not installed", "again 1"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " not in:\n" << log;
  }
  EXPECT_EQ(log.find("FAIL"), std::string::npos) << log;
}

// The agent serves a host through the RAM file, found from the record alone; a quit in the
// middle of a receive leaves the file with every block the agent took (more than it writes
// to DOS at once); the disk it wrote on stays consistent.
TEST(FreeDos, TheAgentServesThroughTheRamFile) {
  if (const std::string why = freeDosMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  DosMachineSetup setup;
  setup.boot = dosBootImage();
  setup.programs = dos16Folder();
  setup.ram = (dir / "ram").string();
  setup.disks = {(dir / "c.img").string()};
  std::string error;
  auto machine = DosMachine::start(setup, error);
  ASSERT_TRUE(machine) << error;
  ASSERT_TRUE(machine->awaitAgent(kMachineDeadline, error)) << error;
  struct stat status {};
  ASSERT_EQ(stat(setup.ram.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  auto ram = RamWindow::open(setup.ram, std::nullopt, error);
  ASSERT_TRUE(ram) << error;
  HostRing ring(ram->window(), ram->anchor());
  ring.setAlive([&] { return machine->alive(); });
  Client client(ring, 20s);
  try {
    client.connect();
    EXPECT_TRUE(client.probe("C:\\").exists);
    EXPECT_EQ(client.drives(), std::vector<std::string>{"C:\\"});
  } catch (const ClientError& failure) {
    FAIL() << failure.what() << "; COM1: " << machine->serialLog();
  }
  FileData file;
  file.bytes.assign(3000, 'x');
  file.stamp = FileStamp{};
  client.put("C:\\HELLO.TXT", file);
  EXPECT_EQ(client.get("C:\\HELLO.TXT").bytes, file.bytes);
  std::string taken;
  for (int i = 0; i < 70; ++i) {
    const std::vector<uint8_t> block(kBlockSize, static_cast<uint8_t>('A' + i % 26));
    if (i == 0) {
      ASSERT_NO_FATAL_FAILURE(startReceive(ring, "C:\\PART.BIN", block, 20s));
    } else {
      ASSERT_NO_FATAL_FAILURE(postBlock(ring, block, 20s)) << i;
    }
    taken.append(block.begin(), block.end());
  }
  ring.quit();
  ASSERT_TRUE(machine->waitExit(kMachineDeadline)) << machine->serialLog();
  EXPECT_NE(machine->serialLog().find("nuvexa-vm: done 0"), std::string::npos)
      << machine->serialLog();
  EXPECT_TRUE(checkFat(setup.disks[0], error)) << error;
  EXPECT_EQ(readImageFile(setup.disks[0], "HELLO.TXT", error), std::string(3000, 'x'));
  EXPECT_EQ(readImageFile(setup.disks[0], "PART.BIN", error), taken);
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun tool(const std::vector<std::string>& arguments) {
  std::string error;
  auto process = AgentProcess::start(NUVEXA_TOOL_PATH, arguments, error);
  if (!process) return {-1, "", error};
  const std::optional<int> status = process->wait(kMachineDeadline);
  if (!status) process->kill();
  return {status.value_or(-1), process->output(), process->errors()};
}

// One machine for the program: nuvexa vm start over C: and a small D:, the tool's commands
// against it, nuvexa vm stop, and the disks checked.
class FreeDosTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!freeDosMissing().empty()) return;
    dir_ = new TempDir();
    window_ = (*dir_ / "ram").string();
    c_ = (*dir_ / "c.img").string();
    d_ = (*dir_ / "d.img").string();
    // D: (2 MiB) nearly full before the start, so that a full drive takes a small put.
    std::string error;
    fs::create_directories(*dir_ / "fill");
    writeFile(*dir_ / "fill" / "FILL.BIN", std::string(1'900'000, 'f'));
    if (!makeDiskImage(d_, 2 * 1024 * 1024, error) ||
        !layTree(d_, (*dir_ / "fill").string(), error)) {
      startError_ = error;
      return;
    }
    const ToolRun started = tool(
        {"vm", "start", "--window", window_, "--boot", dosBootImage(), "--disk", c_, "--disk", d_});
    startError_ = started.status == 0 ? "" : started.err + started.out;
  }
  static void TearDownTestSuite() {
    if (dir_ == nullptr) return;
    const ToolRun stopped = tool({"vm", "stop", "--window", window_});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    // After the whole suite, every disk is consistent.
    std::string error;
    if (startError_.empty()) {
      for (const std::string& disk : {c_, d_}) EXPECT_TRUE(checkFat(disk, error)) << error;
    }
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (const std::string why = freeDosMissing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(startError_, "");
  }
  static ToolRun run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--window", window_});
    return tool(arguments);
  }

  static TempDir* dir_;
  static std::string window_, c_, d_, startError_;
};
TempDir* FreeDosTool::dir_ = nullptr;
std::string FreeDosTool::window_, FreeDosTool::c_, FreeDosTool::d_, FreeDosTool::startError_;

TEST_F(FreeDosTool, ATreeGoesInAndComesBackTheSame) {
  TempDir local;
  fs::create_directories(local / "TREE" / "SUB" / "DEEP");
  writeFile(local / "TREE" / "A.TXT", "alpha\r\n");
  writeFile(local / "TREE" / "SUB" / "B.BIN", std::string(70000, 'b'));
  writeFile(local / "TREE" / "SUB" / "DEEP" / "EMPTY.DAT", "");
  fs::last_write_time(local / "TREE" / "A.TXT",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  ToolRun put = run({"put", "-r", (local / "TREE").string(), "C:/"});
  ASSERT_EQ(put.status, 0) << put.err;
  ToolRun listed = run({"ls", "-R", "C:/TREE"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("EMPTY.DAT"), std::string::npos) << listed.out;
  ToolRun got = run({"get", "-r", "C:/TREE", (local / "BACK").string()});
  ASSERT_EQ(got.status, 0) << got.err;
  for (const char* name : {"A.TXT", "SUB/B.BIN", "SUB/DEEP/EMPTY.DAT"}) {
    EXPECT_EQ(readFile(local / "BACK" / name), readFile(local / "TREE" / name)) << name;
  }
  const auto age =
      fs::last_write_time(local / "TREE" / "A.TXT") - fs::last_write_time(local / "BACK" / "A.TXT");
  EXPECT_LE(std::chrono::abs(age), std::chrono::seconds(2));
  // -u over the tree it came from: nothing newer to take (DOS kept the dates).
  ToolRun again = run({"get", "-r", "-u", "C:/TREE", local.path().string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("get "), std::string::npos) << again.out;
}

// The mount over the machine: a file copied in through it and read back from FreeDOS's disk.
// The mount finds the window where --window-offset says, as for an emulator without the
// service's record.
TEST_F(FreeDosTool, TheMountCopiesInAndBack) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
  TempDir local;
  fs::create_directories(local / "m");
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += static_cast<char>(i * 31);
  writeFile(local / "IN.BIN", bytes);
  const int fd = open(window_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string error;
  const std::optional<RamWindowPlace> place = findRamWindow(fd, fs::file_size(window_), error);
  close(fd);
  ASSERT_TRUE(place) << error;
  // Named by hand, a place with no mailbox is no window.
  const ToolRun elsewhere = run(
      {"--window-offset", std::to_string(place->offset + 0x8000), "mount", (local / "m").string()});
  EXPECT_EQ(elsewhere.status, 1) << elsewhere.err;
  const ToolRun mounted =
      run({"--window-offset", std::to_string(place->offset), "mount", (local / "m").string()});
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  fs::copy_file(local / "IN.BIN", local / "m" / "C" / "MOUNTED.BIN");
  const std::string back = readFile(local / "m" / "C" / "MOUNTED.BIN");
  const ToolRun unmounted = tool({"umount", (local / "m").string()});
  EXPECT_EQ(unmounted.status, 0) << unmounted.err;
  EXPECT_EQ(back, bytes);
  ToolRun got = run({"get", "C:/MOUNTED.BIN", (local / "OUT.BIN").string()});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(readFile(local / "OUT.BIN"), bytes);
}

TEST_F(FreeDosTool, AFullDriveFailsThePutAndKeepsTheOldFile) {
  TempDir local;
  writeFile(local / "OLD.BIN", std::string(1000, 'o'));
  writeFile(local / "BIG.BIN", std::string(300 * 1024, 'g'));
  ASSERT_EQ(run({"put", (local / "OLD.BIN").string(), "D:/KEEP.BIN"}).status, 0);
  ToolRun full = run({"put", (local / "BIG.BIN").string(), "D:/KEEP.BIN"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("KEEP.BIN"), std::string::npos) << full.err;
  ToolRun got = run({"get", "D:/KEEP.BIN", (local / "BACK.BIN").string()});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(readFile(local / "BACK.BIN"), std::string(1000, 'o'));
  ToolRun listed = run({"ls", "D:/"});
  EXPECT_EQ(listed.out.find("BIG"), std::string::npos) << listed.out;
}

// A get cancelled mid-way, and a reset in the middle of a send: the agent goes on serving.
TEST_F(FreeDosTool, ACancelledSendAndAResetMidTransferLeaveItServing) {
  std::string error;
  std::unique_ptr<Session> session = attach(window_, error);
  ASSERT_TRUE(session) << error;
  ASSERT_TRUE(session->begin(error)) << error;
  Client& client = session->client();
  FileData file;
  file.bytes.assign(20000, 'r');
  client.put("C:\\MID.BIN", file);
  EXPECT_EQ(client.get("C:\\MID.BIN", 3).bytes.size(), 3u * 128);
  EXPECT_EQ(client.get("C:\\MID.BIN").bytes, file.bytes);
  session->end();
  // A new command resets the ring wherever the last one left it.
  ASSERT_TRUE(session->begin(error)) << error;
  client.deleteFile("C:\\MID.BIN");
  session->end();
}

TEST_F(FreeDosTool, TheMachineRefusesASecondStartAndSaysWhatIsMissing) {
  ToolRun twice = tool({"vm", "start", "--window", window_, "--boot", dosBootImage()});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("in use by the machine"), std::string::npos) << twice.err;
  TempDir other;
  ToolRun noBoot = tool({"vm", "start", "--window", (other / "ram").string(), "--boot",
                         (other / "none.img").string()});
  EXPECT_EQ(noBoot.status, 1);
  EXPECT_NE(noBoot.err.find("none.img"), std::string::npos) << noBoot.err;
  EXPECT_FALSE(fs::exists(other / "ram"));
  // A disk that the running machine holds: QEMU's own lock.
  ToolRun busy = tool({"vm", "start", "--window", (other / "ram2").string(), "--boot",
                       dosBootImage(), "--disk", c_});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.err.find("lock"), std::string::npos) << busy.err;
  EXPECT_EQ(std::count(busy.err.begin(), busy.err.end(), '\n'), 1) << busy.err;
}

// An idle agent halts the machine between timer ticks (NVXWIN's 1680h), so QEMU takes a
// small part of a core; polling flat out it takes all it gets (on two busy cores, still far
// more than the bound here). Then the first command after the quiet spell is served. The
// timer runs faster meanwhile, but DOS's clock, the BIOS's tick count at 0040:006Ch, keeps
// its 18.2 ticks a second.
TEST_F(FreeDosTool, AnIdleMachineCostsLittleHostCpu) {
  auto biosTicks = [&] {
    uint32_t count = 0;
    const int fd = open(window_.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &count, sizeof count, 0x46C), static_cast<ssize_t>(sizeof count));
    close(fd);
    return count;
  };
  const std::optional<VmState> state = readVmState(window_);
  ASSERT_TRUE(state);
  auto cpuTicks = [&] {
    std::ifstream stat("/proc/" + std::to_string(state->pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stoll(field);  // utime, stime
    }
    return ticks;
  };
  const long long hz = sysconf(_SC_CLK_TCK);
  const long long before = cpuTicks();
  const uint32_t ticksBefore = biosTicks();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(5s);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double share = static_cast<double>(cpuTicks() - before) / static_cast<double>(hz) / seconds;
  const double tickRate = static_cast<double>(biosTicks() - ticksBefore) / seconds;
  EXPECT_LT(share, 0.25) << "QEMU used " << share << " of a core while the agent idled";
  EXPECT_NEAR(tickRate, 18.2065, 1.5) << "DOS's clock runs at the wrong rate";
  EXPECT_EQ(run({"pwd"}).status, 0);
}

TEST(FreeDosVm, StopLeavesConsistentDisksAndNoRamFile) {
  if (const std::string why = freeDosMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  const std::string window = (dir / "ram").string();
  const std::string disk = (dir / "c.img").string();
  ASSERT_EQ(
      tool({"vm", "start", "--window", window, "--boot", dosBootImage(), "--disk", disk}).status,
      0);
  writeFile(dir / "F.TXT", "file\r\n");
  ASSERT_EQ(tool({"--window", window, "put", (dir / "F.TXT").string(), "C:/"}).status, 0);
  ASSERT_EQ(tool({"--window", window, "mkdir", "C:/DIR"}).status, 0);
  ToolRun stopped = tool({"vm", "stop", "--window", window});
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_FALSE(fs::exists(window));
  EXPECT_FALSE(fs::exists(window + ".vm"));
  std::string error;
  EXPECT_TRUE(checkFat(disk, error)) << error;
  EXPECT_EQ(readImageFile(disk, "F.TXT", error), "file\r\n") << error;
  // Without a machine: one line, exit 1.
  ToolRun none = tool({"vm", "stop", "--window", window});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no machine"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace nuvexa::test

namespace nuvexa::test {
namespace {

std::string stampText(const FileStamp& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", s.year, s.month, s.day, s.hour,
                s.minute, s.second);
  return text;
}

// One scripted session; each step adds a line. Two differences are taken out here, as
// allowed: the order of a folder's entries (FAT slot order, a new entry reusing a deleted
// one's slot, against the virtual DOS's own order) is sorted away, and free space (FAT
// counts clusters, and a folder costs one) is reported only as there or not.
std::vector<std::string> transcript(Session& session) {
  std::vector<std::string> lines;
  std::string error;
  if (!session.begin(error)) return {"begin: " + error};
  Client& client = session.client();
  auto say = [&](std::string line) { lines.push_back(std::move(line)); };
  auto listing = [&](const std::string& folder) {
    std::vector<std::string> names;
    for (const DirEntry& e : client.list(folder)) {
      std::string name = e.name;
      if (e.directory) {
        name += "/";
      } else {
        name += " ";
        name += std::to_string(e.size);
      }
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string line = "list " + folder + ":";
    for (const std::string& name : names) line += " " + name;
    say(line);
  };
  auto probe = [&](const std::string& folder) {
    const Probe p = client.probe(folder);
    say("probe " + folder + ": " + (p.exists ? "exists " : "missing ") + p.path +
        (p.freeBytes > 0    ? " free"
         : p.freeBytes == 0 ? " full"
                            : " no drive"));
  };
  auto attempt = [](const std::function<void()>& call) {
    try {
      call();
      return "ok";
    } catch (const RefusedError&) {
      return "failed";
    }
  };
  auto fetch = [&](const std::string& path) {
    try {
      const FileData file = client.get(path);
      say("get " + path + ": " + std::to_string(file.bytes.size()) + " bytes " +
          stampText(file.stamp) + " attr " + std::to_string(file.attributes) + " sum " +
          std::to_string(std::accumulate(file.bytes.begin(), file.bytes.end(), 0u)));
    } catch (const RefusedError&) {
      say("get " + path + ": not sent");
    }
  };
  try {
    std::string drives = "drives:";
    for (const std::string& d : client.drives()) drives += " " + d;
    say(drives);
    listing("C:\\");
    listing("C:\\SUB");
    probe("C:\\SUB");
    probe("C:\\NONE");
    probe("C:\\");
    std::vector<std::string> walked;
    client.walk("C:\\", [&](const std::string& directory, const DirEntry& e) {
      walked.push_back(directory + (directory.back() == '\\' ? "" : "\\") + e.name);
      return true;
    });
    std::sort(walked.begin(), walked.end());
    std::string walk = "walk:";
    for (const std::string& w : walked) walk += " " + w;
    say(walk);
    say(std::string("mkdir NEW ") + attempt([&] { client.makeDir("C:\\NEW"); }));
    say(std::string("mkdir NEW again ") + attempt([&] { client.makeDir("C:\\NEW"); }));
    say(std::string("cd NEW ") + attempt([&] { client.changeDir("C:\\NEW"); }));
    say("pwd " + client.currentDir());
    say(std::string("cd NONE ") + attempt([&] { client.changeDir("C:\\NONE"); }));
    say(std::string("cd root ") + attempt([&] { client.changeDir("C:\\"); }));
    say("pwd " + client.currentDir());
    say(std::string("rmdir NEW ") + attempt([&] { client.removeDir("C:\\NEW"); }));
    say(std::string("rmdir SUB (not empty) ") + attempt([&] { client.removeDir("C:\\SUB"); }));
    say(std::string("del A.TXT ") + attempt([&] { client.deleteFile("C:\\A.TXT"); }));
    say(std::string("del A.TXT again ") + attempt([&] { client.deleteFile("C:\\A.TXT"); }));
    listing("C:\\");
    fetch("C:\\SUB\\B.BIN");
    fetch("C:\\NONE.TXT");
    say("cancelled after 2 blocks: " +
        std::to_string(client.get("C:\\SUB\\B.BIN", 2).bytes.size()) + " bytes");
    FileData file;
    for (int i = 0; i < 5000; ++i) file.bytes.push_back(static_cast<uint8_t>(i * 7));
    file.stamp = {2001, 2, 3, 4, 5, 6};
    file.attributes = 0x21;  // archive, read-only
    say(std::string("put P.BIN ") + attempt([&] { client.put("C:\\P.BIN", file); }));
    fetch("C:\\P.BIN");
    FileData hidden;
    hidden.bytes.assign(300, 'h');
    hidden.stamp = {2107, 12, 31, 23, 59, 58};
    hidden.attributes = 0x06;  // hidden, system
    say(std::string("put H.SYS ") + attempt([&] { client.put("C:\\SUB\\H.SYS", hidden); }));
    fetch("C:\\SUB\\H.SYS");
    listing("C:\\SUB");
    FileData big;
    big.bytes.assign(300 * 1024, 'z');
    big.stamp = {2020, 1, 1, 0, 0, 0};
    say(std::string("put to a full D: ") + attempt([&] { client.put("D:\\BIG.BIN", big); }));
    listing("D:\\");
    probe("D:\\");
  } catch (const ClientError& failure) {
    say(std::string("client error: ") + failure.what());
  }
  session.end();
  return lines;
}

void layDifferentialTree(const fs::path& root) {
  fs::create_directories(root / "SUB" / "DEEP");
  writeFile(root / "A.TXT", "alpha\r\n");
  writeFile(root / "README", "no extension\r\n");
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 13);
  writeFile(root / "SUB" / "B.BIN", bytes);
  writeFile(root / "SUB" / "DEEP" / "C.DAT", "");
  for (const char* name : {"A.TXT", "README", "SUB/B.BIN", "SUB/DEEP/C.DAT"}) {
    fs::last_write_time(root / name, fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
}

// The same session against nuvexa-agent over host folders and against FreeDOS over FAT
// images laid from the same trees: the transcripts match line for line, but for the two
// differences transcript() takes out (entry order, free space). NUVEXA_SHOW_TRANSCRIPT=1
// prints FreeDOS's.
TEST(Differential, TheVirtualDosAnswersAsFreeDosDoes) {
  if (const std::string why = freeDosMissing(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  layDifferentialTree(dir / "c");
  fs::create_directories(dir / "d");
  writeFile(dir / "d" / "FILL.BIN", std::string(1'900'000, 'f'));  // D: nearly full
  // The dates laid into the images are the same local times.
  std::string error;
  const std::string c = (dir / "c.img").string();
  const std::string d = (dir / "d.img").string();
  ASSERT_TRUE(makeDiskImage(c, 16 * 1024 * 1024, error)) << error;
  ASSERT_TRUE(makeDiskImage(d, 2 * 1024 * 1024, error)) << error;
  ASSERT_TRUE(layTree(c, (dir / "c").string(), error)) << error;
  ASSERT_TRUE(layTree(d, (dir / "d").string(), error)) << error;

  const std::string window = (dir / "window").string();
  auto file = WindowFile::create(window, 65536, error);
  ASSERT_TRUE(file) << error;
  placeSignature(file->window(), 0);
  auto agent =
      AgentProcess::start(NUVEXA_AGENT_PATH,
                          {"--window", window, "--drive", "C=" + (dir / "c").string(), "--drive",
                           "D=" + (dir / "d").string(), "--drive-limit", "D=2M"},
                          error);
  ASSERT_TRUE(agent) << error;
  std::unique_ptr<Session> native = attach(window, error);
  ASSERT_TRUE(native) << error;
  native->client().connect();
  const std::vector<std::string> virtualDos = transcript(*native);
  ASSERT_TRUE(native->begin(error)) << error;
  native->client().quit();
  native->end();
  EXPECT_EQ(agent->wait(kMachineDeadline), 0);

  DosMachineSetup machineSetup;
  machineSetup.boot = dosBootImage();
  machineSetup.programs = dos16Folder();
  machineSetup.ram = (dir / "ram").string();
  machineSetup.disks = {c, d};
  auto machine = DosMachine::start(machineSetup, error);
  ASSERT_TRUE(machine) << error;
  ASSERT_TRUE(machine->awaitAgent(kMachineDeadline, error)) << error;
  std::unique_ptr<Session> freeDos = attach(machineSetup.ram, error);
  ASSERT_TRUE(freeDos) << error;
  const std::vector<std::string> real = transcript(*freeDos);
  ASSERT_TRUE(freeDos->begin(error)) << error;
  freeDos->client().quit();
  freeDos->end();
  EXPECT_TRUE(machine->waitExit(kMachineDeadline));
  for (const std::string& image : {c, d}) EXPECT_TRUE(checkFat(image, error)) << error;

  if (std::getenv("NUVEXA_SHOW_TRANSCRIPT") != nullptr) {
    for (const std::string& line : real) std::fprintf(stderr, "%s\n", line.c_str());
  }
  for (size_t i = 0; i < std::max(virtualDos.size(), real.size()); ++i) {
    EXPECT_EQ(i < virtualDos.size() ? virtualDos[i] : "(none)",
              i < real.size() ? real[i] : "(none)")
        << "step " << i << " (virtual DOS, then FreeDOS)";
  }
}

}  // namespace
}  // namespace nuvexa::test
