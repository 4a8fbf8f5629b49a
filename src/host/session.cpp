#include "host/session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/dos_machine.h"
#include "host/interrupt.h"
#include "host/ram_window.h"
#include "host/spawn.h"
#include "options/agent_options.h"
#include "protocol/codes.h"

namespace nuvexa {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kWindowSize = 64 * 1024;
// Where nuvexa start places the signature, and so where an attached command finds the
// mailbox.
constexpr uint16_t kStartAnchor = 0;
constexpr auto kDeadline = 10s;

std::vector<std::string> agentArguments(const std::string& window, const AgentSetup& setup) {
  std::vector<std::string> arguments = {"--window", window};
  for (const std::string& drive : setup.drives) {
    arguments.push_back("--drive");
    arguments.push_back(drive);
  }
  for (const std::string& limit : setup.limits) {
    arguments.push_back("--drive-limit");
    arguments.push_back(limit);
  }
  return arguments;
}

// Waits until the agent has opened the mailbox (it clears the signature's length byte) or
// has gone.
template <typename Alive>
bool awaitOpen(WindowFile& file, Alive alive) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (file.window().readCode(0) == SLOT_FREE) return true;
    if (!alive()) return false;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// The window held for one command: an exclusive lock on its file, waited for while another
// command holds it (a Ctrl-C ends the wait).
bool holdWindow(int descriptor, const std::string& path, std::string& error) {
  while (flock(descriptor, LOCK_EX) != 0) {
    if (errno != EINTR || interrupted()) {
      error = "window file " + path + ": " +
              (errno == EINTR ? std::string("interrupted while another command held it")
                              : "cannot lock it: " + std::string(std::strerror(errno)));
      return false;
    }
  }
  return true;
}

class AttachedSession final : public Session {
 public:
  AttachedSession(std::string path, std::unique_ptr<WindowFile> file, uint16_t anchor)
      : path_(std::move(path)),
        file_(std::move(file)),
        ring_(file_->window(), anchor),
        client_(ring_, kDeadline) {
    ring_.setAlive([this] { return file_->servedByAgent(); });
  }

  bool begin(std::string& error) override {
    // Exchanges of two commands must not interleave: one command holds the window at a
    // time, for all of its exchanges. (The agent's own claim is a lock of another kind on
    // a byte far away, which this one never contends with.)
    if (!holdWindow(file_->descriptor(), path_, error)) return false;
    if (!file_->servedByAgent()) {
      end();
      error = "window file " + path_ + ": no agent serves it (start one with nuvexa start)";
      return false;
    }
    // Where the agent reads is what it published last, unless the command before this one
    // ended mid-exchange at a bad moment: the reset goes into every slot.
    if (!ring_.resetAnywhere(kDeadline)) {
      end();
      error = "window file " + path_ + ": the agent did not answer a reset";
      return false;
    }
    return true;
  }

  void end() override {
    // Unlocking a descriptor this process holds cannot fail.
    (void)flock(file_->descriptor(), LOCK_UN);
  }

  bool close(std::string&) override { return true; }
  Client& client() override { return client_; }

 private:
  std::string path_;
  std::unique_ptr<WindowFile> file_;
  HostRing ring_;
  Client client_;
};

// A window inside a virtual machine's RAM file. No agent process runs on this machine to
// claim the window: the machine's process (kept by nuvexa vm) tells whether it still runs;
// without one, every wait's deadline does. Exclusive use is the same lock on the file.
class RamSession final : public Session {
 public:
  RamSession(std::string path, std::unique_ptr<RamWindow> ram)
      : path_(std::move(path)),
        ram_(std::move(ram)),
        machine_(readVmState(path_)),
        ring_(ram_->window(), ram_->anchor()),
        client_(ring_, kDeadline) {
    ring_.setAlive([this] { return !machine_ || machineAlive(*machine_); });
    ring_.setSleepyWaits(true);
  }

  bool begin(std::string& error) override {
    if (!holdWindow(ram_->descriptor(), path_, error)) return false;
    if (machine_ && !machineAlive(*machine_)) {
      end();
      error = "window file " + path_ + ": the machine " + std::to_string(machine_->pid) +
              " has ended (start one with nuvexa vm start)";
      return false;
    }
    if (!ring_.resetAnywhere(kDeadline)) {
      end();
      error = "window file " + path_ + ": the agent did not answer a reset";
      return false;
    }
    return true;
  }

