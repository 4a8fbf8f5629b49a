// How a command reaches an agent: attached to a window that `nuvexa start` set up (one
// command at a time: each takes an exclusive lock on the window file for its exchanges),
// or through a private agent started for this command alone and stopped afterwards.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/agent_process.h"
#include "host/client.h"
#include "host/host_ring.h"
#include "shm/window_file.h"

namespace nuvexa {

struct AgentSetup {
  std::vector<std::string> drives = {};  // LETTER=DIR
  std::vector<std::string> limits = {};  // LETTER=BYTES
  std::string program = {};              // empty: agentProgram()
};

// Whether an agent can serve these drives, checked before anything is made: each --drive
// and --drive-limit by the agent's own rules, and each drive's folder there. False with one
// line in error (a usage error).
[[nodiscard]] bool checkSetup(const AgentSetup& setup, std::string& error);

// The nuvexa-agent program: beside this program, else on the PATH.
std::string agentProgram();

class Session {
 public:
  virtual ~Session() = default;
  // Before each command: the window held for this command alone, the ring reset.
  [[nodiscard]] virtual bool begin(std::string& error) = 0;
  // After each command: the window free for other commands.
  virtual void end() = 0;
  // The end of the session; false with error set when the agent did not end in order.
  [[nodiscard]] virtual bool close(std::string& error) = 0;
  virtual Client& client() = 0;
};

// Attaches to the agent serving the window file.
std::unique_ptr<Session> attach(const std::string& window, std::string& error);
// Starts a private agent with the drives given (C: = the current folder without any).
std::unique_ptr<Session> startPrivate(const AgentSetup& setup, std::string& error);

// `nuvexa start`: creates the window file (mode 0600, 64 KiB), starts an agent on it in the
// background and returns once the agent has opened the mailbox; its process id.
std::optional<int> startAgent(const std::string& window, const AgentSetup& setup,
                              std::string& error);
// `nuvexa stop`: tells the agent to quit and waits until it has ended.
bool stopAgent(const std::string& window, std::string& error);

}  // namespace nuvexa
