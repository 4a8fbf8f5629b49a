/*
 * Starts the agent as a child in its own process group, with stdout and stderr sent to files in a
 * folder made by mkdtemp, and reads those files back on request. The exit status, once reaped, is
 * cached in status_, and every later signal, kill or wait checks it first. The destructor kills
 * and reaps a child that is still running and removes the folder.
 */
#include "host/agent_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/spawn.h"

namespace nuvexa {

std::optional<AgentProcess> AgentProcess::start(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                std::string& error, int standardOutput) {
  // mkdtemp replaces the XXXXXX in place, so it is handed the string's own buffer.
  std::string folder = (std::filesystem::temp_directory_path() / "nuvexa-agent-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    error = std::string("cannot make a folder for the agent's output: ") + std::strerror(errno);
    return std::nullopt;
  }
  // A process group of its own: a Ctrl-C at the host's terminal is for the host, which then
  // ends the agent's work in order.
  SpawnRequest request{.program = program, .arguments = arguments, .detach = Detach::group};
  // With a descriptor given, no stdout file is made in the folder.
  request.output =
      standardOutput >= 0 ? Stream::to(standardOutput) : Stream::file(folder + "/stdout");
  request.errors = Stream::file(folder + "/stderr");
  if (const std::optional<pid_t> pid = spawnProgram(request, error))
    return AgentProcess(*pid, folder);
  // A failed spawn leaves no folder behind; error keeps spawnProgram's message.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return std::nullopt;
}

AgentProcess::AgentProcess(AgentProcess&& other) noexcept
    : pid_(other.pid_), folder_(std::move(other.folder_)), status_(other.status_) {
  // The moved-from object keeps pid -1 and an empty folder, so its destructor neither kills nor
  // deletes anything.
  other.pid_ = -1;
  other.folder_.clear();
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !status_) kill();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::optional<int> AgentProcess::wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // A child ended by signal 15, for example, gives 128 + 15 = 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    // An interrupted waitpid is retried; any other failure returns nothing and leaves status_
    // unset.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void AgentProcess::interrupt() {
  sendSignal(SIGINT);
}

void AgentProcess::sendSignal(int signal) {
  // Never to a process already reaped: its number may belong to another by now.
  if (pid_ > 0 && !status_) (void)::kill(pid_, signal);
}

void AgentProcess::kill() {
  if (pid_ <= 0 || status_) return;
  // Only an agent that is gone already escapes SIGKILL; any other refusal would leave the
  // wait below waiting for ever.
  if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return;
  int raw = 0;
  // A blocking reap, retried when interrupted; the status is 137 however the child actually ended.
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = 128 + SIGKILL;
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

std::string AgentProcess::output() const {
  return slurp(folder_ + "/stdout");
}
std::string AgentProcess::errors() const {
  return slurp(folder_ + "/stderr");
}

std::vector<std::string> AgentProcess::outputLines() const {
  std::vector<std::string> lines;
  std::istringstream in(output());
  // getline drops each newline, and a last line without one still counts.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace nuvexa
