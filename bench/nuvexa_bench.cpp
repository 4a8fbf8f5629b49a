// How fast nuvexa is, end to end: a host (the library, and the nuvexa tool) driving a real
// agent process over a window file in /dev/shm, next to the ring's physical limit measured
// in the same run. Prints one table: median, min and max over the runs, each goal with
// whether the medians meet it.
//
//   nuvexa_bench [--runs N] [--size MIB] [--files N] [--idle SECONDS] [--agent native|pc]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/agent_process.h"
#include "host/client.h"
#include "host/dos_machine.h"
#include "host/local_file.h"
#include "host/session.h"
#include "shm/window_file.h"
#include "yardstick.h"

namespace nuvexa::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Settings filled by benchMain from the command line; a fixture keeps a reference to them, so they
// must outlive it.
struct Options {
  int runs = 5;
  uint32_t sizeMiB = 64;
  uint32_t files = 10'000;
  int idleSeconds = 10;
  std::string agent = "native";
  // The default folder is on tmpfs, so the window file, the drive folder and every file that
  // travels live in memory rather than on a disk.
  std::string folder = "/dev/shm";
  std::string boot;  // --agent qemu: the DOS boot floppy (NUVEXA_DOS_BOOT by default)
};

// Seconds elapsed on the steady clock since start, as a double, so sub-microsecond times keep
// their fraction.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every failure in the bench goes through here as a runtime_error; benchMain catches it, prints
// its text and returns 2.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

// The bytes of the file that travels: not all alike, so a lost or repeated block shows.
std::vector<uint8_t> pattern(size_t size) {
  // A linear congruential generator with a fixed seed, so every run and both fixtures produce the
  // same bytes; each byte takes bits 23 to 30 of the state after the step.
  std::vector<uint8_t> bytes(size);
  uint32_t state = 12345;
  for (uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 23);
  }
  return bytes;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so a short write or a folder that cannot be opened both end the
  // bench.
  if (!out) fail("cannot write " + path.string());
}

bool sameBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  // One byte more than expected is read, so a file that is too long fails too: an 11-byte file
  // against 10 expected bytes gives gcount 11, not 10.
  std::vector<uint8_t> read(bytes.size() + 1);
  in.read(reinterpret_cast<char*>(read.data()), static_cast<std::streamsize>(read.size()));
  return static_cast<size_t>(in.gcount()) == bytes.size() &&
         std::memcmp(read.data(), bytes.data(), bytes.size()) == 0;
}

