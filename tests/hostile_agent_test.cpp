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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/agent_process.h"
#include "host/host_ring.h"
#include "native/window_file.h"
#include "protocol/codes.h"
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

// Runs the tool with its output in files of `folder`, reaped with wait4 so that its peak
// resident memory is known; killed (and so reported as not ended) at the deadline.
Ran runTool(const std::vector<std::string>& arguments, const fs::path& folder) {
  const std::string out = (folder / "stdout").string();
  const std::string err = (folder / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {NUVEXA_TOOL_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, NUVEXA_TOOL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Ran ran;
  if (failed != 0) {
    ADD_FAILURE() << "cannot start the tool: " << failed;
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
    return runTool(arguments, root_ / "output");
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
  std::string arrives;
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
     {{kGetAll.arguments, 1, "C:\\TOP\\BIG.BIN", ""},
      {{"get", "C:/TOP/BIG.BIN", "DEST/"}, 1, "C:\\TOP\\BIG.BIN", ""}}},
    // More entries than a folder may hold.
    {"endless-list",
     {{kGetAll.arguments, 1, "C:\\TOP", ""},
      {kList.arguments, 1, "C:\\TOP", ""},
      {kTree.arguments, 1, "C:\\TOP", ""}}},
    // C:\TOP\D\D\D...: deeper than a tree may go.
    {"endless-tree",
     {{kGetAll.arguments, 1, "C:\\TOP\\D\\D", ""},
      {kList.arguments, 1, "C:\\TOP\\D\\D", ""},
      {kTree.arguments, 1, "C:\\TOP\\D\\D", ""}}},
    // C: to Z:, and on past them.
    {"drives", {{{"drives"}, 1, "", ""}}},
    // ALLBITS.TXT: year, month, day, hour, minute and second all FFFFh, attributes FFh.
    {"all-bits",
     {{kGetAll.arguments, 1, "C:\\TOP\\ALLBITS.TXT", ""},
      {{"get", "C:/TOP/ALLBITS.TXT", "DEST/"}, 1, "C:\\TOP\\ALLBITS.TXT", ""},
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
    EXPECT_LT(ran.peakKiB, kMemoryBoundKiB) << "peak resident memory";
    // Whatever arrived is whole: no temporary file of a get is left behind.
    const std::map<std::string, std::string> arrived = contents(hostile.dest());
    for (const auto& [path, content] : arrived) {
      EXPECT_EQ(path.find(".nuvexa-"), std::string::npos) << path << " left behind";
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
  for (const char* scenario : {"dotdot", "slash", "backslash", "nul"}) {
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
