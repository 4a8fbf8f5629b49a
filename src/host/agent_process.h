// Starting nuvexa-agent as a child process, with its console output captured in files, and
// waiting for it to end (always with a deadline).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace nuvexa {

class AgentProcess {
 public:
  // Starts the program with the arguments; stdout and stderr go to files in a fresh
  // private folder, or stdout to `standardOutput` when that is a descriptor (>= 0). The
  // program starts with every signal at its default action and none blocked, whatever this
  // process set for itself. Returns nothing (and sets error) when it cannot be started.
  [[nodiscard]] static std::optional<AgentProcess> start(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         std::string& error,
                                                         int standardOutput = -1);
  AgentProcess(AgentProcess&& other) noexcept;
  AgentProcess& operator=(AgentProcess&&) = delete;
  ~AgentProcess();

  pid_t pid() const { return pid_; }
  // The exit status once it ended (a signal counts as 128 + its number), or nothing.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void interrupt();  // SIGINT, as Ctrl-C
  void sendSignal(int signal);
  void kill();  // SIGKILL, and reaps it

  std::string output() const;  // everything written on stdout so far
  std::string errors() const;  // everything written on stderr so far
  std::vector<std::string> outputLines() const;

 private:
  AgentProcess(pid_t pid, std::string folder) : pid_(pid), folder_(std::move(folder)) {}

  pid_t pid_ = -1;
  std::string folder_;
  std::optional<int> status_;
};

}  // namespace nuvexa