// Nanoseconds a process has spent on a CPU so far.
uint64_t cpuNs(pid_t pid) {
  // The first field of schedstat is the time spent running, in nanoseconds; if the file cannot be
  // read, ns stays 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

// A process that keeps one core busy until it is ended.
class Burner {
 public:
  // The child spins forever; the empty asm with a memory clobber keeps the compiler from removing
  // the loop. The parent throws if fork returned a negative pid.
  Burner() : pid_(fork()) {
    if (pid_ == 0) {
      for (;;) __asm__ volatile("" ::: "memory");
    }
    if (pid_ < 0) fail("cannot start the busy process");
  }
  // Killing and then reaping the child ends the load at scope exit and leaves no zombie behind.
  ~Burner() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Burner(const Burner&) = delete;
  Burner& operator=(const Burner&) = delete;

 private:
  pid_t pid_;
};

class Fixture {
 public:
  // Builds everything the native runs share, once for all runs: the drive folder with the listing
  // folder and the file to fetch, the local source for the tool's put, the window, the agent and a
  // connected client. The file size is MiB shifted by 20, so 64 gives 67,108,864 bytes.
  explicit Fixture(const Options& options)
      : options_(options), bytes_(pattern(size_t{options.sizeMiB} << 20)) {
    std::string folder = options.folder + "/nuvexa-bench-XXXXXX";
    // mkdtemp replaces the six X's in place, which is why the string's own buffer is passed.
    if (!mkdtemp(folder.data())) fail("cannot make a folder in " + options.folder);
    root_ = folder;
    fs::create_directories(root_ / "c" / "MANY");
    fs::create_directories(root_ / "local" / "toolget");
    for (uint32_t i = 0; i < options.files; ++i) {
      char name[16];
      // Five-digit zero-padded names: 42 becomes F00042.DAT; the largest allowed count, 100,000,
      // still fits the 16-byte buffer.
      std::snprintf(name, sizeof(name), "F%05u.DAT", i);
      std::ofstream(root_ / "c" / "MANY" / name) << i;
    }
    // Taken after the listing folder is filled, so the three-second sleep below is counted from
    // the last file created there.
    const Clock::time_point made = Clock::now();
    writeFile(root_ / "c" / "BIG.BIN", bytes_);
    writeFile(root_ / "local" / "TOOLPUT.BIN", bytes_);
    window_ = WindowFile::create(windowPath(), 65536, error_);
    if (!window_) fail(error_);
    // The window is marked at offset 0, where the ring below is also placed, before the agent is
    // started on it.
    placeSignature(window_->window(), 0);
    std::vector<std::string> arguments = {"--window", windowPath(), "--drive",
                                          "C=" + (root_ / "c").string()};
    const bool pc = options.agent == "pc";
    // In pc mode the agent binary is nuvexa-pc and the COM program is passed as its last argument;
    // the window and drive arguments stay the same.
    if (pc) arguments.emplace_back(NUVEXA_COM_PATH);
    auto started = AgentProcess::start(pc ? NUVEXA_PC_PATH : NUVEXA_AGENT_PATH, arguments, error_);
    if (!started) fail(error_);
    agent_ = std::make_unique<AgentProcess>(std::move(*started));
    // The ring and the client are made only after the agent is running, which is why they are
    // optionals rather than members built in the initializer list.
    ring_.emplace(window_->window(), 0);
    client_.emplace(*ring_, std::chrono::seconds(60));
    client_->connect();
    // The listed folder as most folders are: unchanged for the last few seconds (a file
    // changed within the last two is asked about afresh at every listing).
    std::this_thread::sleep_until(made + std::chrono::seconds(3));
  }
  // Teardown order: quit first so the agent can exit by itself (killed after 10 s), then the
  // client before the ring it uses, and the ring before the window whose memory it views.
  // remove_all takes an error_code so the destructor does not throw.
  ~Fixture() {
    if (client_) client_->quit();
    if (agent_ && !agent_->wait(std::chrono::seconds(10))) agent_->kill();
    client_.reset();
    ring_.reset();
    agent_.reset();
    window_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  // Decimal megabytes, so all MB/s figures are per million bytes: 64 MiB is 67.108864 MB.
  double megabytes() const { return static_cast<double>(bytes_.size()) / 1e6; }

  // The best of three passes: where the scheduler first puts a fresh pair of processes
  // (both on one core, now and then) says nothing about the ring.
  RingFigures ring() {
    // Each pass sends a third of the file's count of kBlockSize blocks plus 50,000 round trips
    // through a separate yardstick file; the best stream rate is the maximum, the best round trip
    // the minimum.
    RingFigures best;
    for (int pass = 0; pass < 3; ++pass) {
      const RingFigures figures =
          measureRing((root_ / "yardstick").c_str(), bytes_.size() / kBlockSize / 3, 50'000);
      // A zero rate means the yardstick did not complete; it is returned at once, and run() treats
      // it as a failure.
      if (figures.streamMBps == 0) return figures;
      best.streamMBps = std::max(best.streamMBps, figures.streamMBps);
      // The first pass sets the round trip outright, so the default value in best never enters the
      // minimum.
      best.roundTripNs =
          pass == 0 ? figures.roundTripNs : std::min(best.roundTripNs, figures.roundTripNs);
    }
    return best;
  }

  double get() {
    const fs::path local = root_ / "local" / "GOT.BIN";
    // The clock covers creating the sink, the whole transfer and the commit of stamp and
    // attributes; the byte comparison afterwards is left out.
    const Clock::time_point start = Clock::now();
    LocalFileSink sink(local.string());
    const Received received = client_->get("C:\\BIG.BIN", sink);
    if (!received.complete || !sink.commit(received.stamp, received.attributes))
      fail("get: " + sink.error());
    const double seconds = secondsSince(start);
    if (!sameBytes(local, bytes_)) fail("get: the bytes differ");
    // Removed so the next run writes a fresh file.
    fs::remove(local);
    return megabytes() / seconds;
  }

  double put() {
    // The clock starts before the source is opened, so the open is part of the figure. The drive
    // maps C: to the fixture's c folder, which is why the result is checked at root/c/PUT.BIN.
    const Clock::time_point start = Clock::now();
    auto source = LocalFileSource::open((root_ / "c" / "BIG.BIN").string(), error_);
    if (!source) fail(error_);
    // A put that fails throws, which ends the bench with its line.
    const bool written =
        client_->put("C:\\PUT.BIN", *source, source->stamp(), source->attributes());
    const double seconds = secondsSince(start);
    if (!written) fail("put did not complete");
    if (!sameBytes(root_ / "c" / "PUT.BIN", bytes_)) fail("put: the bytes differ");
    return megabytes() / seconds;
  }

  // Mean nanoseconds per command over count back-to-back current-directory requests; count must be
  // at least one.
  double roundTripNs(uint32_t count) {
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
      if (client_->currentDir().empty()) fail("no current directory");
    }
    return secondsSince(start) * 1e9 / count;
  }

  double listMs() {
    const Clock::time_point start = Clock::now();
    uint32_t entries = 0;
    // listFirst returns the first entry and next each following one until a false entry ends the
    // loop.
    for (auto entry = client_->listFirst("C:\\MANY"); entry; entry = client_->next()) ++entries;
    const double seconds = secondsSince(start);
    // The count expected is the files made plus two further entries.
    if (entries != options_.files + 2)
      fail("the listing has " + std::to_string(entries) + " entries");
    return seconds * 1e3;
  }

  // The idle agent's share of a core over the idle time, then how long its first reply
  // takes.
  double idleCpuPercent() {
    // Elapsed time is measured rather than assumed from the sleep. For example, 50 ms of agent CPU
    // over 10 s gives 0.05e9 / 10e9 × 100 = 0.5 %.
    const uint64_t before = cpuNs(agent_->pid());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options_.idleSeconds));
    const double seconds = secondsSince(start);
    return static_cast<double>(cpuNs(agent_->pid()) - before) / (seconds * 1e9) * 100;
  }
  // One round trip in microseconds; run() calls it right after an idle period, so it measures how
  // quickly the agent answers after waiting.
  double firstReplyUs() { return roundTripNs(1) / 1e3; }

  // The nuvexa tool attached to the same agent: the whole command, start to exit.
  double toolMBps(const std::vector<std::string>& command) {
    // Runs the tool binary through AgentProcess as a plain child process, pointed at the same
    // window. The clock covers the tool's start, its whole command and its exit.
    std::vector<std::string> arguments = {"--window", windowPath()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    const Clock::time_point start = Clock::now();
    auto tool = AgentProcess::start(NUVEXA_TOOL_PATH, arguments, error_);
    if (!tool) fail(error_);
    // If the five-minute wait runs out, status is empty, and an empty optional also compares
    // unequal to 0, so a timeout fails the same way as a nonzero exit.
    const std::optional<int> status = tool->wait(std::chrono::seconds(300));
    const double seconds = secondsSince(start);
    if (status != 0) fail("nuvexa " + command[0] + ": " + tool->errors());
    // The tool left the agent somewhere in the ring: take it back for the library.
    if (!ring_->resetAnywhere()) fail("the agent did not complete a reset");
    return megabytes() / seconds;
  }
  double toolGet() {
    // The tool fetches into the toolget folder, where the file arrives under its own name.
    const double figure = toolMBps({"get", "C:/BIG.BIN", (root_ / "local" / "toolget").string()});
    if (!sameBytes(root_ / "local" / "toolget" / "BIG.BIN", bytes_))
      fail("nuvexa get: bytes differ");
    // Emptied again so the next run's get does not find the file already there.
    fs::remove(root_ / "local" / "toolget" / "BIG.BIN");
    return figure;
  }
  double toolPut() {
    // Puts the local copy written in the constructor into the root of C:, which is the c folder,
    // hence the check at root/c/TOOLPUT.BIN.
    const double figure = toolMBps({"put", (root_ / "local" / "TOOLPUT.BIN").string(), "C:/"});
    if (!sameBytes(root_ / "c" / "TOOLPUT.BIN", bytes_)) fail("nuvexa put: bytes differ");
    fs::remove(root_ / "c" / "TOOLPUT.BIN");
    return figure;
  }

 private:
  // The window file that the agent, the library client and the tool all attach to.
  std::string windowPath() const { return (root_ / "window").string(); }

  const Options& options_;
  // The pattern every transfer is checked against byte for byte.
  std::vector<uint8_t> bytes_;
  fs::path root_;
  // Filled by the factory calls that report through an out-parameter, and read by fail right
  // after.
  std::string error_;
  std::unique_ptr<WindowFile> window_;
  std::unique_ptr<AgentProcess> agent_;
  std::optional<HostRing> ring_;
  std::optional<Client> client_;
};

// One line of the table: a figure per run, and a goal on its median.
struct Row {
  // The label is the key under which each run's figure is added to the same row.
  std::string label;
  std::string unit;
  std::vector<double> values;
  std::string goal;                   // as printed
  // Checked against the median only, never against the single runs.
  std::function<bool(double)> meets;  // empty: no goal
};

class Table {
 public:
  // Linear search by label: later runs find the row made in the first run. The goal and test of a
  // row come from its first add; the ones passed later are dropped. Rows print in the order they
  // were first added.
  Row& row(const std::string& label, const std::string& unit, const std::string& goal = {},
           std::function<bool(double)> meets = {}) {
    for (Row& row : rows_) {
      if (row.label == label) return row;
    }
    rows_.push_back({label, unit, {}, goal, std::move(meets)});
    return rows_.back();
  }
  void add(const std::string& label, const std::string& unit, double value,
           const std::string& goal = {}, std::function<bool(double)> meets = {}) {
    row(label, unit, goal, std::move(meets)).values.push_back(value);
  }
  // Whether every goal was met.
  bool print() const {
    bool all = true;
    std::printf("%-47s %-6s %10s %10s %10s  %s\n", "figure", "unit", "median", "min", "max",
                "goal");
    for (const Row& row : rows_) {
      std::vector<double> sorted = row.values;
      std::sort(sorted.begin(), sorted.end());
      // Odd counts take the middle value; even counts average the two middle ones: {3, 1, 4, 2}
      // sorts to {1, 2, 3, 4}, median (2 + 3) / 2 = 2.5.
      const double median = sorted.size() % 2 == 1
                                ? sorted[sorted.size() / 2]
                                : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
      std::string verdict;
      // Rows without a test print no verdict and never change the result.
      if (row.meets) {
        const bool met = row.meets(median);
        all = all && met;
        verdict = row.goal + (met ? "  met" : "  NOT MET");
      }
      std::printf("%-47s %-6s %10s %10s %10s%s%s\n", row.label.c_str(), row.unit.c_str(),
                  format(median).c_str(), format(sorted.front()).c_str(),
                  format(sorted.back()).c_str(), verdict.empty() ? "" : "  ", verdict.c_str());
    }
    return all;
  }

 private:
  static std::string format(double value) {
    char text[32];
    // Three significant ranges: 1234.56 prints as 1235, 45.678 as 45.7, 0.456 as 0.46.
    std::snprintf(text, sizeof(text), value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
    return text;
  }
  std::vector<Row> rows_;
};

// Both bounds are inclusive: a ratio of exactly 0.9 meets at least 0.9.
std::function<bool(double)> atLeast(double goal) {
  return [goal](double value) { return value >= goal; };
}
std::function<bool(double)> atMost(double goal) {
  return [goal](double value) { return value <= goal; };
}

void run(Fixture& fixture, const Options& options, Table& table) {
  // One run in a fixed order. The unloaded ring figures measured first are the yardstick that
  // every ratio below is divided by, including the loaded get.
  const RingFigures ring = fixture.ring();
  if (ring.streamMBps == 0) fail("the ring yardstick did not complete");
  const std::string size = std::to_string(options.sizeMiB) + " MiB";
  table.add("ring yardstick: 128-byte blocks, send handshake", "MB/s", ring.streamMBps);
  table.add("ring yardstick: bare command round trip", "ns", ring.roundTripNs);

  const double get = fixture.get();
  table.add("get " + size, "MB/s", get);
  // For example, 400 MB/s through the client against 420 MB/s on the bare ring gives a ratio of
  // 0.95, which meets the goal.
  table.add("  get / yardstick", "ratio", get / ring.streamMBps, ">= 0.9", atLeast(0.9));
  const double put = fixture.put();
  table.add("put " + size, "MB/s", put);
  table.add("  put / get", "ratio", put / get, ">= 2", atLeast(2));

  const double roundTrip = fixture.roundTripNs(100'000);
  table.add("command round trip (current directory)", "ns", roundTrip);
  table.add("  round trip / bare round trip", "ratio", roundTrip / ring.roundTripNs, "<= 1.5",
            atMost(1.5));

  const double listMs = fixture.listMs();
  const std::string files = std::to_string(options.files);
  table.add("list " + files + " files, first to last", "ms", listMs);
  table.add("  per entry", "ns", listMs * 1e6 / (options.files + 2));
  // The list time in milliseconds times 1e6 gives nanoseconds, compared with one bare round trip
  // per file: 10,000 files at 500 ns give 5 ms, so the goal allows up to 10 ms.
  table.add("  list / " + files + " bare round trips", "ratio",
            listMs * 1e6 / (ring.roundTripNs * options.files), "<= 2", atMost(2));

  // A short pause first, so the next reply measures waking after one second; the longer idle
  // figures follow.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  table.add("first reply after 1 s idle", "us", fixture.firstReplyUs());
  const std::string idle = std::to_string(options.idleSeconds) + " s";
  // idleCpuPercent sleeps for the whole idle time, and the call on the next line replies right
  // after it, which is what makes that figure the first reply after the idle time.
  table.add("idle agent over " + idle, "% core", fixture.idleCpuPercent(), "<= 1", atMost(1));
  table.add("first reply after " + idle + " idle", "us", fixture.firstReplyUs(), "<= 1200",
            atMost(1200));

  {
    // The busy process lives only in this block; its destructor ends the load before the tool
    // measurements.
    Burner busy;
    // The bare ring under the same load: what the scheduler leaves of the physical limit.
    const RingFigures loadedRing = fixture.ring();
    table.add("ring yardstick, one core kept busy", "MB/s", loadedRing.streamMBps);
    const double loadedGet = fixture.get();
    table.add("get " + size + ", one core kept busy", "MB/s", loadedGet);
    table.add("  loaded get / unloaded yardstick", "ratio", loadedGet / ring.streamMBps, ">= 0.4",
              atLeast(0.4));
    table.add("put " + size + ", one core kept busy", "MB/s", fixture.put());
  }

  const double toolGet = fixture.toolGet();
  table.add("nuvexa get " + size, "MB/s", toolGet);
  table.add("  nuvexa get / library get", "ratio", toolGet / get, ">= 0.9", atLeast(0.9));
  const double toolPut = fixture.toolPut();
  table.add("nuvexa put " + size, "MB/s", toolPut);
  table.add("  nuvexa put / library put", "ratio", toolPut / put, ">= 0.9", atLeast(0.9));
}

// A process's CPU time, all its threads (QEMU's processor runs in one of its own).
uint64_t processCpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skipping ") " leaves field 3 first; fields 14 and 15 are user and system time in clock ticks.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  uint64_t ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoull(field);
  }
  // Ticks to nanoseconds: at 100 ticks per second each tick is 10,000,000 ns. An unreadable file
  // yields 0.
  return ticks * (1'000'000'000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
}

// NUVEXA.COM on FreeDOS in QEMU, through the machine's RAM file: the yardstick is DOS's own
// COPY of the same file on the same disk, timed from the host by lines on COM1.
class QemuFixture {
 public:
  explicit QemuFixture(const Options& options)
      : options_(options), bytes_(pattern(size_t{options.sizeMiB} << 20)) {
    std::string folder = options.folder + "/nuvexa-bench-XXXXXX";
    if (!mkdtemp(folder.data())) fail("cannot make a folder in " + options.folder);
    root_ = folder;
    fs::create_directories(root_ / "tree");
    writeFile(root_ / "tree" / "BIG.BIN", bytes_);
    disk_ = (root_ / "c.img").string();
    if (!makeDiskImage(disk_, uint64_t{options.sizeMiB} * 4 * 1024 * 1024 + (32u << 20), error_) ||
        !layTree(disk_, (root_ / "tree").string(), error_)) {
      fail(error_);
    }
  }
  ~QemuFixture() {
    // The session goes before the machine it is attached to.
    session_.reset();
    machine_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  QemuFixture(const QemuFixture&) = delete;
  QemuFixture& operator=(const QemuFixture&) = delete;

  double megabytes() const { return static_cast<double>(bytes_.size()) / 1e6; }

  // COPY inside the guest, from the host's first sight of the line before it to the first
  // sight of the line after it.
  double dosCopyMBps() {
    // Starts its own short-lived machine without a RAM file; the guest echoes to AUX, the serial
    // port, before and after the copy, and the host polls the log every 200 µs.
    DosMachineSetup setup = base();
    setup.run = {"ECHO copy-start > AUX", "COPY C:\\BIG.BIN C:\\BIG2.BIN > NUL",
                 "ECHO copy-end > AUX", "DEL C:\\BIG2.BIN"};
    auto machine = DosMachine::start(setup, error_);
    if (!machine) fail(error_);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(300);
    Clock::time_point start{};
    for (;;) {
      const std::string log = machine->serialLog();
      // Only the first sighting sets start; later polls leave it alone.
      if (start == Clock::time_point{} && log.find("copy-start") != std::string::npos) {
        start = Clock::now();
      }
      if (log.find("copy-end") != std::string::npos) break;
      if (Clock::now() > deadline) fail("COPY did not end: " + machine->serialTail());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = secondsSince(start);
    // The guest runs the DEL after the end marker, so the machine is waited for before the next
    // measurement.
    if (!machine->waitExit(std::chrono::seconds(60))) fail("the machine did not end");
    return megabytes() / seconds;
  }

  // Start to serving: the floppy prepared, QEMU started, DOS booted, the agent's mailbox
  // open; then a session attached to it.
  double startSeconds() {
    // The previous run's session and machine are dropped first, so every run boots a fresh
    // machine.
    session_.reset();
    machine_.reset();
    DosMachineSetup setup = base();
    // The RAM file is what attach opens below; attaching falls outside the timed span.
    setup.ram = (root_ / "ram").string();
    const Clock::time_point start = Clock::now();
    machine_ = DosMachine::start(setup, error_);
    if (!machine_ || !machine_->awaitAgent(std::chrono::seconds(120), error_)) fail(error_);
    const double seconds = secondsSince(start);
    session_ = attach(setup.ram, error_);
    if (!session_ || !session_->begin(error_)) fail(error_);
    return seconds;
  }

  double get() {
    const fs::path local = root_ / "GOT.BIN";
    const Clock::time_point start = Clock::now();
    LocalFileSink sink(local.string());
    const Received received = session_->client().get("C:\\BIG.BIN", sink);
    if (!received.complete || !sink.commit(received.stamp, received.attributes))
      fail("get: " + sink.error());
    const double seconds = secondsSince(start);
    if (!sameBytes(local, bytes_)) fail("get: the bytes differ");
    fs::remove(local);
    return megabytes() / seconds;
  }

  double put() {
    auto source = LocalFileSource::open((root_ / "tree" / "BIG.BIN").string(), error_);
    if (!source) fail(error_);
    // Here the clock starts after the source is opened, unlike the native put.
    const Clock::time_point start = Clock::now();
    const bool written =
        session_->client().put("C:\\PUT.BIN", *source, source->stamp(), source->attributes());
    const double seconds = secondsSince(start);
    if (!written) fail("put did not complete");
    return megabytes() / seconds;
  }

  double roundTripUs(uint32_t count) {
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
      if (session_->client().currentDir().empty()) fail("no current directory");
    }
    return secondsSince(start) * 1e6 / count;
  }

  // A command whose answer costs DOS one call: deleting a file that is not there (41h).
  double dosCallRoundTripUs(uint32_t count) {
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < count; ++i) {
      try {
        session_->client().deleteFile("C:\\NOFILE.XYZ");
        fail("a file that is not there was deleted");
      } catch (const RefusedError&) {
      }
    }
    return secondsSince(start) * 1e6 / count;
  }

  double idleCpuPercent() {
    // Covers every QEMU thread, so the emulated processor's time is counted; the resolution is one
    // clock tick.
    const uint64_t before = processCpuNs(machine_->pid());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options_.idleSeconds));
    const double seconds = secondsSince(start);
    return static_cast<double>(processCpuNs(machine_->pid()) - before) / (seconds * 1e9) * 100;
  }

  // Quits the agent and ends the session, gives the machine 30 s to exit before stopping it, then
  // checks the image's FAT, which fails the run if the guest left it inconsistent.
  void stop() {
    if (session_) {
      session_->client().quit();
      session_->end();
    }
    if (machine_ && !machine_->waitExit(std::chrono::seconds(30))) machine_->stop();
    session_.reset();
    machine_.reset();
    std::string error;
    if (!checkFat(disk_, error)) fail(error);
  }

 private:
  DosMachineSetup base() const {
    DosMachineSetup setup;
    setup.boot = options_.boot;
    // The guest gets the folder that holds the COM program, and the image as its only disk.
    setup.programs = fs::path(NUVEXA_COM_PATH).parent_path().string();
    setup.disks = {disk_};
    return setup;
  }

  const Options& options_;
  std::vector<uint8_t> bytes_;
  fs::path root_;
  std::string disk_;
  std::string error_;
  std::unique_ptr<DosMachine> machine_;
  std::unique_ptr<Session> session_;
};

