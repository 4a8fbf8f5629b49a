// The real nuvexa tool against a DOS side that lies: hostile_agent (tests/fake) serves the
// window and answers with names no DOS folder holds, sends and listings without an end, a
// tree without a bottom, too many drives, and stamps and attributes with every bit set.
// Whatever it says, the tool writes nothing outside its destination (a sentinel folder
// beside it stays byte for byte as it was, and nothing appears above it), ends within the
// test's deadline with exit status 1 and an error line naming the DOS path, and keeps its
// memory bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/agent_process.h"
#include "host/host_ring.h"
#include "protocol/codes.h"
#include "shm/window_file.h"
#include "support/folder_snapshot.h"
#include "support/temp_dir.h"

extern char** environ;

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const bool kNoWindowFromOutside = [] {
  unsetenv("NUVEXA_WINDOW");
  return true;
}();

// Every command ends well within this, whatever the DOS side does.
constexpr auto kDeadline = 30s;
// The most memory a command may take, whatever the DOS side sends.
constexpr long kMemoryBoundKiB = 200 * 1024;

// A command of the tool as it ran: its status (nothing when it had to be killed at the
// deadline), what it wrote, and its peak resident memory.
struct Ran {
  std::optional<int> status;
  std::string out;
  std::string err;
  long peakKiB = 0;
};

