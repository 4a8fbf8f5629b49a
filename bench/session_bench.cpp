// A host driving a real nuvexa-agent process: how fast files travel both ways and how
// fast a directory lists, with both sides polling the shared window. With
// NUVEXA_BENCH_AGENT=pc the agent is NUVEXA.COM inside nuvexa-pc instead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/agent_process.h"
#include "host/client.h"
#include "native/window_file.h"

namespace nuvexa {
namespace {

namespace fs = std::filesystem;

class Session {
 public:
  // Built once on first use through session(), so every benchmark shares one agent. There are
  // 1,000 files with unpadded names, and the list benchmark expects 1,002 entries.
  Session() {
    char pattern[] = "/tmp/nuvexa-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ / "c" / "MANY");
    for (int i = 0; i < 1000; ++i) {
      char name[16];
      std::snprintf(name, sizeof(name), "F%d.DAT", i);
      std::ofstream(root_ / "c" / "MANY" / name) << i;
    }
    std::string error;
    window_ = WindowFile::create((root_ / "window").string(), 16384, error);
    placeSignature(window_->window(), 0);
    std::vector<std::string> arguments = {"--window", (root_ / "window").string(), "--drive",
                                          "C=" + (root_ / "c").string()};
    // Only the exact value pc switches to nuvexa-pc; unset or any other value runs nuvexa-agent.
    const char* agent = std::getenv("NUVEXA_BENCH_AGENT");
    const bool pc = agent != nullptr && std::string(agent) == "pc";
    if (pc) arguments.emplace_back(NUVEXA_COM_PATH);
    auto started = AgentProcess::start(pc ? NUVEXA_PC_PATH : NUVEXA_AGENT_PATH, arguments, error);
    if (!started) std::abort();
    agent_ = std::make_unique<AgentProcess>(std::move(*started));
    ring_.emplace(window_->window(), 0);
    client_.emplace(*ring_);
    client_->connect();
  }
  // Runs at process exit as a function-local static: quit, give the agent 10 s, then drop the
  // client, ring and window in that order.
  ~Session() {
    client_->quit();
    agent_->wait(std::chrono::seconds(10));
    client_.reset();
    ring_.reset();
    agent_.reset();
    window_.reset();
    fs::remove_all(root_);
  }
  Client& client() { return *client_; }

 private:
  fs::path root_;
  std::unique_ptr<WindowFile> window_;
  std::unique_ptr<AgentProcess> agent_;
  std::optional<HostRing> ring_;
  std::optional<Client> client_;
};

// The local static is built on the first call, so the setup cost falls outside every timed loop.
Session& session() {
  static Session instance;
  return instance;
}

void BM_PutThenGet(benchmark::State& state) {
  FileData file;
  file.bytes.resize(static_cast<size_t>(state.range(0)));
  // The multiplication by 7 is truncated to a byte: index 40 gives 280, stored as 24.
  for (size_t i = 0; i < file.bytes.size(); ++i) file.bytes[i] = static_cast<uint8_t>(i * 7);
  file.stamp = {2001, 2, 3, 4, 5, 6};
  Client& client = session().client();
  for (auto _ : state) {
    if (!client.put("C:\\BENCH.BIN", file)) state.SkipWithError("put failed");
    FileData back = client.get("C:\\BENCH.BIN");
    if (back.bytes != file.bytes) state.SkipWithError("bytes differ");
  }
  // Both directions are counted, so each iteration moves twice the argument in bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * state.range(0));
}
BENCHMARK(BM_PutThenGet)->Arg(128)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

void BM_ListThousandEntries(benchmark::State& state) {
  Client& client = session().client();
  for (auto _ : state) {
    const size_t entries = client.list("C:\\MANY").size();
    if (entries != 1002) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1002);
}
BENCHMARK(BM_ListThousandEntries)->UseRealTime();

void BM_CommandRoundTrip(benchmark::State& state) {
  Client& client = session().client();
  // DoNotOptimize keeps the returned string, so every call makes a full round trip.
  for (auto _ : state) benchmark::DoNotOptimize(client.currentDir());
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime();

}  // namespace
}  // namespace nuvexa

BENCHMARK_MAIN();