// Order matters: the COPY yardstick uses a machine of its own before startSeconds boots the one
// that serves, and stop ends that machine at the end of each run, so the next run starts again
// from boot.
void runQemu(QemuFixture& fixture, const Options& options, Table& table) {
  const std::string size = std::to_string(options.sizeMiB) + " MiB";
  const double copy = fixture.dosCopyMBps();
  table.add("yardstick: COPY of " + size + " inside DOS", "MB/s", copy);
  table.add("start to serving", "s", fixture.startSeconds(), "<= 1", atMost(1));
  const double get = fixture.get();
  table.add("get " + size, "MB/s", get);
  table.add("  get / COPY", "ratio", get / copy, ">= 1", atLeast(1));
  const double put = fixture.put();
  table.add("put " + size, "MB/s", put);
  table.add("  put / COPY", "ratio", put / copy, ">= 1", atLeast(1));
  table.add("command round trip (current directory)", "us", fixture.roundTripUs(500), "<= 200",
            atMost(200));
  table.add("  one with a DOS call (delete, not found)", "us", fixture.dosCallRoundTripUs(500));
  const std::string idle = std::to_string(options.idleSeconds) + " s";
  table.add("QEMU while the agent idles " + idle, "% core", fixture.idleCpuPercent(), "<= 5",
            atMost(5));
  table.add("first reply after " + idle + " idle", "ms", fixture.roundTripUs(1) / 1e3, "<= 5",
            atMost(5));
  fixture.stop();
}