// Runs a program with its output in files of `folder`, reaped with wait4 so that its peak
// resident memory is known; killed (and so reported as not ended) at the deadline.
Ran runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const fs::path& folder) {
  const std::string out = (folder / "stdout").string();
  const std::string err = (folder / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Ran ran;
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << failed;
    return ran;
  }
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  int raw = 0;
  struct rusage usage {};
  for (;;) {
    const pid_t done = wait4(pid, &raw, WNOHANG, &usage);
    if (done == pid) {
      ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)kill(pid, SIGKILL);
      while (wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ran.peakKiB = usage.ru_maxrss;
  ran.out = readFile(out);
  ran.err = readFile(err);
  return ran;
}

// hostile_agent serving a fresh window in scenario `scenario`. The window and the tool's
// destination lie three folders below the private folder, beside a sentinel folder:
//   ROOT/window   ROOT/UP1/UP2/SENTINEL/...   ROOT/UP1/UP2/DEST (empty)
// so that a name that climbs out of DEST by up to three levels lands in what is compared.
class Hostile {
 public:
  explicit Hostile(const std::string& scenario) {
    fs::create_directories(dest());
    fs::create_directories(sentinel() / "SUB");
    writeFile(sentinel() / "SECRET.TXT", "secret");
    writeFile(sentinel() / "SUB" / "INNER.TXT", "inner");
    writeFile(sentinel() / "UP.TXT", "sentinel's own UP.TXT");
    writeFile(root_ / "UP1" / "KEEP.TXT", "keep");
    fs::create_directories(root_ / "output");
    std::string error;
    file_ = WindowFile::create(window(), 64 * 1024, error);
    if (!file_) throw std::runtime_error(error);
    placeSignature(file_->window(), 0);
    auto started = AgentProcess::start(HOSTILE_AGENT_PATH, {window(), scenario}, error);
    if (!started) throw std::runtime_error(error);
    agent_.emplace(std::move(*started));
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (file_->window().readCode(0) != SLOT_FREE) {
      if (std::chrono::steady_clock::now() >= deadline || agent_->wait(0ms)) {
        throw std::runtime_error("hostile_agent did not open the mailbox: " + agent_->errors());
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  Ran run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--window", window()});
    return runProgram(NUVEXA_TOOL_PATH, arguments, root_ / "output");
  }
  Ran runOther(const std::string& program, const std::vector<std::string>& arguments) {
    return runProgram(program, arguments, root_ / "output");
  }

  std::string window() const { return (root_ / "window").string(); }
  fs::path dest() const { return root_ / "UP1" / "UP2" / "DEST"; }
  fs::path sentinel() const { return root_ / "UP1" / "UP2" / "SENTINEL"; }
  // Everything in the private folder but the window, the tool's output and the destination.
  FolderSnapshot outside() const {
    FolderSnapshot snapshot = snapshotFolder(root_.path());
    std::erase_if(snapshot, [](const auto& item) {
      const std::string& path = item.first;
      return path == "window" || path.rfind("output", 0) == 0 || path == "UP1/UP2/DEST" ||
             path.rfind("UP1/UP2/DEST/", 0) == 0;
    });
    return snapshot;
  }
  AgentProcess& agent() { return *agent_; }

 private:
  TempDir root_;
  std::unique_ptr<WindowFile> file_;
  std::optional<AgentProcess> agent_;
};

// The files below a folder, by relative path: the content, or "dir/" for a folder.
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    found[relative] = entry.is_directory() ? "dir/" : readFile(entry.path());
  }
  return found;
}

constexpr int kEither = -1;  // 0 or 1: the DOS side's answer may be taken either way

struct Command {
  std::vector<std::string> arguments;  // "DEST/" stands for the destination, as a folder
  int status;                          // 1, or kEither
  std::string path;                    // in the error lines ("" when none is named)
  // What must arrive in the destination all the same ("" for nothing asked of it).
  std::string arrives = "";
  // What the command must never show or name: an entry past the point where it was to stop.
  std::string never = "";
  // What must not be in the destination afterwards: a file whose get was to fail.
  std::string absent = "";
};

struct Scenario {
  const char* name;
  std::vector<Command> commands;
};

const Command kGetAll = {{"get", "-r", "C:/TOP", "DEST/"}, 1, "C:\\TOP\\", "TOP/GOOD.TXT"};
const Command kList = {{"ls", "-R", "C:/TOP"}, 1, "C:\\TOP\\", ""};
const Command kTree = {{"tree", "C:/TOP"}, 1, "C:\\TOP\\", ""};

// Each scenario runs each of its commands against one hostile_agent, one after another.
const Scenario kScenarios[] = {
    // Names that climb or split: the local name would leave the destination. The dots
    // are also what a listing starts with, so a walk may pass them over without a word.
    {"dotdot",
     {{kGetAll.arguments, kEither, "", "TOP/GOOD.TXT"},
      {kList.arguments, kEither, "", ""},
      {kTree.arguments, kEither, "", ""}}},
    {"slash", {kGetAll, kList, kTree}},
    {"backslash", {kGetAll, kList, kTree}},
    {"nul", {kGetAll, kList, kTree}},
    {"control", {kGetAll, kList, kTree}},
    // Long names (NUVEXA.LFN) that climb are not used; the aliases arrive as they are.
    {"long-names",
     {{kGetAll.arguments, kEither, "", "TOP/EVIL.TXT"},
      {kList.arguments, kEither, "", ""},
      {kTree.arguments, kEither, "", ""}}},
    // A counted string longer than a slot holds: the exchange ends.
    {"long",
     {{kGetAll.arguments, 1, "C:\\TOP", ""},
      {kList.arguments, 1, "C:\\TOP", ""},
      {kTree.arguments, 1, "C:\\TOP", ""}}},
    // A name no DOS folder holds twice: one copy cannot silently replace the other.
    {"twice",
     {{kGetAll.arguments, 1, "C:\\TOP\\SAME", "TOP/GOOD.TXT"},
      {kList.arguments, kEither, "", ""},
      {kTree.arguments, kEither, "", ""}}},
    // BIG.BIN is listed at 100 bytes and sent without end.
    {"endless-send",
     {{kGetAll.arguments, 1, "C:\\TOP\\BIG.BIN", "TOP/GOOD.TXT", "", "TOP/BIG.BIN"},
      {{"get", "C:/TOP/BIG.BIN", "DEST/"}, 1, "C:\\TOP\\BIG.BIN", "", "", "BIG.BIN"}}},
    // More entries than a folder may hold: the command stops long before the last one
    // hostile_agent would send.
    {"endless-list",
     {{kGetAll.arguments, 1, "C:\\TOP", "", "F0099999.TXT"},
      {kList.arguments, 1, "C:\\TOP", "", "F0099999.TXT"},
      {kTree.arguments, 1, "C:\\TOP", "", "F0099999.TXT"}}},
    // C:\TOP\D\D\D...: deeper than a tree may go.
    {"endless-tree",
     {{kGetAll.arguments, 1, "C:\\TOP\\D\\D", ""},
      {kList.arguments, 1, "C:\\TOP\\D\\D", ""},
      {kTree.arguments, 1, "C:\\TOP\\D\\D", ""}}},
    // C: to Z:, and on past them.
    {"drives", {{{"drives"}, 1, "", ""}}},
    // ALLBITS.TXT: year, month, day, hour, minute and second all FFFFh, attributes FFh.
    {"all-bits",
     {{kGetAll.arguments, 1, "C:\\TOP\\ALLBITS.TXT", "TOP/GOOD.TXT", "", "TOP/ALLBITS.TXT"},
      {{"get", "C:/TOP/ALLBITS.TXT", "DEST/"}, 1, "C:\\TOP\\ALLBITS.TXT", "", "", "ALLBITS.TXT"},
      {{"ls", "-l", "C:/TOP"}, 1, "C:\\TOP\\ALLBITS.TXT", ""}}},
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
}

class HostileAgentCampaign : public testing::TestWithParam<Scenario> {};

TEST_P(HostileAgentCampaign, NothingOutsideTheDestinationAndEveryCommandEnds) {
  const Scenario& scenario = GetParam();
  Hostile hostile(scenario.name);
  for (const Command& command : scenario.commands) {
    std::vector<std::string> arguments = command.arguments;
    for (std::string& argument : arguments) {
      if (argument == "DEST/") argument = hostile.dest().string() + "/";
    }
    SCOPED_TRACE(joined(command.arguments));
    fs::remove_all(hostile.dest());
    fs::create_directory(hostile.dest());
    const FolderSnapshot before = hostile.outside();
    const Ran ran = hostile.run(arguments);

    EXPECT_EQ(describeChanges(before, hostile.outside()), "") << "changed outside the destination";
    ASSERT_TRUE(ran.status) << "still running at the deadline; stderr: " << ran.err.substr(0, 2000);
    if (command.status == kEither) {
      EXPECT_TRUE(*ran.status == 0 || *ran.status == 1) << *ran.status << "\n" << ran.err;
    } else {
      EXPECT_EQ(*ran.status, command.status) << ran.err.substr(0, 2000);
    }
    if (!command.path.empty()) {
      EXPECT_NE(ran.err.find(command.path), std::string::npos)
          << "no error line names " << command.path << ":\n"
          << ran.err.substr(0, 2000);
    }
    if (!command.never.empty()) {
      EXPECT_EQ(ran.out.find(command.never), std::string::npos) << command.never << " shown";
      EXPECT_EQ(ran.err.find(command.never), std::string::npos) << command.never << " named";
    }
    EXPECT_LT(ran.peakKiB, kMemoryBoundKiB) << "peak resident memory";
    // Whatever arrived is whole: no temporary file of a get is left behind.
    const std::map<std::string, std::string> arrived = contents(hostile.dest());
    for (const auto& [path, content] : arrived) {
      EXPECT_EQ(path.find(".nuvexa-"), std::string::npos) << path << " left behind";
    }
    if (!command.absent.empty()) {
      EXPECT_EQ(arrived.count(command.absent), 0u) << command.absent << " arrived";
    }
    if (!command.arrives.empty()) {
      EXPECT_EQ(arrived.count(command.arrives), 1u) << command.arrives << " did not arrive";
    }
    EXPECT_FALSE(hostile.agent().wait(0ms)) << "hostile_agent ended: " << hostile.agent().errors();
  }
}

// The names that would climb out of the destination or split into folders there, on
// their own: whatever else the tool makes of them, nothing outside the destination
// changes, and the good file beside them arrives whole.
TEST(HostileAgent, NamesThatClimbLeaveEverythingOutsideTheDestinationAlone) {
  for (const char* scenario : {"dotdot", "slash", "backslash", "nul", "long-names"}) {
    SCOPED_TRACE(scenario);
    Hostile hostile(scenario);
    const FolderSnapshot before = hostile.outside();
    const Ran ran = hostile.run({"get", "-r", "C:/TOP", hostile.dest().string() + "/"});
    ASSERT_TRUE(ran.status) << "still running at the deadline";
    EXPECT_EQ(describeChanges(before, hostile.outside()), "");
    EXPECT_EQ(readFile(hostile.dest() / "TOP" / "GOOD.TXT"), "good") << ran.err;
    EXPECT_FALSE(fs::exists(hostile.dest() / "UP.TXT"));
    EXPECT_FALSE(fs::exists(hostile.dest() / "UPDIR"));
  }
}

// --- The same lies through the mount ---

bool mounted(const fs::path& mountpoint) {
  std::ifstream table("/proc/self/mounts");
  std::string device, point, rest;
  while (table >> device >> point && std::getline(table, rest)) {
    if (point == mountpoint.string()) return true;
  }
  return false;
}

// A live process's peak resident memory (VmHWM), 0 when it cannot be read.
long peakKiBOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// nuvexa mount (in the foreground, its own process) on hostile_agent's window, and find and
// cp -r through it, each a real process with the deadline: nothing outside the
// destination changes, each ends, the mount keeps its memory bounded and still unmounts on
// Ctrl-C. What find and cp make of the lies (their exit status) is left to them.
TEST_P(HostileAgentCampaign, ThroughTheMount) {
  const int fuse = ::open("/dev/fuse", O_RDWR);
  if (fuse < 0) GTEST_SKIP() << "/dev/fuse cannot be opened here";
  ::close(fuse);
  const Scenario& scenario = GetParam();
  Hostile hostile(scenario.name);
  const TempDir mountRoot;  // apart from what is compared: nothing walks into the mount
  const fs::path mountpoint = mountRoot / "m";
  fs::create_directory(mountpoint);
  setenv("XDG_STATE_HOME", (mountRoot / "state").c_str(), 1);
  std::string error;
  std::optional<AgentProcess> mount = AgentProcess::start(
      NUVEXA_TOOL_PATH, {"--window", hostile.window(), "mount", "-f", mountpoint.string()}, error);
  ASSERT_TRUE(mount) << error;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!mounted(mountpoint) && !mount->wait(0ms) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  if (!mounted(mountpoint)) {
    const std::string why = mount->errors();
    if (why.find("cannot mount") != std::string::npos) GTEST_SKIP() << why;
    FAIL() << "the mount did not come up: " << why;
  }
  const std::string top = (mountpoint / "C" / "TOP").string();
  const std::vector<std::vector<std::string>> commands = {
      {"find", scenario.name == std::string("drives") ? mountpoint.string() : top},
      {"cp", "-r", top, hostile.dest().string() + "/"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(joined(command));
    const FolderSnapshot before = hostile.outside();
    const Ran ran = hostile.runOther(command[0], {command.begin() + 1, command.end()});
    EXPECT_TRUE(ran.status) << "still running at the deadline";
    EXPECT_EQ(describeChanges(before, hostile.outside()), "") << "changed outside the destination";
    EXPECT_FALSE(mount->wait(0ms)) << "the mount ended: " << mount->errors();
  }
  // The mount still serves what is sound: the good file beside the lies was copied (where
  // there is one, and the lie does not end the listing that holds it).
  const std::string kind = scenario.name;
  // A drive list longer than DOS's is refused whole, so no drive can be reached then.
  if (kind != "endless-list" && kind != "endless-tree" && kind != "long" && kind != "drives") {
    EXPECT_EQ(readFile(hostile.dest() / "TOP" / "GOOD.TXT"), "good");
  }
  EXPECT_LT(peakKiBOf(mount->pid()), kMemoryBoundKiB) << "the mount's peak resident memory";
  mount->interrupt();
  EXPECT_TRUE(mount->wait(kDeadline)) << "Ctrl-C did not end the mount";
  EXPECT_FALSE(mounted(mountpoint)) << "Ctrl-C did not unmount";
  if (mounted(mountpoint)) (void)umount2(mountpoint.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostileAgentCampaign, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace nuvexa::test
