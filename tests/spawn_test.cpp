// The one spawner every agent kind starts through: where each stream goes, how detached the
// program is from this process, and signals as from a shell.
#include "host/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nuvexa {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "nuvexa-spawn-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// The shell reports what it stands in: its stdin's first line, its session and group
// against ours, and whether SIGPIPE is ignored ("trap" lists it so).
constexpr const char* kReport =
    "read line; echo \"in=$line\"; "
    "echo \"sid=$(ps -o sid= -p $$ | tr -d ' ') pgid=$(ps -o pgid= -p $$ | tr -d ' ')\"; "
    "echo oops >&2";

TEST(Spawn, StreamsAndDetachmentAsAsked) {
  // This process ignores SIGPIPE, as the tool does: no child inherits that.
  const auto previous = signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* what;
    Detach detach;
    bool ownGroup;
    bool ownSession;
  } cases[] = {
      {"in this group", Detach::none, false, false},
      {"a group of its own", Detach::group, true, false},
      {"a session of its own", Detach::session, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    { std::ofstream(folder.path / "in") << "hello\n"; }
    const int input = open((folder.path / "in").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    std::string error;
    const std::optional<pid_t> pid =
        spawnProgram({.program = "sh",
                      .arguments = {"-c", kReport},
                      .searchPath = true,
                      .detach = c.detach,
                      .input = Stream::to(input),
                      .output = Stream::file((folder.path / "out").string()),
                      .errors = Stream::null()},
                     error);
    close(input);
    ASSERT_TRUE(pid) << error;
    EXPECT_EQ(awaitExit(*pid), 0);
    const std::string out = slurp(folder.path / "out");
    EXPECT_NE(out.find("in=hello\n"), std::string::npos) << out;
    const std::string sid = std::to_string(c.ownSession ? *pid : getsid(0));
    const std::string pgid = std::to_string(c.ownGroup ? *pid : getpgrp());
    EXPECT_NE(out.find("sid=" + sid + " pgid=" + pgid), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(folder.path / "out"), out.size());
    EXPECT_EQ(fs::status(folder.path / "out").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  signal(SIGPIPE, previous);
}

TEST(Spawn, SignalsAsFromAShell) {
  const auto previous = signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigset_t old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &old), 0);
  std::string error;
  // A SIGPIPE at its default ends the writer; a SIGTERM not blocked ends the sleeper.
  const std::optional<pid_t> writer = spawnProgram(
      {.program = "/bin/sh", .arguments = {"-c", "yes | head -c 1 >/dev/null; kill -PIPE $$"}},
      error);
  ASSERT_TRUE(writer) << error;
  EXPECT_EQ(awaitExit(*writer), 128 + SIGPIPE);
  const std::optional<pid_t> sleeper =
      spawnProgram({.program = "/bin/sh", .arguments = {"-c", "kill -TERM $$; sleep 5"}}, error);
  ASSERT_TRUE(sleeper) << error;
  EXPECT_EQ(awaitExit(*sleeper), 128 + SIGTERM);
  ASSERT_EQ(sigprocmask(SIG_SETMASK, &old, nullptr), 0);
  signal(SIGPIPE, previous);
}

TEST(Spawn, AProgramThatIsNotThereIsOneLine) {
  std::string error;
  EXPECT_FALSE(spawnProgram({.program = "/nonexistent/agent"}, error));
  EXPECT_EQ(error, "cannot start /nonexistent/agent: No such file or directory");
  EXPECT_FALSE(spawnProgram({.program = "no-such-program-here", .searchPath = true}, error));
  EXPECT_EQ(error, "cannot start no-such-program-here: No such file or directory");
}

}  // namespace
}  // namespace nuvexa
