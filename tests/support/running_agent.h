// nuvexa-agent in its own process, serving drive C: from a private folder through a window
// file shared with this process, and a connected client on this side. For end-to-end tests:
// every wait has a deadline, and the agent is killed when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/agent_process.h"
#include "host/client.h"
#include "host/host_ring.h"
#include "shm/window_file.h"
#include "support/temp_dir.h"

namespace nuvexa::test {

struct RunningAgentOptions {
  uint16_t anchor = 0;
  uint32_t windowSize = 16384;
  // Given after the window and drive C:, for example {"--drive-limit", "C=4096"}.
  std::vector<std::string> extraArguments;
  // The client's deadline for every exchange.
  std::chrono::milliseconds deadline{10'000};
  // Something to lay out in the drive folder before the agent starts (it may cache what it
  // saw, such as a drive's usage under a limit).
  void (*prepare)(const std::filesystem::path& drive) = nullptr;
};

class RunningAgent {
 public:
  explicit RunningAgent(const RunningAgentOptions& options = {});
  RunningAgent(const RunningAgent&) = delete;
  RunningAgent& operator=(const RunningAgent&) = delete;

  Client& client() { return *client_; }
  HostRing& ring() { return *ring_; }
  AgentProcess& process() { return *process_; }
  // The host's view of the shared window.
  Window& hostWindow() { return windowFile_->window(); }
  uint16_t anchor() const { return anchor_; }
  std::chrono::milliseconds deadline() const { return deadline_; }

  // The private folder: the window file and the drive folder lie in it, side by side.
  const std::filesystem::path& root() const { return root_.path(); }
  std::string windowPath() const { return (root_ / "window").string(); }
  std::filesystem::path drivePath() const { return root_ / "c"; }
  std::string drive() const { return drivePath().string(); }

  // Quits the agent and returns its exit status (nothing if it did not end in time).
  std::optional<int> quit();

 private:
  TempDir root_;
  uint16_t anchor_;
  std::chrono::milliseconds deadline_;
  std::unique_ptr<WindowFile> windowFile_;
  std::optional<AgentProcess> process_;
  std::unique_ptr<HostRing> ring_;
  std::unique_ptr<Client> client_;
};

}  // namespace nuvexa::test