  void end() override { (void)flock(ram_->descriptor(), LOCK_UN); }
  bool close(std::string&) override { return true; }
  Client& client() override { return client_; }

 private:
  std::string path_;
  std::unique_ptr<RamWindow> ram_;
  std::optional<VmState> machine_;
  HostRing ring_;
  Client client_;
};

class PrivateSession final : public Session {
 public:
  PrivateSession(fs::path folder, std::unique_ptr<WindowFile> file, AgentProcess process)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        process_(std::move(process)),
        ring_(file_->window(), 0),
        client_(ring_, kDeadline) {
    ring_.setAlive([this] { return !process_.wait(0ms); });
  }
  ~PrivateSession() override {
    file_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  bool connect(std::string& error) {
    try {
      client_.connect();
      return true;
    } catch (const ClientError& failure) {
      error = agentError(failure.what());
      return false;
    }
  }
  bool begin(std::string&) override { return true; }
  void end() override {}
  bool close(std::string& error) override {
    client_.quit();
    const std::optional<int> status = process_.wait(kDeadline);
    if (status == 0) return true;
    error = agentError("the agent did not end in order");
    process_.kill();
    return false;
  }
  Client& client() override { return client_; }

 private:
  // The agent's own line when it said why it stopped.
  std::string agentError(const std::string& otherwise) {
    std::string line = process_.errors();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line.empty() ? otherwise : line;
  }

  fs::path folder_;
  std::unique_ptr<WindowFile> file_;
  AgentProcess process_;
  HostRing ring_;
  Client client_;
};

}  // namespace

bool checkSetup(const AgentSetup& setup, std::string& error) {
  // The agent's own parser: what it would refuse at its start is refused here, in its words.
  std::vector<std::string> arguments = agentArguments("-", setup);
  arguments.insert(arguments.begin(), "nuvexa-agent");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  AgentOptions options;
  if (!parseAgentOptions(static_cast<int>(argv.size()), argv.data(), options, error)) return false;
  // The agent serves a missing folder as a drive that does not answer, which every later
  // command would report as something else; a drive asked for here is to be there.
  for (const DriveOption& drive : options.drives) {
    std::error_code failure;
    const fs::file_status status = fs::status(drive.folder, failure);
    if (status.type() == fs::file_type::not_found) {
      error =
          std::string("drive ") + drive.letter + ": the folder " + drive.folder + " does not exist";
      return false;
    }
    if (failure || status.type() != fs::file_type::directory) {
      error = std::string("drive ") + drive.letter + ": " + drive.folder +
              (failure ? ": " + failure.message() : std::string(" is not a folder"));
      return false;
    }
  }
  return true;
}

std::string agentProgram(const std::string& name) {
  std::error_code failure;
  const fs::path self = fs::read_symlink("/proc/self/exe", failure);
  if (!failure && fs::exists(self.parent_path() / name)) {
    return (self.parent_path() / name).string();
  }
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= folders.size()) {
    const size_t colon = std::min(folders.find(':', at), folders.size());
    const fs::path candidate = fs::path(folders.substr(at, colon - at)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = colon + 1;
  }
  return name;
}

std::unique_ptr<Session> attach(const std::string& window, std::string& error,
                                std::optional<uint64_t> offset) {
  if (offset || isRamFile(window)) {
    std::unique_ptr<RamWindow> ram = RamWindow::open(window, offset, error);
    if (!ram) return nullptr;
    return std::make_unique<RamSession>(window, std::move(ram));
  }
  std::unique_ptr<WindowFile> file = WindowFile::open(window, error);
  if (!file) return nullptr;
  if (file->size() < kMailboxSpan) {
    error =
        "window file " + window + ": too small for a mailbox (start an agent with nuvexa start)";
    return nullptr;
  }
  // Once an agent has opened the mailbox, the signature is gone from where nuvexa start
  // placed it (the agent clears its first byte, the first reset the rest), while copies a
  // file held may stay in the slots' data areas: those are no mailbox.
  const uint16_t anchor = findMailbox(file->window(), kStartAnchor);
  return std::make_unique<AttachedSession>(window, std::move(file), anchor);
}

std::unique_ptr<Session> startPrivate(const AgentSetup& setup, std::string& error) {
  std::string pattern = (fs::temp_directory_path() / "nuvexa-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    error = std::string("cannot make a folder for the window: ") + std::strerror(errno);
    return nullptr;
  }
  const fs::path folder = pattern;
  const std::string window = (folder / "window").string();
  std::unique_ptr<WindowFile> file = WindowFile::create(window, kWindowSize, error);
  std::optional<AgentProcess> process;
  if (file) {
    placeSignature(file->window(), kStartAnchor);
    const std::string program = setup.program.empty() ? agentProgram() : setup.program;
    if (auto started = AgentProcess::start(program, agentArguments(window, setup), error)) {
      process.emplace(std::move(*started));
    }
  }
  if (!process) {
    file.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return nullptr;
  }
  auto session = std::make_unique<PrivateSession>(folder, std::move(file), std::move(*process));
  if (!session->connect(error)) return nullptr;
  return session;
}

namespace {

// The agent in a session of its own, so that it outlives this command and a Ctrl-C at this
// terminal does not reach it; its console goes nowhere, its error line into a pipe that is
// read if it stops before it serves.
std::optional<pid_t> spawnDetached(const std::string& program,
                                   const std::vector<std::string>& arguments, int errors,
                                   std::string& error) {
  return spawnProgram({.program = program,
                       .arguments = arguments,
                       .detach = Detach::session,
                       .input = Stream::null(),
                       .output = Stream::null(),
                       .errors = Stream::to(errors)},
                      error);
}

std::string readLine(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t prefix = text.rfind("nuvexa-agent: ", 0) == 0 ? 14
                        : text.rfind("nuvexa-pc: ", 0) == 0  ? 11
                                                             : 0;
  return text.substr(prefix);
}

}  // namespace

std::optional<int> startAgent(const std::string& window, const AgentSetup& setup,
                              std::string& error, AgentKind kind) {
  if (isRamFile(window)) {
    error = "window file " + window + ": a machine's RAM file (nuvexa vm start or stop it)";
    return std::nullopt;
  }
  // nuvexa-pc runs the real NUVEXA.COM over the same drives and the same window.
  std::string program = setup.program.empty() ? agentProgram() : setup.program;
  std::vector<std::string> arguments = agentArguments(window, setup);
  if (kind == AgentKind::pc) {
    program = agentProgram("nuvexa-pc");
    const std::string folder = dosProgramsFolder();
    if (folder.empty()) {
      error = "NUVEXA.COM not found (beside nuvexa, in dos16/ or ../share/nuvexa/)";
      return std::nullopt;
    }
    arguments.push_back(folder + "/NUVEXA.COM");
  }
  if (std::string ignored; auto existing = WindowFile::open(window, ignored)) {
    if (existing->servedByAgent()) {
      error = "window file " + window + ": an agent serves it already";
      return std::nullopt;
    }
  }
  std::unique_ptr<WindowFile> file = WindowFile::create(window, kWindowSize, error);
  if (!file) return std::nullopt;
  placeSignature(file->window(), kStartAnchor);
  // A start that fails leaves no window file that no agent serves.
  const auto abandon = [&] {
    file.reset();
    (void)unlink(window.c_str());  // made here a moment ago: nothing else to keep
    return std::nullopt;
  };
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return abandon();
  }
  const std::optional<pid_t> pid = spawnDetached(program, arguments, pipe[1], error);
  ::close(pipe[1]);
  int status = 0;
  bool ended = false;
  const bool open = pid && awaitOpen(*file, [&] {
                      ended = waitpid(*pid, &status, WNOHANG) == *pid;
                      return !ended;
                    });
  if (pid && !open) {
    if (!ended) {
      (void)::kill(*pid, SIGKILL);
      (void)waitpid(*pid, &status, 0);
    }
    fcntl(pipe[0], F_SETFL, O_NONBLOCK);
    const std::string line = readLine(pipe[0]);
    error = line.empty() ? "the agent did not open the mailbox" : line;
  }
  ::close(pipe[0]);
  if (!open) return abandon();
  return *pid;
}

bool stopAgent(const std::string& window, std::string& error) {
  if (isRamFile(window)) {
    error = "window file " + window + ": a machine's RAM file (stop it with nuvexa vm stop)";
    return false;
  }
  std::unique_ptr<WindowFile> file = WindowFile::open(window, error);
  if (!file) return false;
  std::unique_ptr<Session> session = attach(window, error);
  if (!session || !session->begin(error)) return false;
  session->client().quit();
  // The agent's claim on the window goes with it.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (file->servedByAgent()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      session->end();
      error = "window file " + window + ": the agent did not end";
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  session->end();
  return true;
}

}  // namespace nuvexa
