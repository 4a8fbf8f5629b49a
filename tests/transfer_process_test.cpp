// File transfers end to end: the real nuvexa-agent in its own process, a window file
// shared with it, and the host library on this side. Every wait has a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/agent_process.h"
#include "host/client.h"
#include "host/host_ring.h"
#include "native/window_file.h"
#include "platform/dos.h"
#include "support/temp_dir.h"

namespace nuvexa::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Local time is UTC here and, through the environment, in the agent too.
const bool kUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

constexpr auto kDeadline = 10s;

// A running agent serving drive C: from a private folder, and a connected client.
class RunningAgent {
 public:
  RunningAgent() {
    fs::create_directory(drive());
    std::string error;
    windowFile_ = WindowFile::create((root_ / "window").string(), 16384, error);
    if (!windowFile_) throw std::runtime_error(error);
    placeSignature(windowFile_->window(), 0);
    std::optional<AgentProcess> started = AgentProcess::start(
        NUVEXA_AGENT_PATH, {"--window", (root_ / "window").string(), "--drive", "C=" + drive()},
        error);
    if (!started) throw std::runtime_error(error);
    process_.emplace(std::move(*started));
    ring_ = std::make_unique<HostRing>(windowFile_->window(), 0);
    client_ = std::make_unique<Client>(*ring_, kDeadline);
    client_->connect();
  }

  Client& client() { return *client_; }
  AgentProcess& process() { return *process_; }
  std::string drive() const { return (root_ / "c").string(); }

  // Quits the agent and returns its exit status (nothing if it did not end in time).
  std::optional<int> quit() {
    client_->quit();
    return process_->wait(kDeadline);
  }

 private:
  TempDir root_;
  std::unique_ptr<WindowFile> windowFile_;
  std::optional<AgentProcess> process_;
  std::unique_ptr<HostRing> ring_;
  std::unique_ptr<Client> client_;
};

std::vector<uint8_t> bytesOf(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 13 + 5) % 256);
  bytes[size / 3] = 0x1A;
  return bytes;
}

std::vector<uint16_t> words(const FileStamp& s) {
  return {s.year, s.month, s.day, s.hour, s.minute, s.second};
}

TEST(TransferProcess, FileGoesToTheAgentAndComesBackWhole) {
  RunningAgent agent;
  FileData file;
  file.bytes = bytesOf(1000);
  file.stamp = {2003, 4, 5, 6, 7, 9};
  file.attributes = kAttrReadOnly | kAttrArchive;
  ASSERT_TRUE(agent.client().put("C:\\ROUND.BIN", file));

  const fs::path host = fs::path(agent.drive()) / "ROUND.BIN";
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u) << "read-only on the host too";
  struct tm when {};
  when.tm_year = 2003 - 1900;
  when.tm_mon = 3;
  when.tm_mday = 5;
  when.tm_hour = 6;
  when.tm_min = 7;
  when.tm_sec = 8;
  EXPECT_EQ(st.st_mtim.tv_sec, timegm(&when));

  const FileData back = agent.client().get("C:\\ROUND.BIN");
  EXPECT_EQ(back.bytes, file.bytes);
  EXPECT_EQ(words(back.stamp), (std::vector<uint16_t>{2003, 4, 5, 6, 7, 8}));
  EXPECT_EQ(back.attributes, kAttrReadOnly | kAttrArchive);

  EXPECT_EQ(agent.quit(), 0);
  EXPECT_EQ(agent.process().outputLines(), (std::vector<std::string>{kSignature}));
}

TEST(TransferProcess, CancelledSendLeavesTheAgentServing) {
  RunningAgent agent;
  FileData file;
  file.bytes = bytesOf(700);
  file.stamp = {2010, 1, 2, 3, 4, 6};
  ASSERT_TRUE(agent.client().put("C:\\SIX.BIN", file));

  // Many cancelled sends in a row: a file left open by each would run out of handles.
  for (int i = 0; i < 20; ++i) {
    const FileData part = agent.client().get("C:\\SIX.BIN", 2);
    ASSERT_EQ(part.bytes.size(), 2 * kBlockSize) << i;
    EXPECT_TRUE(std::equal(part.bytes.begin(), part.bytes.end(), file.bytes.begin()));
  }
  EXPECT_EQ(agent.client().get("C:\\SIX.BIN").bytes, file.bytes);
  EXPECT_EQ(agent.quit(), 0);
}

}  // namespace
}  // namespace nuvexa::test
