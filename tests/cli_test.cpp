// nuvexa, the tool, end to end: the real nuvexa and nuvexa-agent processes on private
// folders and window files. Every wait has a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/long_names.h"
#include "host/agent_process.h"
#include "host/dos_names.h"
#include "host/host_ring.h"
#include "protocol/codes.h"
#include "shm/window_file.h"
#include "support/agent_under_test.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The tool reads the window from the environment when no --window is given.
const bool kNoWindowFromOutside = [] {
  unsetenv("NUVEXA_WINDOW");
  return true;
}();

constexpr auto kDeadline = 60s;

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

std::optional<AgentProcess> spawnTool(const std::vector<std::string>& arguments) {
  std::string error;
  std::optional<AgentProcess> process = AgentProcess::start(NUVEXA_TOOL_PATH, arguments, error);
  EXPECT_TRUE(process) << error;
  return process;
}

Ran finish(AgentProcess& process) {
  const std::optional<int> status = process.wait(kDeadline);
  if (!status) process.kill();
  return {status.value_or(-1), process.output(), process.errors()};
}

Ran tool(const std::vector<std::string>& arguments) {
  std::optional<AgentProcess> process = spawnTool(arguments);
  return process ? finish(*process) : Ran{};
}

size_t lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void setTime(const fs::path& path, time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

time_t modified(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim.tv_sec;
}

// Every file and folder below a folder, by relative path: "dir/" for a folder, else the
// content.
std::map<std::string, std::string> contents(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    found[relative] = entry.is_directory() ? "dir/" : readFile(entry.path());
  }
  return found;
}

// An agent that `nuvexa start` started on a fresh window, with drive C: and a small D:.
// Under NUVEXA_TEST_AGENT=pc it is NUVEXA.COM in nuvexa-pc instead, started on a window laid
// out as `nuvexa start` lays it out, which the tool then drives the same way.
class Started {
 public:
  Started() {
    fs::create_directories(c());
    fs::create_directories(d());
    const std::vector<std::string> drives = {"--drive",           "C=" + c().string(), "--drive",
                                             "D=" + d().string(), "--drive-limit",     "D=64K"};
    if (drivingPc()) {
      startMachine(drives);
      return;
    }
    std::vector<std::string> arguments = {"start", "--window", window()};
    arguments.insert(arguments.end(), drives.begin(), drives.end());
    const Ran started = tool(arguments);
    if (started.status != 0) throw std::runtime_error("start: " + started.err);
    // "agent PID serves WINDOW"
    pid_ = std::stoi(started.out.substr(started.out.find(' ') + 1));
  }
  ~Started() {
    if (tool({"stop", "--window", window()}).status != 0) (void)::kill(pid_, SIGKILL);
    if (machine_ && !machine_->wait(kDeadline)) machine_->kill();
  }

  Ran run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--window", window()});
    return tool(arguments);
  }
  std::optional<AgentProcess> spawn(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--window", window()});
    return spawnTool(arguments);
  }
  std::string window() const { return (root_ / "window").string(); }
  fs::path c() const { return root_ / "c"; }
  fs::path d() const { return root_ / "d"; }
  fs::path local(const std::string& name) const { return root_ / "local" / name; }
  pid_t pid() const { return pid_; }

 private:
  // The window as `nuvexa start` makes it (64 KiB, the signature at 0), served once the
  // program has opened the mailbox (it clears the signature's length byte).
  void startMachine(std::vector<std::string> arguments) {
    std::string error;
    std::unique_ptr<WindowFile> file = WindowFile::create(window(), 64 * 1024, error);
    if (!file) throw std::runtime_error(error);
    placeSignature(file->window(), 0);
    arguments.insert(arguments.begin(), {"--window", window()});
    std::optional<AgentProcess> started = startAgent(arguments, error);
    if (!started) throw std::runtime_error(error);
    machine_.emplace(std::move(*started));
    pid_ = machine_->pid();
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (file->window().readCode(0) != SLOT_FREE) {
      if (std::chrono::steady_clock::now() >= deadline || machine_->wait(0ms)) {
        throw std::runtime_error("nuvexa-pc did not open the mailbox: " + machine_->errors());
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  TempDir root_;
  pid_t pid_ = -1;
  std::optional<AgentProcess> machine_;
};

// A command of the tool, its exit status, and what it says: found in stdout on success
// (nothing on stderr then), else in the one line on stderr.
struct CommandCase {
  std::vector<std::string> arguments;
  int status;
  std::string says;
};

void expectCommands(Started& agent, const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    const Ran run = agent.run(c.arguments);
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_EQ(lines(run.err), 1u) << run.err;
    }
  }
}

// Waits until a get has begun to write the file: its temporary file shows in the folder.
bool temporaryAppears(const fs::path& folder, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
      if (entry.path().filename().string().rfind("." + name + ".nuvexa-", 0) == 0) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Cli, EachCommandItsMainPathAndItsError) {
  Started agent;
  writeFile(agent.c() / "README.TXT", "hello");
  fs::create_directories(agent.c() / "DOCS" / "OLD");
  writeFile(agent.c() / "DOCS" / "NOTES.TXT", "notes");
  writeFile(agent.c() / "DOCS" / "PIC.BMP", "bmp");
  fs::create_directories(agent.local(""));
  writeFile(agent.local("ok.txt"), "ok");
  writeFile(agent.local("Long name.txt"), "long");
  const std::string local = agent.local("").string();
  const std::vector<CommandCase> cases = {
      {{"drives"}, 0, "C:\\\nD:\\\n"},
      {{"ls", "C:/"}, 0, "DOCS\\\nREADME.TXT\n"},
      {{"ls", "C:/NOPE"}, 1, "C:\\NOPE: no such file or directory"},
      {{"ls", "c:/docs/*.txt"}, 0, "NOTES.TXT\n"},
      {{"ls", "-l", "C:/README.TXT"}, 0, "         5  README.TXT"},
      {{"tree", "C:/"}, 0, "+-- DOCS\\\n    +-- NOTES.TXT\n    +-- OLD\\\n"},
      {{"tree", "C:/NOPE"}, 1, "C:\\NOPE: no such directory"},
      {{"probe", "c:/docs/old/.."}, 0, "C:\\DOCS: directory"},
      {{"probe", "C:/NOPE"}, 1, "C:\\NOPE: no such directory"},
      {{"mkdir", "C:/NEW/DEEP"}, 1, "C:\\NEW\\DEEP: cannot make the directory"},
      {{"mkdir", "-p", "C:/NEW/DEEP"}, 0, "made C:\\NEW\\DEEP"},
      {{"mkdir", "C:/NEW"}, 1, "C:\\NEW: cannot make the directory: it exists"},
      {{"rmdir", "C:/DOCS"}, 1, "C:\\DOCS: cannot remove the directory: it is not empty"},
      {{"rmdir", "C:/NEW/DEEP"}, 0, ""},
      {{"rmdir", "C:/NEW/DEEP"}, 1, "C:\\NEW\\DEEP: no such directory"},
      {{"cd", "C:/DOCS"}, 0, "C:\\DOCS"},
      {{"pwd"}, 0, "C:\\DOCS\n"},
      {{"ls"}, 0, "NOTES.TXT\nOLD\\\nPIC.BMP\n"},
      {{"cd", "C:/NOPE"}, 1, "C:\\NOPE: no such directory"},
      {{"cd", "C:/"}, 0, "C:\\"},
      {{"rm", "C:/DOCS"}, 1, "C:\\DOCS: is a directory"},
      {{"rm", "C:/DOCS/*.TXT"}, 0, ""},
      {{"rm", "C:/DOCS/*.TXT"}, 1, "C:\\DOCS\\*.TXT: no match"},
      {{"rm", "C:/GONE.TXT"}, 1, "C:\\GONE.TXT: no such file or directory"},
      {{"get", "C:/README.TXT", local}, 0, "get C:\\README.TXT -> "},
      {{"get", "C:/GONE.TXT", local}, 1, "C:\\GONE.TXT: no such file or directory"},
      {{"get", "C:/DOCS", local}, 1, "C:\\DOCS: is a directory (get -r copies it)"},
      {{"get", "C:/README.TXT", local + "/no/such/folder"}, 1, "cannot create a file"},
      {{"put", agent.local("ok.txt").string(), "C:/DOCS"}, 0, "-> C:\\DOCS\\OK.TXT"},
      {{"put", agent.local("gone.txt").string(), "C:/"}, 1, "gone.txt: no such file"},
      {{"put", agent.local("ok.txt").string(), "C:/NOPE/OK.TXT"}, 1, "C:\\NOPE: no such directory"},
      {{"put", "--no-rename", agent.local("Long name.txt").string(), "C:/"},
       1,
       "not a DOS 8.3 name"},
      {{"put", "--rename", agent.local("Long name.txt").string(), "C:/"}, 0, "-> C:\\LONGNA~1.TXT"},
      {{"rm", "-r", "C:/DOCS"}, 0, ""},
      {{"ls", "--bogus"}, 2, "--bogus"},
      {{"get", "C:/README.TXT"}, 2, "get takes REMOTE... LOCAL (at least 2)"},
      {{"tree", "C:/", "D:/"}, 2, "tree takes at most one PATH"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
  };
  expectCommands(agent, cases);
  EXPECT_EQ(readFile(agent.local("README.TXT")), "hello");
  EXPECT_EQ(readFile(agent.c() / "LONGNA~1.TXT"), "long");
  EXPECT_FALSE(fs::exists(agent.c() / "DOCS"));
}

// A tree to and from the DOS side: contents, empty folders, dates to DOS's two seconds,
// read-only and the other attributes kept.
TEST(Cli, TreeRoundTripKeepsContentDatesAndAttributes) {
  Started agent;
  const fs::path src = agent.local("SRC");
  fs::create_directories(src / "SUB" / "DEEP");
  fs::create_directories(src / "EMPTY");
  writeFile(src / "A.TXT", "alpha\r\n");
  writeFile(src / "SUB" / "B.BIN", std::string(1000, '\x1a') + "end");
  writeFile(src / "SUB" / "DEEP" / "C.DAT", "");
  writeFile(src / "RO.TXT", "read only");
  const time_t base = 1'000'000'001;  // an odd second, which DOS cannot keep
  int step = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (entry.is_regular_file()) setTime(entry.path(), base + 86'400 * ++step);
  }
  chmod((src / "RO.TXT").c_str(), 0444);
  const bool xattrs = setxattr((src / "A.TXT").c_str(), "user.DOSATTRIB", "0x22", 4, 0) == 0;

  const Ran put = agent.run({"put", "-r", src.string(), "C:/"});
  ASSERT_EQ(put.status, 0) << put.err;
  const Ran get = agent.run({"get", "-r", "C:/SRC", agent.local("BACK").string()});
  ASSERT_EQ(get.status, 0) << get.err;

  const fs::path back = agent.local("BACK");
  EXPECT_EQ(contents(back), contents(src));
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const fs::path copy = back / fs::relative(entry.path(), src);
    SCOPED_TRACE(copy.string());
    EXPECT_LE(std::abs(modified(copy) - modified(entry.path())), 2);
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(stat(entry.path().c_str(), &a), 0);
    ASSERT_EQ(stat(copy.c_str(), &b), 0);
    EXPECT_EQ(a.st_mode & S_IWUSR, b.st_mode & S_IWUSR);
  }
  EXPECT_EQ(modified(back / "A.TXT") % 2, 0) << "DOS keeps even seconds";
  if (xattrs) {
    char value[16] = {};
    ASSERT_GT(getxattr((back / "A.TXT").c_str(), "user.DOSATTRIB", value, sizeof value - 1), 0);
    EXPECT_STREQ(value, "0x22") << "hidden and archive";
  }
  // Nothing half-written is left beside the files.
  for (const auto& entry : fs::recursive_directory_iterator(back)) {
    EXPECT_EQ(entry.path().filename().string().find(".nuvexa-"), std::string::npos);
  }
}

