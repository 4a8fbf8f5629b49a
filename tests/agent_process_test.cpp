// nuvexa-agent as a real process: its command line, start-up, exits, and a host session
// through a shared window file.
#include "host/agent_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "host/client.h"
#include "options/agent_options.h"
#include "shm/window_file.h"
#include "shm/window_guard.h"
#include "support/agent_under_test.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

using namespace std::chrono_literals;

struct Session {
  explicit Session(uint16_t anchor = 0, bool signature = true, uint32_t windowSize = 16384)
      : anchor(anchor) {
    std::string error;
    windowFile = WindowFile::create((root / "window").string(), windowSize, error);
    if (!windowFile) throw std::runtime_error(error);
    if (signature) placeSignature(windowFile->window(), anchor);
    std::filesystem::create_directories(root / "c");
  }

  AgentProcess start(std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {"--window", (root / "window").string(), "--drive",
                                          "C=" + (root / "c").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::string error;
    auto process = startAgent(arguments, error);
    if (!process) throw std::runtime_error(error);
    return std::move(*process);
  }

  TempDir root;
  uint16_t anchor;
  std::unique_ptr<WindowFile> windowFile;
};

TEST(AgentProcess, ServesAHostAndQuitsWithExitCodeZero) {
  Session session(0x200);
  writeFile(session.root / "c" / "HELLO.TXT", "hello");
  AgentProcess agent = session.start();
  HostRing ring(session.windowFile->window(), session.anchor);
  Client client(ring);
  client.connect();
  EXPECT_EQ(client.drives(), std::vector<std::string>{"C:\\"});
  const std::vector<DirEntry> entries = client.list("C:\\");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "HELLO.TXT");
  EXPECT_EQ(entries[0].size, 5u);
  client.quit();
  EXPECT_EQ(agent.wait(10s), 0);
  EXPECT_EQ(agent.output(), "Nuvexa V3.2.5\n");
  EXPECT_EQ(agent.errors(), "");
}

// A window need not be a whole number of pages: the mailbox may lie across the page where
// the file ends, or in a file smaller than one page. Every byte of it is the host's.
TEST(AgentProcess, ServesAHostOnAWindowThatIsNoWholeNumberOfPages) {
  const struct {
    uint32_t size;
    uint16_t anchor;
  } cases[] = {
      {5000, 1000},                            // SlotIndex on the page the file ends in
      {3500, 0},                               // less than one page
      {4096 + kMailboxSpan, 4096},             // the whole mailbox on that page
      {8192 + 100, 8192 - kMailboxSpan + 50},  // the mailbox across the last page boundary
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, signature at " + std::to_string(c.anchor));
    Session session(c.anchor, true, c.size);
    writeFile(session.root / "c" / "HELLO.TXT", "hello");
    AgentProcess agent = session.start();
    HostRing ring(session.windowFile->window(), session.anchor);
    Client client(ring, 10s);
    // Each case to its end, so that a failure shows every size that is not served.
    [&] {
      ASSERT_NO_THROW(client.connect()) << agent.errors();
      const std::vector<DirEntry> entries = client.list("C:\\");
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].name, "HELLO.TXT");
      EXPECT_EQ(client.get("C:\\HELLO.TXT").bytes, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
      client.quit();
      EXPECT_EQ(agent.wait(10s), 0);
      EXPECT_EQ(agent.errors(), "");
    }();
  }
}

TEST(AgentProcess, WithoutSignatureWritesTheAbortLines) {
  Session session(0, false);
  AgentProcess agent = session.start();
  EXPECT_EQ(agent.wait(10s), 0);
  EXPECT_EQ(agent.output(), "Nuvexa V3.2.5\nStart flag not found !\nProgram aborted.\n");
}

TEST(AgentProcess, CtrlCEndsItWithExitCode255) {
  Session session;
  AgentProcess agent = session.start();
  HostRing ring(session.windowFile->window(), session.anchor);
  ASSERT_TRUE(ring.connect());
  agent.interrupt();
  EXPECT_EQ(agent.wait(10s), 255);
}

TEST(AgentProcess, QuitDuringAWaitWritesTheTwoLines) {
  Session session;
  AgentProcess agent = session.start();
  HostRing ring(session.windowFile->window(), session.anchor);
  ASSERT_TRUE(ring.connect());
  // The drive list waits for the host to free the slot after its command.
  ring.setCode(1, 0x99);
  ring.post(CMD_LIST_DRIVES);
  ASSERT_TRUE(ring.waitFor(0, SLOT_FREE));
  ring.next();
  ring.quit();
  EXPECT_EQ(agent.wait(10s), 0);
  EXPECT_EQ(agent.output(), "Nuvexa V3.2.5\nExpecting more data !\nPlease check the files.\n");
}

