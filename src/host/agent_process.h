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
  // private folder. Returns nothing (and sets error) when it cannot be started.
  static std::optional<AgentProcess> start(const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           std::string& error);
  AgentProcess(AgentProcess&& other) noexcept;
  AgentProcess& operator=(AgentProcess&&) = delete;
  ~AgentProcess();

  pid_t pid() const { return pid_; }
  // The exit status once it ended (a signal counts as 128 + its number), or nothing.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void interrupt();  // SIGINT, as Ctrl-C
  void kill();       // SIGKILL, and reaps it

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
