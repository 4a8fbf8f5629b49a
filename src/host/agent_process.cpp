#include "host/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace nuvexa {

namespace {

// The child's descriptors: stdout and stderr into the folder (stdout to the given
// descriptor instead, when there is one).
int setUpOutput(posix_spawn_file_actions_t& actions, const std::string& folder,
                int standardOutput) {
  const std::string out = folder + "/stdout";
  const std::string err = folder + "/stderr";
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC;
  int failed = standardOutput >= 0
                   ? posix_spawn_file_actions_adddup2(&actions, standardOutput, 1)
                   : posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), kFlags, 0600);
  if (failed == 0)
    failed = posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), kFlags, 0600);
  return failed;
}

// Signal dispositions that are ignored here (SIGPIPE in many hosts) would be inherited;
// the agent is to start as from a shell. It gets a process group of its own: a Ctrl-C at
// the host's terminal is for the host, which then ends the agent's work in order.
int setUpSignals(posix_spawnattr_t& attributes) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  int failed = posix_spawnattr_setsigdefault(&attributes, &all);
  if (failed == 0) failed = posix_spawnattr_setsigmask(&attributes, &none);
  if (failed == 0) failed = posix_spawnattr_setpgroup(&attributes, 0);
  if (failed == 0) {
    failed = posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }
  return failed;
}

}  // namespace

std::optional<AgentProcess> AgentProcess::start(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                std::string& error, int standardOutput) {
  std::string folder = (std::filesystem::temp_directory_path() / "nuvexa-agent-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    error = std::string("cannot make a folder for the agent's output: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int failed = posix_spawn_file_actions_init(&actions);
  if (failed == 0) {
    failed = posix_spawnattr_init(&attributes);
    if (failed == 0) {
      failed = setUpOutput(actions, folder, standardOutput);
      if (failed == 0) failed = setUpSignals(attributes);
      pid_t pid = -1;
      if (failed == 0) {
        failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
      }
      posix_spawnattr_destroy(&attributes);
      posix_spawn_file_actions_destroy(&actions);
      if (failed == 0) return AgentProcess(pid, folder);
    } else {
      posix_spawn_file_actions_destroy(&actions);
    }
  }
  error = "cannot start " + program + ": " + std::strerror(failed);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return std::nullopt;
}

AgentProcess::AgentProcess(AgentProcess&& other) noexcept
    : pid_(other.pid_), folder_(std::move(other.folder_)), status_(other.status_) {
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
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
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
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace nuvexa