int benchMain(int argc, char** argv) {
  Options options;
  CLI::App app("nuvexa's speed, end to end, next to the ring's physical limit");
  // CLI::Range rejects values outside the bounds before any fixture is built.
  app.add_option("--runs", options.runs, "runs (the table shows median, min, max)")
      ->check(CLI::Range(1, 100));
  app.add_option("--size", options.sizeMiB, "MiB of the file copied each way")
      ->check(CLI::Range(1, 4000));
  app.add_option("--files", options.files, "files in the listed folder")
      ->check(CLI::Range(1, 100'000));
  app.add_option("--idle", options.idleSeconds, "seconds the agent is left idle")
      ->check(CLI::Range(1, 600));
  app.add_option("--agent", options.agent,
                 "nuvexa-agent, NUVEXA.COM inside nuvexa-pc, or on FreeDOS in QEMU")
      ->check(CLI::IsMember({"native", "pc", "qemu"}));
  // Taken from NUVEXA_DOS_BOOT when the option is not given.
  app.add_option("--boot", options.boot, "--agent qemu: the DOS boot floppy")
      ->envname("NUVEXA_DOS_BOOT");
  app.add_option("--folder", options.folder, "where the window and the drive live");
  // On --help or a parse error this macro returns from benchMain with CLI11's exit code.
  CLI11_PARSE(app, argc, argv);

  // SIGPIPE from a closed output must not end the run half-way.
  signal(SIGPIPE, SIG_IGN);
  if (options.agent == "qemu") {
    // DOS moves a few MB a second: the file of the measured figures, 4 MiB.
    if (app.count("--size") == 0) options.sizeMiB = 4;
    if (options.boot.empty()) {
      std::fprintf(stderr, "nuvexa_bench: --agent qemu needs --boot IMG (or NUVEXA_DOS_BOOT)\n");
      return 2;
    }
    try {
      // One fixture for all runs; every run appends its figures to the same table rows.
      QemuFixture fixture(options);
      Table table;
      for (int i = 0; i < options.runs; ++i) {
        std::fprintf(stderr, "run %d of %d\n", i + 1, options.runs);
        runQemu(fixture, options, table);
      }
      double load[3] = {};
      // The first entry is the one-minute load average; it stays 0 if the call fails.
      getloadavg(load, 3);
      std::printf(
          "nuvexa_bench: NUVEXA.COM on FreeDOS in QEMU (tcg), %d runs, %u cores, load "
          "%.2f at the end\n",
          options.runs, std::thread::hardware_concurrency(), load[0]);
      // Exit code 0 when every goal is met, 1 when any is not; errors return 2.
      return table.print() ? 0 : 1;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "nuvexa_bench: %s\n", error.what());
      return 2;
    }
  }
  try {
    Fixture fixture(options);
    Table table;
    for (int i = 0; i < options.runs; ++i) {
      std::fprintf(stderr, "run %d of %d\n", i + 1, options.runs);
      run(fixture, options, table);
    }
    double load[3] = {};
    getloadavg(load, 3);
    const std::time_t now = std::time(nullptr);
    char when[32];
    // The local time of the end of the runs, printed in the heading line.
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M", std::localtime(&now));
    std::printf("nuvexa_bench: %s, %d runs, %u cores, load %.2f at the end, %s\n",
                options.agent == "pc" ? "NUVEXA.COM in nuvexa-pc" : "nuvexa-agent", options.runs,
                std::thread::hardware_concurrency(), load[0], when);
    return table.print() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nuvexa_bench: %s\n", error.what());
    return 2;
  }
}

}  // namespace
}  // namespace nuvexa::bench

int main(int argc, char** argv) {
  return nuvexa::bench::benchMain(argc, argv);
}