// An agent waiting for the host sleeps: over a second of idling it uses a small part of
// one core.
TEST(AgentProcess, AnIdleAgentDoesNotBurnACore) {
  Session session;
  AgentProcess agent = session.start();
  HostRing ring(session.windowFile->window(), session.anchor);
  ASSERT_TRUE(ring.connect());
  auto cpuTicks = [&] {
    std::ifstream stat("/proc/" + std::to_string(agent.pid()) + "/stat");
    std::string field;
    long ticks = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return ticks;
  };
  const long before = cpuTicks();
  std::this_thread::sleep_for(1s);
  const long used = cpuTicks() - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "ticks of CPU in one second of idling";
  ring.quit();
  EXPECT_EQ(agent.wait(10s), 0);
}

TEST(AgentProcess, BadArgumentsGiveOneClearLineAndExitCodeTwo) {
  Session session;
  const std::string window = (session.root / "window").string();
  writeFile(session.root / "empty", "");
  struct Case {
    std::vector<std::string> arguments;
    std::string mentions;
  } cases[] = {
      {{}, "--window"},
      {{"--window"}, "needs a value"},
      {{"--window", window, "--frobnicate"}, "--frobnicate"},
      {{"--window", window, "--drive", "C"}, "LETTER=DIR"},
      {{"--window", window, "--drive", "1=/tmp"}, "LETTER=DIR"},
      {{"--window", window, "--drive", "C=/a", "--drive", "c=/b"}, "more than once"},
      {{"--window", window, "--drive-limit", "C=lots"}, "LETTER=BYTES"},
      {{"--window", window, "--drive-limit", "C=0"}, "LETTER=BYTES"},
      {{"--window", window, "--drive", "C=/tmp", "--drive-limit", "D=1M"}, "D:"},
      {{"--window", (session.root / "missing").string()}, "missing"},
      {{"--window", (session.root / "empty").string()}, "empty"},
      {{"--window", (session.root / "link")}, "symbolic link"},
      {{"--window", (session.root / "shared")}, "--allow-shared-window"},
  };
  std::filesystem::create_symlink(window, session.root / "link");
  std::string error;
  ASSERT_TRUE(WindowFile::create((session.root / "shared").string(), 16384, error)) << error;
  std::filesystem::permissions(session.root / "shared", std::filesystem::perms::group_write,
                               std::filesystem::perm_options::add);
  for (const Case& c : cases) {
    std::string error;
    auto agent = AgentProcess::start(NUVEXA_AGENT_PATH, c.arguments, error);
    ASSERT_TRUE(agent) << error;
    EXPECT_EQ(agent->wait(10s), 2);
    const std::string errors = agent->errors();
    EXPECT_NE(errors.find(c.mentions), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(agent->output(), "") << "the agent did not start";
  }
}

// Others who may write the window may drive the agent: that takes a word from its owner.
TEST(AgentProcess, ASharedWindowIsServedWhenAllowed) {
  Session session;
  std::filesystem::permissions(session.root / "window", std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  AgentProcess agent = session.start({"--allow-shared-window"});
  HostRing ring(session.windowFile->window(), session.anchor);
  ASSERT_TRUE(ring.connect()) << agent.errors();
  ring.quit();
  EXPECT_EQ(agent.wait(10s), 0);
}

// Two agents on one window would both answer each command; the second one is refused and
// the first goes on serving.
TEST(AgentProcess, ASecondAgentOnAServedWindowIsRefused) {
  Session session;
  AgentProcess first = session.start();
  HostRing ring(session.windowFile->window(), session.anchor);
  Client client(ring);
  client.connect();
  AgentProcess second = session.start();
  EXPECT_EQ(second.wait(10s), 2);
  const std::string errors = second.errors();
  EXPECT_NE(errors.find("another agent serves it"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_EQ(second.output(), "");
  EXPECT_NO_THROW(client.makeDir("C:\\FIRST"));
  client.quit();
  EXPECT_EQ(first.wait(10s), 0);
  EXPECT_TRUE(std::filesystem::is_directory(session.root / "c" / "FIRST"));
}

// Started from a folder that was deleted, the agent cannot resolve the current directory
// (for C: by default, or a relative --drive): one line and exit code 2, not a crash.
TEST(AgentProcess, ADeletedWorkingDirectoryIsOneClearLine) {
  Session session;
  const std::string window = (session.root / "window").string();
  const std::vector<std::string> cases[] = {{}, {"--drive", "D=relative"}};
  for (const std::vector<std::string>& extra : cases) {
    const std::filesystem::path gone = session.root / "gone";
    std::filesystem::create_directory(gone);
    // A shell steps into the folder, removes it and becomes the agent.
    std::vector<std::string> arguments = {"-c",          "cd \"$0\" && rmdir \"$0\" && exec \"$@\"",
                                          gone.string(), NUVEXA_AGENT_PATH,
                                          "--window",    window};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::string error;
    auto agent = AgentProcess::start("/bin/sh", arguments, error);
    ASSERT_TRUE(agent) << error;
    EXPECT_EQ(agent->wait(10s), 2);
    const std::string errors = agent->errors();
    EXPECT_NE(errors.find("current directory"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_FALSE(std::filesystem::exists(gone));
  }
}

// A console nobody reads (standard output a pipe whose reader is gone) does not stop the
// agent, at its banner or later.
TEST(AgentProcess, ServesWithAConsoleNobodyReads) {
  Session session;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  std::string error;
  auto agent = AgentProcess::start(NUVEXA_AGENT_PATH,
                                   {"--window", (session.root / "window").string(), "--drive",
                                    "C=" + (session.root / "c").string()},
                                   error, ends[1]);
  close(ends[1]);
  ASSERT_TRUE(agent) << error;
  HostRing ring(session.windowFile->window(), session.anchor);
  Client client(ring);
  client.connect();
  EXPECT_EQ(client.currentDir(), "C:\\");
  // A quit during a wait writes two more lines into the broken pipe.
  ring.setCode(static_cast<uint16_t>(ring.slot() + 1), 0x99);
  ring.post(CMD_LIST_DRIVES);
  ASSERT_TRUE(ring.waitFor(ring.slot(), SLOT_FREE));
  ring.next();
  ring.quit();
  EXPECT_EQ(agent->wait(10s), 0);
}

TEST(AgentProcess, HelpAndVersion) {
  for (const char* flag : {"--help", "--version"}) {
    std::string error;
    auto agent = AgentProcess::start(NUVEXA_AGENT_PATH, {flag}, error);
    ASSERT_TRUE(agent) << error;
    EXPECT_EQ(agent->wait(10s), 0);
    EXPECT_NE(agent->output().find("nuvexa-agent"), std::string::npos);
  }
}

// The mapping of a window that is no whole number of pages reaches to the end of the page
// where the file ends, and nuvexa-pc's program touches all of it. A cut anywhere is noticed:
// by the fault of a touched page the file no longer reaches, wherever on the page, or by
// the file's size. (Each case in a process of its own: the guard is for the process.)
TEST(WindowGuard, ACutIsNoticedAnywhereInTheMapping) {
  const struct {
    off_t cut;
    uint32_t touched;
  } cases[] = {
      {4096, 4999},  // the last byte of the file, on a page now gone
      {4096, 6000},  // past the file's end on that page
      {0, 100},      // every page gone
      {4500, 4200},  // the page stays, the file ends short of the window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("cut at " + std::to_string(c.cut) + ", touched at " + std::to_string(c.touched));
    TempDir root;
    const std::string path = (root / "window").string();
    EXPECT_EXIT(
        {
          std::string error;
          std::unique_ptr<WindowFile> window = WindowFile::create(path, 5000, error);
          if (!window || window->mappedSize() <= c.touched ||
              !WindowGuard::install(*window, error)) {
            _exit(2);
          }
          if (truncate(path.c_str(), c.cut) != 0) _exit(2);
          window->bytes()[c.touched] = 1;
          WindowGuard::check();
          _exit(WindowGuard::lost() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(AgentOptions, ByteCounts) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  } cases[] = {{"10", true, 10},       {"64K", true, 65536},
               {"5m", true, 5u << 20}, {"2G", true, 2ull << 30},
               {"0", false, 0},        {"", false, 0},
               {"K", false, 0},        {"1T", false, 0},
               {"1KB", false, 0},      {"99999999999999999999", false, 0}};
  for (const Case& c : cases) {
    uint64_t bytes = 0;
    EXPECT_EQ(parseByteCount(c.text, bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace nuvexa::test