// A get's file is on the disk before it takes its name, and its name before the get is
// done: after a crash the name holds the whole file or none. Seen from outside, in the
// order of the tool's system calls (skipped where strace cannot trace here).
TEST(Cli, AGetSyncsTheFileBeforeItsNameAndTheFolderAfter) {
  TempDir root;
  fs::create_directories(root / "c");
  fs::create_directories(root / "out");
  writeFile(root / "c" / "F.BIN", std::string(5000, 'f'));
  const std::string log = (root / "trace").string();
  std::string error;
  const std::string strace = "/usr/bin/strace";
  std::optional<AgentProcess> probe =
      access(strace.c_str(), X_OK) == 0
          ? AgentProcess::start(strace, {"-o", log, "/bin/true"}, error)
          : std::nullopt;
  if (!probe || probe->wait(kDeadline) != 0) GTEST_SKIP() << "strace cannot trace here";
  std::optional<AgentProcess> traced = AgentProcess::start(
      strace,
      // The sanitizers' leak checker cannot work under a tracer: a build with them would
      // fail every traced process at its exit.
      {"-f", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
       "trace=fsync,fdatasync,rename,renameat,renameat2", NUVEXA_TOOL_PATH, "--drive",
       "C=" + (root / "c").string(), "get", "C:/F.BIN", (root / "out").string()},
      error);
  ASSERT_TRUE(traced) << error;
  const Ran ran = finish(*traced);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(readFile(root / "out" / "F.BIN"), std::string(5000, 'f'));
  // "PID call(arguments) = result": the pid that renames the file is the tool (the agent
  // runs in another process); its calls in order, syncs as "sync".
  struct Call {
    std::string pid;
    std::string name;
  };
  std::vector<Call> calls;
  std::string tool;
  std::istringstream trace(readFile(log));
  for (std::string line; std::getline(trace, line);) {
    const size_t space = line.find(' ');
    const size_t open = line.find('(');
    if (space == std::string::npos || open == std::string::npos || open < space) continue;
    const size_t start = line.find_first_not_of(' ', space);
    std::string name = line.substr(start, open - start);
    if (name.find("sync") != std::string::npos) name = "sync";
    if (name.rfind("rename", 0) == 0) {
      name = "rename";
      if (line.find("F.BIN.nuvexa-") != std::string::npos) tool = line.substr(0, space);
    }
    calls.push_back({line.substr(0, space), name});
  }
  std::string order;
  for (const Call& call : calls) {
    if (call.pid == tool) order += call.name + " ";
  }
  EXPECT_EQ(order, "sync rename sync ") << readFile(log);
}

TEST(Cli, UpdateCopiesOnlyWhatChangedAndDryRunChangesNothing) {
  Started agent;
  const fs::path src = agent.local("SRC");
  fs::create_directories(src / "SUB");
  writeFile(src / "SAME.TXT", "same");
  // An odd second, which DOS keeps as the even one below: -u must see them as the same.
  setTime(src / "SAME.TXT", 1'700'000'001);
  writeFile(src / "SUB" / "EDIT.TXT", "before");
  ASSERT_EQ(agent.run({"put", "-r", src.string(), "C:/"}).status, 0);
  ASSERT_EQ(agent.run({"get", "-r", "C:/SRC", agent.local("BACK").string()}).status, 0);

  writeFile(src / "SUB" / "EDIT.TXT", "after!");
  setTime(src / "SUB" / "EDIT.TXT", time(nullptr) + 60);
  writeFile(src / "NEW.TXT", "new");
  const auto dosBefore = contents(agent.c());
  const Ran dry = agent.run({"put", "-r", "-u", "-n", "--json", src.string(), "C:/"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(contents(agent.c()), dosBefore) << "-n changes nothing";
  const json planned = json::parse(dry.out);
  EXPECT_TRUE(planned["dryRun"].get<bool>());
  EXPECT_EQ(planned["copied"].size(), 2u) << dry.out;

  const Ran update = agent.run({"put", "-r", "-u", "--json", src.string(), "C:/"});
  ASSERT_EQ(update.status, 0) << update.err;
  const json updated = json::parse(update.out);
  std::set<std::string> copied;
  for (const json& item : updated["copied"]) copied.insert(item["to"]);
  EXPECT_EQ(copied, (std::set<std::string>{"C:\\SRC\\NEW.TXT", "C:\\SRC\\SUB\\EDIT.TXT"}));
  EXPECT_EQ(readFile(agent.c() / "SRC" / "SUB" / "EDIT.TXT"), "after!");

  const fs::path back = agent.local("BACK");
  const Ran dryGet = agent.run({"get", "-r", "-u", "-n", "C:/SRC", back.string()});
  ASSERT_EQ(dryGet.status, 0) << dryGet.err;
  EXPECT_FALSE(fs::exists(back / "SRC" / "NEW.TXT")) << "-n changes nothing";
  const Ran getBack = agent.run({"get", "-r", "-u", "--json", "C:/SRC/*.*", back.string()});
  ASSERT_EQ(getBack.status, 0) << getBack.err;
  const json got = json::parse(getBack.out);
  std::set<std::string> fetched;
  for (const json& item : got["copied"]) fetched.insert(item["from"]);
  EXPECT_EQ(fetched, (std::set<std::string>{"C:\\SRC\\NEW.TXT", "C:\\SRC\\SUB\\EDIT.TXT"}));
  EXPECT_EQ(got["skipped"].size(), 1u) << getBack.out;
  EXPECT_EQ(readFile(back / "SUB" / "EDIT.TXT"), "after!");
}

// Under -u, as cp -u and rsync -u do: a destination newer than its source is never
// replaced; the source is copied when it is newer, or when the sizes differ and it is not
// older. DOS keeps even seconds, so times less than two seconds apart are the same time.
TEST(Cli, UpdateNeverReplacesANewerFileBothWays) {
  Started agent;
  const time_t base = 1'700'000'000;  // even: a time DOS keeps as it is
  struct Case {
    const char* name;
    int destinationLater;  // seconds the destination is newer than the source
    bool sameSize;
    bool copied;
  } cases[] = {
      {"NEWER", 3600, true, false},  {"NEWERBIG", 3600, false, false}, {"NEWER2", 2, false, false},
      {"OLDER", -3600, true, true},  {"OLDERBIG", -3600, false, true}, {"OLDER2", -2, true, true},
      {"SAME", 0, true, false},      {"SAMEBIG", 0, false, true},      {"ODDNEWER", 1, true, false},
      {"ODDOLDER", -1, true, false}, {"ODDBIG", -1, false, true},
  };
  // put: the destination on the DOS side keeps an even second, so the source moves.
  const fs::path src = agent.local("SRC");
  fs::create_directories(src);
  fs::create_directories(agent.c() / "SRC");
  // get: the source on the DOS side keeps an even second, so the destination moves.
  fs::create_directories(agent.c() / "GET");
  const fs::path out = agent.local("OUT");
  fs::create_directories(out);
  for (const Case& c : cases) {
    const std::string file = std::string(c.name) + ".TXT";
    const std::string destination = c.sameSize ? "target" : "old";
    writeFile(src / file, "source");
    setTime(src / file, base - c.destinationLater);
    writeFile(agent.c() / "SRC" / file, destination);
    setTime(agent.c() / "SRC" / file, base);
    writeFile(agent.c() / "GET" / file, "source");
    setTime(agent.c() / "GET" / file, base);
    writeFile(out / file, destination);
    setTime(out / file, base + c.destinationLater);
  }
  const Ran put = agent.run({"put", "-r", "-u", "--json", src.string(), "C:/"});
  ASSERT_EQ(put.status, 0) << put.err;
  const Ran get = agent.run({"get", "-u", "--json", "C:/GET/*.*", out.string()});
  ASSERT_EQ(get.status, 0) << get.err;
  const json putDone = json::parse(put.out);
  const json getDone = json::parse(get.out);
  std::set<std::string> copiedByPut;
  for (const json& item : putDone["copied"]) {
    copiedByPut.insert(fs::path(item["from"].get<std::string>()).stem().string());
  }
  std::set<std::string> copiedByGet;
  for (const json& item : getDone["copied"]) {
    copiedByGet.insert(fs::path(item["to"].get<std::string>()).stem().string());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".TXT";
    const std::string expected = c.copied ? "source" : c.sameSize ? "target" : "old";
    EXPECT_EQ(copiedByPut.count(c.name), c.copied ? 1u : 0u) << "put";
    EXPECT_EQ(readFile(agent.c() / "SRC" / file), expected) << "put";
    EXPECT_EQ(copiedByGet.count(c.name), c.copied ? 1u : 0u) << "get";
    EXPECT_EQ(readFile(out / file), expected) << "get";
  }
}

// The environment variable TZ for one test, and for the processes it starts; put back after.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* before = getenv("TZ")) before_ = before;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> before_;
};

// DOS dates are local time: with daylight saving in force (a summer date) a host that
// left it out would be an hour off, each way.
TEST(Cli, DatesAreLocalTimeWithDaylightSavingBothWays) {
  const TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  Started agent;  // nuvexa start, and the agent it starts, run in the zone too
  struct Case {
    const char* name;
    time_t when;
    const char* local;  // as DOS keeps it
  } cases[] = {
      {"SUMMER", 1'721'046'610, "2024-07-15 14:30:10"},  // 12:30:10 UTC, CEST
      {"WINTER", 1'705'325'410, "2024-01-15 14:30:10"},  // 13:30:10 UTC, CET
  };
  const fs::path up = agent.local("UP");
  fs::create_directories(up);
  fs::create_directories(agent.c() / "DOWN");
  const fs::path out = agent.local("OUT");
  fs::create_directories(out);
  for (const Case& c : cases) {
    const std::string file = std::string(c.name) + ".TXT";
    writeFile(up / file, c.name);
    setTime(up / file, c.when);
    writeFile(agent.c() / "DOWN" / file, c.name);
    setTime(agent.c() / "DOWN" / file, c.when);
  }
  const Ran put = agent.run({"put", "-r", up.string(), "C:/"});
  ASSERT_EQ(put.status, 0) << put.err;
  const Ran get = agent.run({"get", "C:/DOWN/*.TXT", out.string()});
  ASSERT_EQ(get.status, 0) << get.err;
  const Ran listedUp = agent.run({"ls", "-l", "--json", "C:/UP"});
  const Ran listedDown = agent.run({"ls", "-l", "--json", "C:/DOWN"});
  ASSERT_EQ(listedUp.status, 0) << listedUp.err;
  ASSERT_EQ(listedDown.status, 0) << listedDown.err;
  const json upListing = json::parse(listedUp.out);
  const json downListing = json::parse(listedDown.out);
  std::map<std::string, std::string> datesUp;
  for (const json& entry : upListing["entries"]) {
    datesUp[entry["path"].get<std::string>()] = entry["date"].get<std::string>();
  }
  std::map<std::string, std::string> datesDown;
  for (const json& entry : downListing["entries"]) {
    datesDown[entry["path"].get<std::string>()] = entry["date"].get<std::string>();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".TXT";
    EXPECT_EQ(datesUp["C:\\UP\\" + file], c.local) << "the DOS date after put";
    EXPECT_EQ(datesDown["C:\\DOWN\\" + file], c.local) << "the DOS date before get";
    EXPECT_EQ(modified(out / file), c.when) << "the local date after get";
  }
}

// put --rename keeps the long names beside their aliases: a second put -u finds each alias
// again and copies nothing, and get -r brings the long names back.
TEST(Cli, RenamedTreeRoundTripsUnderItsLongNames) {
  Started agent;
  const fs::path src = agent.local("SRC");
  fs::create_directories(src / "Long folder" / "sub dir");
  writeFile(src / "Long folder" / "Long name one.txt", "one");
  writeFile(src / "Long folder" / "Long name two.txt", "two");
  writeFile(src / "Long folder" / "sub dir" / "X.TXT", "x");
  writeFile(src / "OK.TXT", "ok");
  writeFile(src / "100% sure.txt", "percent");
  writeFile(src / "tab\there.txt", "tab");
  const Ran first = agent.run({"put", "-r", "-u", "--rename", "--json", src.string(), "C:/"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(json::parse(first.out)["copied"].size(), 6u) << first.out;
  const auto dosBefore = contents(agent.c());

  const Ran second = agent.run({"put", "-r", "-u", "--rename", "--json", src.string(), "C:/"});
  ASSERT_EQ(second.status, 0) << second.err;
  const json again = json::parse(second.out);
  EXPECT_EQ(again["copied"].size(), 0u) << second.out;
  EXPECT_EQ(again["renamed"].size(), 0u) << second.out;
  EXPECT_EQ(again["made"].size(), 0u) << second.out;
  EXPECT_EQ(again["skipped"].size(), 6u) << second.out;
  EXPECT_EQ(contents(agent.c()), dosBefore) << "nothing written the second time";

  const fs::path back = agent.local("BACK");
  const Ran get = agent.run({"get", "-r", "C:/SRC", back.string()});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(contents(back), contents(src)) << "the long names back, no long names file";

  // One more long name: an alias of its own, none of the others moved.
  writeFile(src / "Long folder" / "Long name three.txt", "three");
  const Ran third = agent.run({"put", "-r", "-u", "--rename", "--json", src.string(), "C:/"});
  ASSERT_EQ(third.status, 0) << third.err;
  const json added = json::parse(third.out);
  ASSERT_EQ(added["copied"].size(), 1u) << third.out;
  EXPECT_EQ(added["copied"][0]["to"], "C:\\SRC\\LONGFO~1\\LONGNA~3.TXT");
  const Ran getAgain = agent.run({"get", "-r", "-u", "--json", "C:/SRC/*.*", back.string()});
  ASSERT_EQ(getAgain.status, 0) << getAgain.err;
  const json fetched = json::parse(getAgain.out);
  ASSERT_EQ(fetched["copied"].size(), 1u) << getAgain.out;
  EXPECT_EQ(fetched["copied"][0]["from"], "C:\\SRC\\LONGFO~1\\LONGNA~3.TXT");
  EXPECT_EQ(contents(back), contents(src));
}

// An 8.3 name and a long name whose alias would be that same 8.3 name, in one folder or
// over two puts: each file arrives under a name of its own, with its own bytes.
TEST(Cli, RenameNeverGivesAnAliasAnEightThreeNameInUse) {
  struct Case {
    const char* shortName;  // an 8.3 name of the shape of the alias
    bool sameRun;           // false: the long name was put (and given its alias) before
  } cases[] = {
      {"LONGNA~1.TXT", true},
      {"longna~1.txt", true},
      {"LONGNA~1.TXT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shortName) + (c.sameRun ? " in one put" : " in a later put"));
    Started agent;
    const fs::path src = agent.local("SRC");
    fs::create_directories(src);
    writeFile(src / "Long name.txt", "long");
    if (!c.sameRun) {
      const Ran before = agent.run({"put", "-r", "--rename", src.string(), "C:/"});
      ASSERT_EQ(before.status, 0) << before.err;
    }
    writeFile(src / c.shortName, "short");
    const Ran put = agent.run({"put", "-r", "-u", "--rename", src.string(), "C:/"});
    ASSERT_EQ(put.status, 0) << put.err;
    std::map<std::string, std::string> there = contents(agent.c() / "SRC");
    there.erase("NUVEXA.LFN");
    EXPECT_EQ(there, (std::map<std::string, std::string>{{"LONGNA~1.TXT", "short"},
                                                         {"LONGNA~2.TXT", "long"}}));
    const fs::path back = agent.local("BACK");
    ASSERT_EQ(agent.run({"get", "-r", "C:/SRC", back.string()}).status, 0);
    EXPECT_EQ(contents(back), (std::map<std::string, std::string>{{"LONGNA~1.TXT", "short"},
                                                                  {"Long name.txt", "long"}}));
  }
}

// A long names file is whatever the DOS side holds: a line that would name a path, a
// dot name, another file, or an alias that is not there is left unused.
TEST(Cli, LongNamesFromTheDosSideAreCheckedBeforeUse) {
  Started agent;
  const fs::path dos = agent.c() / "DIR";
  fs::create_directories(dos);
  for (const char* name :
       {"GOOD.TXT", "EVIL1.TXT", "EVIL2.TXT", "EVIL3.TXT", "EVIL4.TXT", "EVIL5.TXT", "CLASH.TXT",
        "OTHER.TXT", "DUP.TXT", "BADESC.TXT", "LOWER.TXT", "BEYOND.TXT"}) {
    writeFile(dos / name, name);
  }
  // Past the first MiB nothing is read: a line there is not used.
  std::string padding;
  while (padding.size() <= cli::kLongNamesLimit) padding += "; padding, to be read no further\r\n";
  writeFile(dos / "NUVEXA.LFN",
            "; a comment\r\n"
            "GOOD.TXT Good name.txt\r\n"
            "EVIL1.TXT ../escape.txt\r\n"
            "EVIL2.TXT ..\r\n"
            "EVIL3.TXT .\r\n"
            "EVIL4.TXT a%00b\r\n"
            "EVIL5.TXT a%2Fb\r\n"
            "CLASH.TXT OTHER.TXT\r\n"
            "MISSING.TXT nothing\r\n"
            "DUP.TXT Good name.txt\r\n"
            "BADESC.TXT x%zz\r\n"
            "NUVEXA.LFN itself\r\n"
            "lower.txt Lower name\n"
            "noalias\r\n" +
                padding + "BEYOND.TXT Beyond name\r\n");
  const fs::path back = agent.local("BACK");
  const Ran get = agent.run({"get", "-r", "C:/DIR", back.string()});
  ASSERT_EQ(get.status, 0) << get.err;
  std::set<std::string> names;
  for (const auto& [name, content] : contents(back)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"Good name.txt", "EVIL1.TXT", "EVIL2.TXT", "EVIL3.TXT",
                                          "EVIL4.TXT", "EVIL5.TXT", "CLASH.TXT", "OTHER.TXT",
                                          "DUP.TXT", "BADESC.TXT", "Lower name", "BEYOND.TXT"}));
  EXPECT_FALSE(fs::exists(agent.local("escape.txt")));
  EXPECT_EQ(readFile(back / "OTHER.TXT"), "OTHER.TXT");
  // A wildcard leaves the file out too; named alone, it is a file like any other.
  const fs::path out = agent.local("OUT");
  fs::create_directories(out);
  ASSERT_EQ(agent.run({"get", "C:/DIR/*.*", out.string()}).status, 0);
  EXPECT_FALSE(fs::exists(out / "NUVEXA.LFN"));
  EXPECT_TRUE(fs::exists(out / "Good name.txt"));
  ASSERT_EQ(agent.run({"get", "C:/DIR/NUVEXA.LFN", out.string()}).status, 0);
  EXPECT_TRUE(fs::exists(out / "NUVEXA.LFN"));
}

// A large sparse file on the DOS side: a get of it runs long enough to be interrupted.
void layOutLargeFile(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path big = folder / "BIG.BIN";
  writeFile(big, "");
  fs::resize_file(big, 64u << 20);
}

TEST(Cli, CancelledGetLeavesNoPartialFileAndTheAgentServing) {
  Started agent;
  layOutLargeFile(agent.c());
  const fs::path out = agent.local("OUT");
  fs::create_directories(out);
  writeFile(out / "BIG.BIN", "the copy from before");
  std::optional<AgentProcess> get = agent.spawn({"get", "C:/BIG.BIN", out.string()});
  ASSERT_TRUE(get);
  ASSERT_TRUE(temporaryAppears(out, "BIG.BIN"));
  get->interrupt();
  const Ran run = finish(*get);
  EXPECT_EQ(run.status, 130) << "Ctrl-C's own status, after the cancel in order";
  EXPECT_NE(run.err.find("C:\\BIG.BIN: interrupted"), std::string::npos) << run.err;
  EXPECT_EQ(contents(out),
            (std::map<std::string, std::string>{{"BIG.BIN", "the copy from before"}}))
      << "the file there before untouched, no temporary left";
  const Ran after = agent.run({"ls", "-l", "C:/"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("67108864  BIG.BIN"), std::string::npos) << after.out;
}

// The receive has no cancel of its own: an interrupted put ends it early and deletes what
// arrived, so no partial file is left on the DOS side either.
TEST(Cli, CancelledPutLeavesNoPartialFileAndTheAgentServing) {
  Started agent;
  layOutLargeFile(agent.local(""));
  std::optional<AgentProcess> put = agent.spawn({"put", agent.local("BIG.BIN").string(), "C:/"});
  ASSERT_TRUE(put);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!fs::exists(agent.c() / "BIG.BIN") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  put->interrupt();
  const Ran ran = finish(*put);
  EXPECT_EQ(ran.status, 130);
  EXPECT_NE(ran.err.find("BIG.BIN: interrupted"), std::string::npos) << ran.err;
  EXPECT_TRUE(fs::is_empty(agent.c()));
  EXPECT_EQ(agent.run({"ls", "C:/"}).status, 0);
}

// The blocks the host sent ahead of a failed one must not reach the file that comes next in
// the same command.
TEST(Cli, PutOntoAFullDriveIsAnErrorAndLeavesNothing) {
  Started agent;
  fs::create_directories(agent.local(""));
  writeFile(agent.local("big.bin"), std::string(200'000, 'x'));
  writeFile(agent.local("small.txt"), std::string(300, 's'));
  const Ran run =
      agent.run({"put", agent.local("big.bin").string(), agent.local("small.txt").string(), "D:/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("D:\\BIG.BIN: the DOS side could not write it"), std::string::npos)
      << run.err;
  EXPECT_EQ(lines(run.err), 1u);
  EXPECT_EQ(contents(agent.d()),
            (std::map<std::string, std::string>{{"SMALL.TXT", std::string(300, 's')}}));
  EXPECT_EQ(agent.run({"ls", "D:/"}).status, 0);
}

TEST(Cli, AKilledAgentIsReportedNotWaitedOn) {
  Started agent;
  layOutLargeFile(agent.c());
  const fs::path out = agent.local("OUT");
  fs::create_directories(out);
  std::optional<AgentProcess> get = agent.spawn({"get", "C:/BIG.BIN", out.string()});
  ASSERT_TRUE(get);
  ASSERT_TRUE(temporaryAppears(out, "BIG.BIN"));
  ASSERT_EQ(::kill(agent.pid(), SIGKILL), 0);
  const Ran run = finish(*get);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the agent has ended"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(out));
  const Ran after = agent.run({"ls", "C:/"});
  EXPECT_EQ(after.status, 1);
  EXPECT_NE(after.err.find("no agent serves it"), std::string::npos) << after.err;
}

// A command that died mid-exchange may leave the agent anywhere in the ring and SlotIndex
// saying something else (here: a mark no agent writes); the next command still gets through.
TEST(Cli, ACommandAttachesWhereverTheAgentWaits) {
  Started agent;
  fs::create_directories(agent.c() / "DOCS");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(agent.run({"ls", "C:/"}).status, 0);  // moves the agent on by a few slots
    std::string error;
    auto window = WindowFile::open(agent.window(), error);
    ASSERT_TRUE(window) << error;
    window->window().writeCode(kSlotIndex, static_cast<uint8_t>(round == 0 ? 0xFF : 5 * round));
    const Ran ran = agent.run({"ls", "C:/"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "DOCS\\\n");
  }
}

// The agent erases the signature when it opens the mailbox; a file that holds the
// signature's bytes leaves copies of them in the slots' data areas, where no mailbox
// begins. The next command still attaches where nuvexa start placed the mailbox.
TEST(Cli, ASignatureInFileDataIsNoMailbox) {
  Started agent;
  std::string signature(1, static_cast<char>(kSignatureLength));
  signature += kSignature;
  // A copy in each of a few blocks, whole within the block.
  std::string content;
  for (int block = 0; block < 3; ++block) {
    std::string bytes(kBlockSize, 'x');
    bytes.replace(10, signature.size(), signature);
    content += bytes;
  }
  fs::create_directories(agent.local(""));
  writeFile(agent.local("SIG.BIN"), content);
  const Ran put = agent.run({"put", agent.local("SIG.BIN").string(), "C:/"});
  ASSERT_EQ(put.status, 0) << put.err;
  std::string error;
  auto window = WindowFile::open(agent.window(), error);
  ASSERT_TRUE(window) << error;
  const std::string bytes(reinterpret_cast<const char*>(window->bytes()), kMailboxSpan);
  ASSERT_NE(bytes.find(signature), std::string::npos) << "the fixture leaves no copy";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"ls", "C:/"}, std::vector<std::string>{"drives"}}) {
    SCOPED_TRACE(command[0]);
    const Ran ran = agent.run(command);
    EXPECT_EQ(ran.status, 0) << ran.err;
  }
  EXPECT_EQ(readFile(agent.c() / "SIG.BIN"), content);
}

// A local date DOS cannot keep goes as the nearest one it keeps, with a warning for that
// file, never wrapped by 128 years; a later put -u finds each copy up to date.
TEST(Cli, DatesOutsideDosRangeAreClampedWithAWarning) {
  Started agent;
  const struct {
    const char* name;
    time_t local;
    time_t kept;  // the date of the copy on the DOS side
    bool clamped;
  } cases[] = {
      {"Y1975.TXT", localTime(1975, 1, 1, 0, 0, 0), localTime(1980, 1, 1, 0, 0, 0), true},
      {"Y1979.TXT", localTime(1979, 12, 31, 23, 59, 59), localTime(1980, 1, 1, 0, 0, 0), true},
      {"Y1980.TXT", localTime(1980, 1, 1, 0, 0, 0), localTime(1980, 1, 1, 0, 0, 0), false},
      {"Y2107.TXT", localTime(2107, 12, 31, 23, 59, 59), localTime(2107, 12, 31, 23, 59, 58),
       false},
      {"Y2108.TXT", localTime(2108, 1, 1, 0, 0, 0), localTime(2107, 12, 31, 23, 59, 58), true},
      {"Y2150.TXT", localTime(2150, 1, 1, 0, 0, 0), localTime(2107, 12, 31, 23, 59, 58), true},
  };
  const fs::path src = agent.local("DATES");
  fs::create_directories(src);
  size_t clamped = 0;
  for (const auto& c : cases) {
    writeFile(src / c.name, c.name);
    setTime(src / c.name, c.local);
    if (c.clamped) ++clamped;
  }
  const Ran put = agent.run({"put", "-r", src.string(), "C:/"});
  EXPECT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(lines(put.err), clamped) << put.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modified(agent.c() / "DATES" / c.name), c.kept);
    const bool warned =
        put.err.find((src / c.name).string() + ": its date is outside") != std::string::npos;
    EXPECT_EQ(warned, c.clamped) << put.err;
  }
  const json again = json::parse(agent.run({"put", "-r", "-u", "--json", src.string(), "C:/"}).out);
  EXPECT_EQ(again["copied"].size(), 0u) << again;
  EXPECT_EQ(again["skipped"].size(), std::size(cases)) << again;

  const Ran one = agent.run({"put", "--json", (src / "Y2150.TXT").string(), "C:/"});
  EXPECT_EQ(one.status, 0) << one.err;
  const json document = json::parse(one.out);
  ASSERT_EQ(document["warnings"].size(), 1u) << document;
  EXPECT_NE(document["warnings"][0].get<std::string>().find("2107-12-31 23:59:58"),
            std::string::npos)
      << document;
  EXPECT_EQ(document["errors"].size(), 0u);
}

TEST(Cli, JsonOutputParses) {
  Started agent;
  writeFile(agent.c() / "README.TXT", "hello");
  setTime(agent.c() / "README.TXT", 1'000'000'000);  // 2001-09-09 01:46:40 UTC
  fs::create_directories(agent.c() / "DOCS");
  const json drives = json::parse(agent.run({"drives", "--json"}).out);
  EXPECT_EQ(drives["drives"], json({"C:\\", "D:\\"}));
  const json listed = json::parse(agent.run({"ls", "-l", "--json", "C:/"}).out);
  ASSERT_EQ(listed["entries"].size(), 2u) << listed;
  const json& readme = listed["entries"][1];
  EXPECT_EQ(readme["path"], "C:\\README.TXT");
  EXPECT_EQ(readme["size"], 5);
  EXPECT_EQ(readme["directory"], false);
  struct tm local {};
  const time_t when = 1'000'000'000;
  localtime_r(&when, &local);
  char date[32];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  EXPECT_EQ(readme["date"], date);
  EXPECT_EQ(listed["entries"][0]["directory"], true);
  const Ran failed = agent.run({"ls", "--json", "C:/NOPE"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(json::parse(failed.out)["errors"].size(), 1u);
}

// Two commands on one window at the same time: each holds the window for its exchanges.
// "F3.TXT" and the like.
std::string numbered(const char* stem, int number, const char* extension = "") {
  std::string name = stem;
  name.append(std::to_string(number)).append(extension);
  return name;
}

TEST(Cli, TwoCommandsRacingOnOneWindowBothSucceed) {
  Started agent;
  const fs::path src = agent.local("SRC");
  fs::create_directories(src);
  for (int i = 0; i < 8; ++i) {
    writeFile(src / numbered("F", i, ".TXT"), std::string(700, static_cast<char>('a' + i)));
  }
  fs::create_directories(agent.c() / "DOCS");
  for (int i = 0; i < 8; ++i) {
    writeFile(agent.c() / "DOCS" / numbered("D", i, ".TXT"), std::string(500, 'd'));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string target = numbered("C:/R", round);
    const fs::path out = agent.local(numbered("OUT", round));
    std::optional<AgentProcess> put = agent.spawn({"put", "-r", src.string(), target});
    std::optional<AgentProcess> get = agent.spawn({"get", "-r", "C:/DOCS", out.string()});
    ASSERT_TRUE(put && get);
    const Ran putRun = finish(*put);
    const Ran getRun = finish(*get);
    EXPECT_EQ(putRun.status, 0) << putRun.err;
    EXPECT_EQ(getRun.status, 0) << getRun.err;
    EXPECT_EQ(contents(agent.c() / numbered("R", round)), contents(src));
    EXPECT_EQ(contents(out), contents(agent.c() / "DOCS"));
  }
}

TEST(Cli, WithoutAWindowEachCommandHasAPrivateAgent) {
  TempDir root;
  fs::create_directories(root / "c");
  writeFile(root / "c" / "HELLO.TXT", "hi");
  writeFile(root / "up.txt", "up");
  const std::string drive = "C=" + (root / "c").string();
  const Ran put = tool({"--drive", drive, "put", (root / "up.txt").string(), "C:/"});
  EXPECT_EQ(put.status, 0) << put.err;
  const Ran ls = tool({"--drive", drive, "ls", "C:/"});
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out, "HELLO.TXT\nUP.TXT\n");
  // What a private agent could not serve is a usage error, as for start.
  struct Bad {
    std::string drive;
    std::string says;
  } bads[] = {{"C", "LETTER=DIR"}, {"C=" + (root / "missing").string(), "does not exist"}};
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.drive);
    const Ran bad = tool({"--drive", b.drive, "ls"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find(b.says), std::string::npos) << bad.err;
    EXPECT_EQ(lines(bad.err), 1u);
  }
}

// A start that cannot serve what it was given is a usage error found before anything is
// made: no window file, no agent.
TEST(Cli, ABadStartIsAUsageErrorAndMakesNothing) {
  TempDir root;
  fs::create_directories(root / "c");
  writeFile(root / "file", "not a folder");
  const std::string c = "C=" + (root / "c").string();
  const std::string window = (root / "window").string();
  struct Case {
    std::vector<std::string> arguments;  // after start --window WINDOW
    std::string says;                    // in the one line on stderr
  } cases[] = {
      {{"--drive", "C=" + (root / "missing").string()}, "missing"},
      {{"--drive", "C=" + (root / "file").string()}, "not a folder"},
      {{"--drive", "C=" + (root / "c").string(), "--drive", "D=" + (root / "c" / "gone").string()},
       "gone"},
      {{"--drive", "1=" + (root / "c").string()}, "bad --drive"},
      {{"--drive", (root / "c").string()}, "bad --drive"},
      {{"--drive", c, "--drive", "c=" + (root / "c").string()}, "more than once"},
      {{"--drive", c, "--drive-limit", "C=lots"}, "bad --drive-limit"},
      {{"--drive", c, "--drive-limit", "C=0"}, "bad --drive-limit"},
      {{"--drive", c, "--drive-limit", "D=10M"}, "no --drive"},
  };
  for (const Case& bad : cases) {
    std::vector<std::string> arguments = {"start", "--window", window};
    arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
    std::string shown;
    for (const std::string& argument : bad.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const Ran ran = tool(arguments);
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(lines(ran.err), 1u) << ran.err;
    EXPECT_NE(ran.err.find(bad.says), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(window));
    if (fs::exists(window)) {
      // An agent the start left behind goes now, so that the next case starts clean.
      (void)tool({"stop", "--window", window});
      fs::remove(window);
    }
  }
  const Ran noWindow = tool({"start", "--drive", c});
  EXPECT_EQ(noWindow.status, 2) << noWindow.err;
  EXPECT_EQ(lines(noWindow.err), 1u) << noWindow.err;
}

// ls sorts by name, -U keeps the order DOS lists in (a file made after the folder was first
// listed comes last there); -l adds each file's attributes and a footer with the drive's
// free bytes, -h human sizes; --json carries the attributes.
TEST(Cli, ListingSortedWithAttributesAFooterAndHumanSizes) {
  Started agent;
  writeFile(agent.c() / "B.TXT", "bb");
  writeFile(agent.c() / "A.TXT", "a");
  writeFile(agent.c() / "R.TXT", "read-only");
  fs::permissions(agent.c() / "R.TXT", fs::perms::owner_read | fs::perms::group_read);
  ASSERT_EQ(agent.run({"ls", "C:/"}).status, 0);
  writeFile(agent.c() / "0.TXT", "");  // after the first listing: last in DOS's order
  const Ran sorted = agent.run({"ls", "C:/"});
  EXPECT_EQ(sorted.out, "0.TXT\nA.TXT\nB.TXT\nR.TXT\n");
  const Ran dosOrder = agent.run({"ls", "-U", "C:/"});
  EXPECT_EQ(dosOrder.out, "A.TXT\nB.TXT\nR.TXT\n0.TXT\n") << dosOrder.err;
  const Ran longForm = agent.run({"ls", "-l", "C:/"});
  EXPECT_EQ(longForm.status, 0) << longForm.err;
  EXPECT_NE(longForm.out.find("R--A           9  R.TXT\n"), std::string::npos) << longForm.out;
  EXPECT_NE(longForm.out.find("---A           2  B.TXT\n"), std::string::npos) << longForm.out;
  EXPECT_NE(longForm.out.find("4 files, 12 bytes, "), std::string::npos) << longForm.out;
  EXPECT_NE(longForm.out.find(" bytes free\n"), std::string::npos) << longForm.out;
  const Ran human = agent.run({"ls", "-lh", "C:/B.TXT"});
  EXPECT_NE(human.out.find("2 B  B.TXT\n1 file, 2 B, "), std::string::npos) << human.out;
  const Ran json = agent.run({"ls", "-l", "--json", "C:/R.TXT"});
  const auto document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["entries"][0]["attributes"], "RA") << json.out;
  EXPECT_EQ(document["folders"][0]["files"], 1);
  // A file over 1 MiB is read whole for its attributes only with --attributes.
  fs::create_directories(agent.c() / "BIG");
  writeFile(agent.c() / "BIG" / "LARGE.BIN", std::string((1 << 20) + 1, 'l'));
  const Ran large = agent.run({"ls", "-l", "C:/BIG"});
  EXPECT_NE(large.out.find("????     1048577  LARGE.BIN"), std::string::npos) << large.out;
  const Ran read = agent.run({"ls", "-l", "--attributes", "C:/BIG"});
  EXPECT_NE(read.out.find("---A     1048577  LARGE.BIN"), std::string::npos) << read.out;
}

// The options people type from habit, and the lines that say what happened; an unknown
// option is one line, never the help text.
TEST(Cli, HabitualOptionsAndMessagesThatSayWhatHappened) {
  Started agent;
  fs::create_directories(agent.c() / "OLD" / "DEEP");
  writeFile(agent.c() / "OLD" / "DEEP" / "X.TXT", "x");
  writeFile(agent.c() / "README.TXT", "hello");
  writeFile(agent.c() / "LOCKED.TXT", "locked");
  fs::permissions(agent.c() / "LOCKED.TXT", fs::perms::owner_read);
  fs::create_directories(agent.local(""));
  writeFile(agent.local("up.txt"), "up");
  const std::string local = agent.local("").string();
  const std::vector<CommandCase> cases = {
      {{"ls", "-la", "C:/"}, 0, "---A           5  README.TXT\n"},
      {{"ls", "-x", "C:/"}, 2, "unknown argument '-x'"},
      {{"ls", "--bogus"}, 2, "unknown argument '--bogus'"},
      {{"ls", "C:/*.XYZ"}, 1, "C:\\*.XYZ: no match"},
      {{"rm", "C:/*.XYZ"}, 1, "C:\\*.XYZ: no match"},
      {{"rm", "-f", "C:/NOPE.TXT", "C:/*.XYZ"}, 0, ""},
      {{"rm", "-rfv", "C:/OLD"}, 0, "removed C:\\OLD\\DEEP\\X.TXT\n"},
      {{"rm", "C:/LOCKED.TXT"}, 1, "read-only, and the protocol cannot change that; clear the bit"},
      {{"-q", "ls", "C:/"}, 0, ""},
      {{"get", "-p", "C:/README.TXT", local}, 0, "README.TXT"},
      {{"put", "-p", agent.local("up.txt").string(), "C:/"}, 0, "UP.TXT"},
      {{"probe", "C:/README.TXT"}, 1, "C:\\README.TXT: is a file, not a directory"},
      {{"mkdir", "C:/A B"}, 1, "C:\\A B: not a DOS 8.3 name"},
      {{"mkdir", "C:/README.TXT"}, 1, "C:\\README.TXT: cannot make the directory: a file of"},
      {{"tree", "C:/", "D:/"}, 2, "tree takes at most one PATH"},
      {{"put", agent.local("up.txt").string(), "Q:/UP.TXT"}, 1, "Q:\\: no such drive"},
      {{"put", agent.local("up.txt").string(), "C:/NOPE/"}, 1, "C:\\NOPE: no such directory"},
      {{"umount", local}, 1, "nothing nuvexa mounted is there"},
      {{"--version"}, 0, "nuvexa "},
  };
  for (const CommandCase& c : cases) {
    const Ran run = agent.run(c.arguments);
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
      if (c.says.empty()) {
        EXPECT_EQ(run.out, "");
      }
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_EQ(lines(run.err), 1u) << run.err;
      EXPECT_EQ(run.out.find("Usage"), std::string::npos) << run.out;
    }
  }
  EXPECT_FALSE(fs::exists(agent.c() / "OLD"));
  EXPECT_EQ(readFile(agent.c() / "LOCKED.TXT"), "locked");
}

// attrib, mv and ren are a get and a put back; df and du read the probe and the listing.
TEST(Cli, AttribMoveFreeAndUsage) {
  Started agent;
  fs::create_directories(agent.c() / "DOCS");
  writeFile(agent.c() / "A.TXT", "aaa");
  writeFile(agent.c() / "DOCS" / "N.TXT", "nnnnn");
  writeFile(agent.c() / "RO.TXT", "ro");
  fs::permissions(agent.c() / "RO.TXT", fs::perms::owner_read);
  const std::vector<CommandCase> cases = {
      {{"attrib", "C:/*.TXT"}, 0, "---A  C:\\A.TXT\nR--A  C:\\RO.TXT\n"},
      {{"attrib", "+H", "-A", "C:/A.TXT"}, 0, "-H--  C:\\A.TXT\n"},
      {{"attrib", "C:/A.TXT"}, 0, "-H--  C:\\A.TXT\n"},
      {{"attrib", "-R", "C:/RO.TXT"},
       1,
       "C:\\RO.TXT: cannot change its attributes: it is read-only"},
      {{"attrib", "+R", "C:/DOCS"}, 1, "C:\\DOCS: is a directory"},
      {{"mv", "C:/A.TXT", "C:/B.TXT"}, 0, ""},
      {{"attrib", "C:/B.TXT"}, 0, "-H--  C:\\B.TXT\n"},
      {{"ren", "C:/B.TXT", "C.TXT"}, 0, ""},
      {{"mv", "C:/C.TXT", "C:/DOCS"}, 0, ""},
      {{"mv", "C:/DOCS/C.TXT", "C:/RO.TXT"}, 1, "C:\\RO.TXT: cannot replace it: it is read-only"},
      {{"mv", "C:/RO.TXT", "C:/RW.TXT"}, 1, "C:\\RO.TXT: cannot move it: it is read-only"},
      {{"mv", "C:/DOCS", "C:/PAPERS"}, 1, "C:\\DOCS: cannot move a folder"},
      {{"mv", "C:/DOCS/N.TXT", "C:/Long name.txt"}, 1, "not a DOS 8.3 name"},
      {{"mv", "C:/DOCS/N.TXT", "C:/NOPE/N.TXT"}, 1, "C:\\NOPE: no such directory"},
      {{"mv", "C:/DOCS/N.TXT", "C:/DOCS/N.TXT"}, 1, "cannot move a file onto itself"},
      {{"df"}, 0, "C:\\ "},
      {{"df", "D:/"}, 0, "D:\\ "},
      {{"du", "C:/"}, 0, "8\tC:\\DOCS\n10\tC:\\\n"},
      {{"du", "-sh", "C:/DOCS"}, 0, "8 B\tC:\\DOCS\n"},
  };
  expectCommands(agent, cases);
  EXPECT_EQ(namesIn(agent.c()), (std::vector<std::string>{"DOCS", "RO.TXT"}));
  EXPECT_EQ(readFile(agent.c() / "DOCS" / "C.TXT"), "aaa");
  EXPECT_EQ(readFile(agent.c() / "RO.TXT"), "ro");
  const Ran free = agent.run({"df", "--json", "D:"});
  EXPECT_EQ(nlohmann::json::parse(free.out)["drives"][0]["free"], 64 * 1024) << free.out;
}

// A move whose copy does not fit leaves both names as they were: nothing is lost.
TEST(Cli, AMoveThatDoesNotFitLeavesTheFileWhereItWas) {
  Started agent;
  const std::string content(40'000, 'm');
  writeFile(agent.d() / "BIG.BIN", content);
  const Ran run = agent.run({"mv", "D:/BIG.BIN", "D:/MOVED.BIN"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("D:\\MOVED.BIN: cannot write it"), std::string::npos) << run.err;
  EXPECT_EQ(lines(run.err), 1u) << run.err;
  EXPECT_EQ(namesIn(agent.d()), std::vector<std::string>{"BIG.BIN"});
  EXPECT_EQ(readFile(agent.d() / "BIG.BIN"), content);
}

// A command that waits for another's hold on the window says who holds it after a second;
// --no-wait fails at once with its own status.
TEST(Cli, ACommandWaitingForTheWindowSaysWhoHoldsIt) {
  Started agent;
  const int held = ::open(agent.window().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string holder = "held by pid " + std::to_string(getpid());
  const Ran refused = agent.run({"--no-wait", "ls", "C:/"});
  EXPECT_EQ(refused.status, 3) << refused.err;
  EXPECT_NE(refused.err.find(holder), std::string::npos) << refused.err;
  std::optional<AgentProcess> waiting = agent.spawn({"ls", "C:/"});
  ASSERT_TRUE(waiting);
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (waiting->errors().find("waiting for the window") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(waiting->errors().find("waiting for the window (" + holder + ")"), std::string::npos)
      << waiting->errors();
  ::close(held);
  const Ran ran = finish(*waiting);
  EXPECT_EQ(ran.status, 0) << ran.err;
}

// bash completion: commands, a command's options, and DOS paths from the agent (in any
// case; a folder with '/' after it), as bash replaces them after the ':' it breaks words at.
TEST(Cli, BashCompletesCommandsOptionsAndDosPaths) {
  Started agent;
  fs::create_directories(agent.c() / "DOCS");
  writeFile(agent.c() / "DOCS" / "NOTES.TXT", "n");
  writeFile(agent.c() / "DATA.BIN", "d");
  writeFile(agent.c() / "README.TXT", "r");
  struct Case {
    std::string line;
    std::string replies;
  } cases[] = {
      {"nuvexa l", "ls"},
      {"nuvexa --window " + agent.window() + " ls -", "-l -R -U -h -a --attributes --json --help"},
      {"nuvexa --window " + agent.window() + " ls C:/D", "/DATA.BIN /DOCS/"},
      {"nuvexa --window " + agent.window() + " get c:/docs/n", "/docs/NOTES.TXT"},
      {"nuvexa --window " + agent.window() + " attrib +", "+R +H +S +A"},
  };
  const std::string tools = fs::path(NUVEXA_TOOL_PATH).parent_path().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string script =
        "PATH=" + tools + ":$PATH; source " + NUVEXA_BASH_COMPLETION + "; COMP_LINE='" + c.line +
        "'; COMP_POINT=${#COMP_LINE};"
        " read -ra COMP_WORDS <<< \"$COMP_LINE\"; COMP_CWORD=$((${#COMP_WORDS[@]}-1));"
        " _nuvexa; echo \"${COMPREPLY[*]}\"";
    std::string error;
    std::optional<AgentProcess> bash = AgentProcess::start("/bin/bash", {"-c", script}, error);
    ASSERT_TRUE(bash) << error;
    const Ran ran = finish(*bash);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, c.replies + "\n") << ran.err;
  }
}

// Every command's help, mount and umount among them, comes from the one parser: the same
// usage line, exit 0, nothing on stderr; a mount without its folder is a usage error.
TEST(Cli, EveryCommandHasItsHelpFromTheOneParser) {
  for (const char* command : {"drives", "ls", "tree", "probe", "mkdir", "rmdir", "cd", "pwd", "rm",
                              "get", "put", "start", "stop", "shell", "mount", "umount"}) {
    SCOPED_TRACE(command);
    const Ran help = tool({command, "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find(std::string("Usage: nuvexa ") + command), std::string::npos)
        << help.out;
    EXPECT_EQ(help.err, "");
  }
  for (const char* command : {"mount", "umount"}) {
    SCOPED_TRACE(command);
    const Ran bare = tool({command});
    EXPECT_EQ(bare.status, 2) << bare.err;
    EXPECT_NE(bare.err.find(std::string(command) + " takes exactly one MOUNTPOINT"),
              std::string::npos)
        << bare.err;
    EXPECT_EQ(lines(bare.err), 1u) << bare.err;
  }
}

// The shell runs the same commands, one per line, with the agent's current folder kept
// between them, and its own: lcd, lpwd, lls, !command, mget, mput. From a pipe or -b FILE
// the first command that fails ends it with that status, unless its line starts with '-'.
TEST(Cli, ShellRunsTheSameCommandsLineByLine) {
  Started agent;
  fs::create_directories(agent.c() / "DOCS");
  writeFile(agent.c() / "DOCS" / "NOTES.TXT", "notes");
  writeFile(agent.c() / "DOCS" / "PLAN.TXT", "plan");
  const fs::path here = agent.local("here");
  fs::create_directories(here);
  writeFile(here / "a.txt", "a");
  writeFile(here / "b.txt", "b");
  struct Case {
    std::string script;
    bool fromFile;  // -b FILE, else a pipe
    int status;
    std::string out;
    std::string err;  // in stderr, which has one line per failure
    size_t errors;
  } cases[] = {
      {"cd C:/DOCS\npwd\n\n# a comment\n-frobnicate\nls\n-ls NOPE\nexit\nls\n", false, 0,
       "C:\\DOCS\nC:\\DOCS\nNOTES.TXT\nPLAN.TXT\n", "unknown command 'frobnicate'", 2},
      {"cd C:/DOCS\nls NOPE\npwd\n", false, 1, "C:\\DOCS\n", "C:\\DOCS\\NOPE: no such file", 1},
      {"frobnicate\npwd\n", true, 2, "", "unknown command 'frobnicate'", 1},
      {"lcd " + here.string() + "\nlpwd\n!echo from the shell\nlls b.txt\n", true, 0,
       here.string() + "\nfrom the shell\nb.txt\n", "", 0},
      {"lcd " + here.string() + "\ncd C:/DOCS\nmget *.TXT\nmput *.txt\nls\n", true, 0, "", "", 0},
      {"!exit 3\npwd\n", false, 3, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const fs::path script = agent.local("script");
    writeFile(script, c.script);
    const std::string tool = std::string(NUVEXA_TOOL_PATH) + " --window " + agent.window();
    std::string error;
    std::optional<AgentProcess> shell = AgentProcess::start(
        "/bin/sh",
        {"-c", c.fromFile ? tool + " shell -b " + script.string() + " </dev/null"
                          : tool + " shell <" + script.string()},
        error);
    ASSERT_TRUE(shell) << error;
    const Ran ran = finish(*shell);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    if (!c.out.empty()) {
      EXPECT_EQ(ran.out, c.out);
    }
    EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
    EXPECT_EQ(lines(ran.err), c.errors) << ran.err;
  }
  // mget and mput copied between the current folders of both sides.
  EXPECT_EQ(readFile(here / "NOTES.TXT"), "notes");
  EXPECT_EQ(readFile(here / "PLAN.TXT"), "plan");
  EXPECT_EQ(readFile(agent.c() / "DOCS" / "A.TXT"), "a");
  EXPECT_EQ(readFile(agent.c() / "DOCS" / "B.TXT"), "b");
}

// A destination that ends in '/' or '\' names a folder, on either side: one that is not
// there is an error, and nothing is made in its place.
TEST(Cli, ATrailingSlashNamesAFolderThatMustExist) {
  Started agent;
  fs::create_directories(agent.c() / "DIR");
  writeFile(agent.c() / "FILE.TXT", "file");
  writeFile(agent.c() / "A.TXT", "a");
  fs::create_directories(agent.local("TREE"));
  writeFile(agent.local("TREE") / "T.TXT", "t");
  writeFile(agent.local("F.TXT"), "f");
  fs::create_directories(agent.local("OUT"));
  writeFile(agent.local("LOCAL.TXT"), "local");
  const std::string f = agent.local("F.TXT").string();
  const std::string out = agent.local("OUT").string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;  // in stdout on success, else the one line on stderr
  } cases[] = {
      {{"put", f, "C:/NODIR/"}, 1, "C:\\NODIR: no such directory"},
      {{"put", f, "C:\\NODIR\\"}, 1, "C:\\NODIR: no such directory"},
      {{"put", f, "C:/FILE.TXT/"}, 1, "C:\\FILE.TXT: not a directory"},
      {{"put", "-r", agent.local("TREE").string(), "C:/NODIR/"}, 1, "C:\\NODIR: no such directory"},
      {{"put", f, "Q:/"}, 1, "Q:\\: no such drive"},
      {{"put", f, "C:/DIR/"}, 0, "-> C:\\DIR\\F.TXT"},
      {{"get", "C:/A.TXT", out + "/nodir/"}, 1, out + "/nodir/: no such directory"},
      {{"get", "-r", "C:/DIR", out + "/nodir/"}, 1, out + "/nodir/: no such directory"},
      {{"get", "C:/A.TXT", agent.local("LOCAL.TXT").string() + "/"},
       1,
       "LOCAL.TXT/: not a directory"},
      {{"get", "C:/A.TXT", out + "/"}, 0, "-> " + out + "/A.TXT"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const Ran run = agent.run(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_EQ(lines(run.err), 1u) << run.err;
    }
  }
  EXPECT_EQ(contents(agent.c()),
            (std::map<std::string, std::string>{
                {"A.TXT", "a"}, {"DIR", "dir/"}, {"DIR/F.TXT", "f"}, {"FILE.TXT", "file"}}));
  EXPECT_EQ(contents(agent.local("OUT")), (std::map<std::string, std::string>{{"A.TXT", "a"}}));
  EXPECT_EQ(readFile(agent.local("LOCAL.TXT")), "local");
}

// A put -r copies every entry it can: each one that cannot be copied is one line naming it,
// a link to nothing is skipped with a warning, the summary line counts them all, and the
// status is 1 when anything failed.
TEST(Cli, PutCopiesWhatItCanAndReportsEachFailure) {
  Started agent;
  const fs::path tree = agent.local("TREE");
  fs::create_directories(tree / "SUB");
  writeFile(tree / "A.TXT", "a");
  writeFile(tree / "SUB" / "B.TXT", "b");
  writeFile(tree / "Long name.txt", "long");
  fs::create_directories(tree / "Long folder");
  writeFile(tree / "Long folder" / "C.TXT", "c");
  fs::create_symlink(tree / "missing", tree / "DANGLING");
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> errors;  // each on a line of its own on stderr
    std::string summary;              // the last line on stdout
    std::map<std::string, std::string> copied;
  } cases[] = {
      {"long names refused",
       {"--no-rename"},
       1,
       {"Long folder: not a DOS 8.3 name", "Long name.txt: not a DOS 8.3 name",
        "warning: " + (tree / "DANGLING").string() + ": a link to nothing; skipped"},
       "2 files, 2 B copied, 1 skipped, 2 failed, ",
       {{"TREE", "dir/"}, {"TREE/A.TXT", "a"}, {"TREE/SUB", "dir/"}, {"TREE/SUB/B.TXT", "b"}}},
      {"long names renamed (the default)",
       {},
       0,
       {"warning: " + (tree / "DANGLING").string() + ": a link to nothing; skipped"},
       "4 files, 7 B copied, 1 skipped, 0 failed, ",
       {{"TREE", "dir/"},
        {"TREE/A.TXT", "a"},
        {"TREE/SUB", "dir/"},
        {"TREE/SUB/B.TXT", "b"},
        {"TREE/LONGNA~1.TXT", "long"},
        {"TREE/LONGFO~1", "dir/"},
        {"TREE/LONGFO~1/C.TXT", "c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(agent.c() / "TREE");
    std::vector<std::string> arguments = {"put", "-r"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {tree.string(), "C:/"});
    const Ran run = agent.run(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(lines(run.err), c.errors.size()) << run.err;
    for (const std::string& error : c.errors) {
      EXPECT_NE(run.err.find(error), std::string::npos) << error << "\n" << run.err;
    }
    const size_t last = run.out.rfind('\n', run.out.size() - 2);
    const std::string summary = run.out.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(summary.rfind(c.summary, 0), 0u) << run.out;
    std::map<std::string, std::string> there = contents(agent.c());
    there.erase("TREE/" + std::string(cli::kLongNamesFile));
    EXPECT_EQ(there, c.copied);
  }
}

// Destinations as cp -r and rsync take them: a folder goes into an existing folder under its
// own name and becomes a destination that is not there; "SRC/" gives what SRC holds. So a
// sync with "SRC/" is the same the second time.
TEST(Cli, TreesGoWhereCpAndRsyncPutThem) {
  Started agent;
  fs::create_directories(agent.c() / "PROJECT");
  writeFile(agent.c() / "PROJECT" / "A.TXT", "a");
  fs::create_directories(agent.local("proj"));
  writeFile(agent.local("proj") / "B.TXT", "b");
  fs::create_directories(agent.c() / "DEST");
  const std::string copy = agent.local("copy").string();
  const std::string proj = agent.local("proj").string();
  using Tree = std::map<std::string, std::string>;
  struct Case {
    std::vector<std::string> arguments;
    fs::path where;  // the folder looked at afterwards
    Tree tree;
  } cases[] = {
      {{"get", "-r", "-u", "C:/PROJECT/", copy}, copy, Tree{{"A.TXT", "a"}}},
      {{"get", "-r", "-u", "C:/PROJECT/", copy}, copy, Tree{{"A.TXT", "a"}}},
      {{"get", "-r", "C:/PROJECT", copy},
       copy,
       Tree{{"A.TXT", "a"}, {"PROJECT", "dir/"}, {"PROJECT/A.TXT", "a"}}},
      {{"put", "-r", proj + "/", "C:/DEST"}, agent.c() / "DEST", Tree{{"B.TXT", "b"}}},
      {{"put", "-r", proj, "C:/DEST"},
       agent.c() / "DEST",
       Tree{{"B.TXT", "b"}, {"PROJ", "dir/"}, {"PROJ/B.TXT", "b"}}},
      {{"put", "-r", proj + "/", "C:/NEW"}, agent.c() / "NEW", Tree{{"B.TXT", "b"}}},
      {{"put", "-r", "-u", proj + "/", "C:/NEW"}, agent.c() / "NEW", Tree{{"B.TXT", "b"}}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const Ran run = agent.run(c.arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(contents(c.where), c.tree);
  }
}

// Wildcards on the tool's command line as DIR and mtools take them: "*" every name, "*."
// names without an extension, "A*" any extension; and in every component of a path.
TEST(Cli, WildcardsMeanWhatDirMeans) {
  Started agent;
  for (const char* folder : {"PROJ", "PRIV", "OTHER"}) {
    fs::create_directories(agent.c() / folder);
    writeFile(agent.c() / folder / "A.TXT", folder);
    writeFile(agent.c() / folder / "MAKEFILE", folder);
    writeFile(agent.c() / folder / "B.C", folder);
  }
  struct Case {
    std::string pattern;
    std::string ls;  // what ls prints
    std::set<std::string> got;
  } cases[] = {
      {"C:/PROJ/*", "A.TXT\nB.C\nMAKEFILE\n", {"A.TXT", "B.C", "MAKEFILE"}},
      {"C:/PROJ/*.*", "A.TXT\nB.C\nMAKEFILE\n", {"A.TXT", "B.C", "MAKEFILE"}},
      {"C:/PROJ/*.", "MAKEFILE\n", {"MAKEFILE"}},
      {"C:/PROJ/M*", "MAKEFILE\n", {"MAKEFILE"}},
      {"C:/PROJ/?.*", "A.TXT\nB.C\n", {"A.TXT", "B.C"}},
      // A heading for each folder the wildcard picked from (lines sorted here).
      {"C:/PR*/*.TXT", "\nA.TXT\nA.TXT\nC:\\PRIV:\nC:\\PROJ:\n", {"A.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Ran listed = agent.run({"ls", c.pattern});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::string names = listed.out;
    std::vector<std::string> sorted;
    std::istringstream in(names);
    for (std::string line; std::getline(in, line);) sorted.push_back(line);
    std::sort(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string& line : sorted) joined += line + "\n";
    EXPECT_EQ(joined, c.ls);
    const fs::path out = agent.local("out");
    fs::remove_all(out);
    fs::create_directories(out);
    const Ran got = agent.run({"get", c.pattern, out.string()});
    EXPECT_EQ(got.status, 0) << got.err;
    std::set<std::string> copied;
    for (const auto& entry : fs::directory_iterator(out)) {
      copied.insert(entry.path().filename().string());
    }
    EXPECT_EQ(copied, c.got);
  }
  const Ran none = agent.run({"get", "C:/NO*/*.TXT", agent.local("out").string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("C:\\NO*: no such directory"), std::string::npos) << none.err;
  // So do attrib, ren and rm, where the last component has none too.
  const Ran hidden = agent.run({"attrib", "+H", "C:/PR*/A.TXT"});
  EXPECT_EQ(hidden.status, 0) << hidden.err;
  const Ran attributes = agent.run({"ls", "-l", "--attributes", "C:/*/A.TXT"});
  size_t hiddenShown = 0;
  for (size_t at = attributes.out.find("-H-A"); at != std::string::npos;
       at = attributes.out.find("-H-A", at + 1)) {
    ++hiddenShown;
  }
  EXPECT_EQ(hiddenShown, 2u) << attributes.out << attributes.err;
  const Ran renamed = agent.run({"ren", "C:/PR*/B.C", "D.C"});
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  for (const char* folder : {"PROJ", "PRIV"}) {
    EXPECT_EQ(readFile(agent.c() / folder / "D.C"), folder);
    EXPECT_FALSE(fs::exists(agent.c() / folder / "B.C"));
  }
  EXPECT_TRUE(fs::exists(agent.c() / "OTHER" / "B.C"));
  const Ran removed = agent.run({"rm", "C:/PR*/MAKEFILE"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(fs::exists(agent.c() / "PROJ" / "MAKEFILE"));
  EXPECT_FALSE(fs::exists(agent.c() / "PRIV" / "MAKEFILE"));
  EXPECT_TRUE(fs::exists(agent.c() / "OTHER" / "MAKEFILE"));
}

// A file already at the destination is replaced by default, as cp and mcopy -o do;
// --no-clobber leaves it and says so; both ways.
TEST(Cli, OverwriteByDefaultAndNoClobberOnRequest) {
  Started agent;
  fs::create_directories(agent.local(""));
  struct Case {
    const char* what;
    std::string command;
    std::vector<std::string> options;
    std::string after;  // the destination's content
    std::string line;   // in stdout
  } cases[] = {
      {"get, the default", "get", {}, "new", "get C:\\F.TXT -> "},
      {"get --overwrite", "get", {"--overwrite"}, "new", "get C:\\F.TXT -> "},
      {"get --no-clobber", "get", {"--no-clobber"}, "old", "skip C:\\F.TXT (there already: "},
      {"put, the default", "put", {}, "new", "-> C:\\F.TXT"},
      {"put --no-clobber", "put", {"--no-clobber"}, "old", " (there already: C:\\F.TXT)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool get = c.command == "get";
    const fs::path source = get ? agent.c() / "F.TXT" : agent.local("F.TXT");
    const fs::path destination = get ? agent.local("F.TXT") : agent.c() / "F.TXT";
    writeFile(source, "new");
    writeFile(destination, "old");
    std::vector<std::string> arguments = {c.command};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (get) {
      arguments.insert(arguments.end(), {"C:/F.TXT", agent.local("").string()});
    } else {
      arguments.insert(arguments.end(), {source.string(), "C:/"});
    }
    const Ran run = agent.run(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    EXPECT_EQ(readFile(destination), c.after);
  }
}

// "-" as a file: standard input for put (dated --date, or now), standard output for get;
// --text converts line ends and the end mark both ways.
TEST(Cli, StandardStreamsAndTextFiles) {
  Started agent;
  writeFile(agent.c() / "X.BAT", std::string("@echo off\r\ndir\r\n\x1A\x1Agarbage", 22));
  struct Case {
    const char* what;
    std::string input;              // on the tool's standard input
    std::vector<std::string> args;  // after --window
    std::string out;                // its standard output, whole (put: ignored)
    std::string dosFile;            // the DOS file afterwards ("" for a get)
    std::string dosContent;
  } cases[] = {
      {"get to stdout",
       "",
       {"get", "C:/X.BAT", "-"},
       std::string("@echo off\r\ndir\r\n\x1A\x1Agarbage", 22),
       "",
       ""},
      {"get --text to stdout", "", {"get", "--text", "C:/X.BAT", "-"}, "@echo off\ndir\n", "", ""},
      {"put from stdin", "one\ntwo\n", {"put", "-", "C:/S.TXT"}, "", "S.TXT", "one\ntwo\n"},
      {"put --text from stdin",
       "one\ntwo\r\n",
       {"put", "--text", "-", "C:/T.TXT"},
       "",
       "T.TXT",
       "one\r\ntwo\r\n"},
      {"put --date from stdin",
       "dated",
       {"put", "--date", "2001-02-03 04:05:06", "-", "C:/D.TXT"},
       "",
       "D.TXT",
       "dated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path input = agent.local("input");
    fs::create_directories(agent.local(""));
    writeFile(input, c.input);
    std::vector<std::string> arguments = {"-c", "exec \"$0\" \"$@\" < \"" + input.string() + "\"",
                                          NUVEXA_TOOL_PATH, "--window", agent.window()};
    arguments.insert(arguments.end(), c.args.begin(), c.args.end());
    std::string error;
    std::optional<AgentProcess> process = AgentProcess::start("/bin/sh", arguments, error);
    ASSERT_TRUE(process) << error;
    const Ran run = finish(*process);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (c.dosFile.empty()) {
      EXPECT_EQ(run.out, c.out);
    } else {
      EXPECT_EQ(readFile(agent.c() / c.dosFile), c.dosContent);
    }
  }
  EXPECT_EQ(modified(agent.c() / "D.TXT"), localTime(2001, 2, 3, 4, 5, 6));
  // -u with --text: a converted copy differs in size from its source by design, so a
  // second run finds it up to date by its date, both ways.
  for (int pass = 0; pass < 2; ++pass) {
    const Ran got = agent.run({"get", "-u", "--text", "C:/X.BAT", agent.local("X.BAT").string()});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out.find("get "), pass == 0 ? 0 : std::string::npos) << pass << got.out;
  }
  writeFile(agent.local("U.TXT"), "a\nb\n");
  for (int pass = 0; pass < 2; ++pass) {
    const Ran put = agent.run({"put", "-u", "--text", agent.local("U.TXT").string(), "C:/U.TXT"});
    EXPECT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(put.out.find("put "), pass == 0 ? 0 : std::string::npos) << pass << put.out;
  }
  EXPECT_EQ(readFile(agent.c() / "U.TXT"), "a\r\nb\r\n");
  // Standard output holds the file or the JSON report, never both.
  const Ran both = agent.run({"get", "--json", "C:/X.BAT", "-"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out.find("@echo"), std::string::npos) << both.out;
  EXPECT_NE(both.err.find("--json"), std::string::npos) << both.err;
}

// --delete makes the destination the source's copy, both ways; with -n it only says what
// it would delete.
TEST(Cli, DeleteMirrorsTheSourceAndDryRunOnlySays) {
  using Tree = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    std::string command;
    bool dryRun;
    Tree after;
  } cases[] = {
      {"get, dry run", "get", true,
       Tree{{"A.TXT", "a"},
            {"OLD.TXT", "old"},
            {"OLDDIR", "dir/"},
            {"OLDDIR/X.TXT", "x"},
            {"SUB", "dir/"},
            {"SUB/B.TXT", "b"},
            {"SUB/STALE.TXT", "s"}}},
      {"get", "get", false, Tree{{"A.TXT", "a"}, {"SUB", "dir/"}, {"SUB/B.TXT", "b"}}},
      {"put, dry run", "put", true,
       Tree{{"A.TXT", "a"},
            {"OLD.TXT", "old"},
            {"OLDDIR", "dir/"},
            {"OLDDIR/X.TXT", "x"},
            {"SUB", "dir/"},
            {"SUB/B.TXT", "b"},
            {"SUB/STALE.TXT", "s"}}},
      {"put", "put", false, Tree{{"A.TXT", "a"}, {"SUB", "dir/"}, {"SUB/B.TXT", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Started agent;
    const bool get = c.command == "get";
    const fs::path source = get ? agent.c() / "SRC" : agent.local("src");
    const fs::path destination = get ? agent.local("dst") : agent.c() / "DST";
    for (const fs::path& root : {source, destination}) {
      fs::create_directories(root / "SUB");
      writeFile(root / "A.TXT", "a");
      writeFile(root / "SUB" / "B.TXT", "b");
    }
    writeFile(destination / "OLD.TXT", "old");
    writeFile(destination / "SUB" / "STALE.TXT", "s");
    fs::create_directories(destination / "OLDDIR");
    writeFile(destination / "OLDDIR" / "X.TXT", "x");
    std::vector<std::string> arguments = {c.command, "-r", "--delete"};
    if (c.dryRun) arguments.push_back("-n");
    if (get) {
      arguments.insert(arguments.end(), {"C:/SRC/", destination.string()});
    } else {
      arguments.insert(arguments.end(), {source.string() + "/", "C:/DST"});
    }
    const Ran run = agent.run(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string verb = c.dryRun ? "would delete " : "delete ";
    for (const char* gone : {"OLD.TXT", "OLDDIR"}) {
      const std::string shown =
          get ? (destination / gone).string() : std::string("C:\\DST\\") + gone;
      EXPECT_NE(run.out.find(verb + shown + "\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(contents(destination), c.after);
  }
}

// mkdir makes the folder it names or nothing: a name that is no DOS 8.3 name would be cut
// (TOOLONGNAME made as TOOLONGN), so it is refused, with -p for every folder of the path.
TEST(Cli, MkdirRefusesNamesThatAreNotEightThree) {
  Started agent;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;  // in stdout on success, else the one line on stderr
  } cases[] = {
      {{"mkdir", "C:/TOOLONGNAME"}, 1, "C:\\TOOLONGNAME: not a DOS 8.3 name"},
      {{"mkdir", "-p", "C:/TOOLONGNAME"}, 1, "C:\\TOOLONGNAME: not a DOS 8.3 name"},
      {{"mkdir", "-p", "C:/OK/TOOLONGNAME/DEEP"}, 1, "C:\\OK\\TOOLONGNAME: not a DOS 8.3 name"},
      {{"mkdir", "-p", "C:/OK/DEEP/TOOLONGNAME"}, 1, "C:\\OK\\DEEP\\TOOLONGNAME: not a DOS 8.3"},
      {{"mkdir", "C:/ABC.DEFG"}, 1, "C:\\ABC.DEFG: not a DOS 8.3 name"},
      {{"mkdir", "C:/MY DIR"}, 1, "C:\\MY DIR: not a DOS 8.3 name"},
      {{"mkdir", "C:/A*B"}, 1, "C:\\A*B: not a DOS 8.3 name"},
      {{"mkdir", "C:/NUL"}, 1, "C:\\NUL: not a DOS 8.3 name"},
      {{"mkdir", "c:/lower"}, 0, "made C:\\LOWER\n"},
      {{"mkdir", "C:/GOOD.EXT"}, 0, "made C:\\GOOD.EXT\n"},
      {{"mkdir", "-p", "C:/LOWER/../NEW/DEEP"}, 0, "made C:\\NEW\nmade C:\\NEW\\DEEP\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const Ran run = agent.run(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.out, c.message);
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_EQ(lines(run.err), 1u) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_EQ(contents(agent.c()),
            (std::map<std::string, std::string>{
                {"GOOD.EXT", "dir/"}, {"LOWER", "dir/"}, {"NEW", "dir/"}, {"NEW/DEEP", "dir/"}}));
}

// Each drive keeps its own current folder, and the next command's relative path (even a
// bare "D:") means it: no command but cd may move one, and a shell's cd ends with the shell.
// A drive's current folder, as a probe of the bare drive expands it.
std::string currentFolderOf(Started& agent, const std::string& drive) {
  const std::string out = agent.run({"probe", drive}).out;
  return out.substr(0, out.find(": "));
}

TEST(Cli, CommandsLeaveEveryDrivesCurrentFolderAsTheyFoundIt) {
  Started agent;
  fs::create_directories(agent.d() / "KEEP");
  fs::create_directories(agent.c() / "DOCS");
  const fs::path fill = agent.local("FILL");
  fs::create_directories(fill / "SUB");
  writeFile(fill / "A.TXT", "a");
  writeFile(fill / "SUB" / "B.TXT", "b");
  writeFile(agent.local("NEW.TXT"), "new");
  // D: holds 64K: the second BIG.BIN fits only once the first one goes.
  fs::create_directories(agent.local("V1"));
  fs::create_directories(agent.local("V2"));
  writeFile(agent.local("V1/BIG.BIN"), std::string(40'000, '1'));
  writeFile(agent.local("V2/BIG.BIN"), std::string(50'000, '2'));
  const std::string out = agent.local("OUT").string();
  fs::create_directories(out);
  ASSERT_EQ(agent.run({"cd", "D:/KEEP"}).status, 0);
  ASSERT_EQ(agent.run({"cd", "C:/"}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"put", "-r", fill.string(), "D:/"},
      {"put", "-r", fill.string(), "D:/"},
      {"put", "-r", "-u", fill.string(), "D:/"},
      {"put", agent.local("NEW.TXT").string(), "D:/FILL/SUB"},
      {"get", "-r", "D:/FILL", out},
      {"get", "D:/FILL/SUB/*.TXT", out},
      {"ls", "-R", "D:/"},
      {"ls", "-l", "D:/FILL/SUB"},
      {"tree", "D:/FILL"},
      {"probe", "D:/FILL/SUB"},
      {"mkdir", "-p", "D:/FILL/NEW/DEEP"},
      {"rmdir", "D:/FILL/NEW/DEEP"},
      {"rm", "-r", "D:/FILL/NEW"},
      {"put", agent.local("V1/BIG.BIN").string(), "D:/FILL"},
      {"put", agent.local("V2/BIG.BIN").string(), "D:/FILL"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::string shown;
    for (const std::string& argument : command) shown += argument + " ";
    SCOPED_TRACE(shown);
    const Ran ran = agent.run(command);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(currentFolderOf(agent, "D:"), "D:\\KEEP");
    EXPECT_EQ(agent.run({"pwd"}).out, "C:\\\n");
  }
  const Ran put = agent.run({"put", agent.local("NEW.TXT").string(), "D:"});
  EXPECT_EQ(put.status, 0) << put.err;
  EXPECT_EQ(readFile(agent.d() / "KEEP" / "NEW.TXT"), "new");

  const fs::path script = agent.local("script");
  writeFile(script, "cd D:/FILL/SUB\ncd C:/DOCS\npwd\n");
  std::string error;
  std::optional<AgentProcess> shell =
      AgentProcess::start("/bin/sh",
                          {"-c", std::string(NUVEXA_TOOL_PATH) + " --window " + agent.window() +
                                     " shell <" + script.string()},
                          error);
  ASSERT_TRUE(shell) << error;
  const Ran ran = finish(*shell);
  EXPECT_EQ(ran.out, "D:\\FILL\\SUB\nC:\\DOCS\nC:\\DOCS\n") << ran.err;
  EXPECT_EQ(agent.run({"pwd"}).out, "C:\\\n") << "the shell's cd ended with it";
  EXPECT_EQ(currentFolderOf(agent, "D:"), "D:\\KEEP");
}

TEST(CliNames, WildcardsEightThreeNamesAndAliases) {
  struct Match {
    const char* pattern;
    const char* name;
    bool matches;
  } matches[] = {
      {"*.*", "README.TXT", true}, {"*.*", "MAKEFILE", true},     {"*", "MAKEFILE", true},
      {"*", "README.TXT", false},  {"*.TXT", "readme.txt", true}, {"R?ADME.*", "README.TXT", true},
      {"R*.T?T", "RUN.TXT", true}, {"R*.T?T", "RUN.BAT", false},  {"A?.*", "ABC.X", false},
      {"A??.*", "AB.X", true},
  };
  for (const Match& m : matches) {
    EXPECT_EQ(dosMatch(m.pattern, m.name), m.matches) << m.pattern << " " << m.name;
  }
  struct Name {
    const char* local;
    const char* dos;  // "" when it is no 8.3 name
  } names[] = {
      {"readme.txt", "README.TXT"},
      {"MAKEFILE", "MAKEFILE"},
      {"a.b.c", ""},
      {"toolongname.txt", ""},
      {"x.html", ""},
      {"my file.txt", ""},
      {"nul.txt", ""},
      {"name.", ""},
      {".hidden", ""},
  };
  for (const Name& n : names) EXPECT_EQ(dosNameOf(n.local), n.dos) << n.local;
  std::set<std::string> taken = {"MEETIN~1.TXT"};
  EXPECT_EQ(aliasFor("Meeting notes.txt", taken), "MEETIN~2.TXT");
  EXPECT_EQ(aliasFor("Meeting minutes.txt", taken), "MEETIN~3.TXT");
  EXPECT_EQ(aliasFor(".profile", taken), "PROFIL~1");
  for (const char* unsafe : {"", ".", "..", "A/B", "../X"}) {
    EXPECT_FALSE(safeLocalName(unsafe)) << unsafe;
  }
  EXPECT_TRUE(safeLocalName("README.TXT"));
  // Long names through the long names file's text and back, whatever bytes they hold.
  cli::LongNames longNames;
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"A~1.TXT", "100% sure.txt"},
      {"B~1.TXT", "tab\tnew\nline\rdel\x7f"},
      {"C~1", "caf\xc3\xa9 ; not a comment"},
      {"D~1", " leading and trailing "},
  };
  std::vector<DirEntry> entries;
  for (const auto& [alias, longName] : kept) {
    longNames.set(alias, longName);
    entries.push_back({alias, false, 0});
  }
  const cli::LongNames parsed = cli::LongNames::parse(longNames.text(), entries);
  for (const auto& [alias, longName] : kept) EXPECT_EQ(parsed.longName(alias), longName) << alias;
  EXPECT_EQ(longNames.text().find('\t'), std::string::npos);
  EXPECT_EQ(dosPath("c:/a/b"), "c:\\a\\b");
  EXPECT_EQ(dosParent("C:\\A\\B.TXT"), "C:\\A");
  EXPECT_EQ(dosParent("C:\\B.TXT"), "C:\\");
  EXPECT_EQ(dosLeaf("C:B.TXT"), "B.TXT");
}

}  // namespace
}  // namespace nuvexa::test
