// The virtual DOS alone: a whole listing must cost O(N) for N entries, also when the
// listing is interrupted by other searches and resumed from its saved 21 bytes; naming a
// folder of long names with one common prefix must be linear too; and memory must stay
// flat over a long run of listings of a folder that keeps changing. A file is written and
// read back in the 128-byte blocks the agent moves, which must not cost a system call each.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "vdos/folder_names.h"
#include "vdos/virtual_dos.h"

namespace nuvexa {
namespace {

namespace fs = std::filesystem;

fs::path makeTree(int files) {
  char pattern[] = "/tmp/nuvexa-vdos-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "DIR");
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "F%d.DAT", i);
    std::ofstream(root / "DIR" / name) << i;
  }
  return root;
}

void BM_ListDirectory(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const fs::path root = makeTree(files);
  VirtualDos dos({{'C', root.string(), 0}});
  for (auto _ : state) {
    int seen = 0;
    for (uint16_t r = dos.findFirst("C:\\DIR\\*.*", 0x37); r == 0; r = dos.findNext()) ++seen;
    if (seen != files + 2) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (files + 2));
  state.SetComplexityN(files);
  fs::remove_all(root);
}
BENCHMARK(BM_ListDirectory)->RangeMultiplier(10)->Range(100, 10000)->Complexity();

// Every entry is followed by a search elsewhere and a restore of the saved state, as a
// host walking a tree does.
void BM_ListWithInterleavedSearches(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const fs::path root = makeTree(files);
  VirtualDos dos({{'C', root.string(), 0}});
  uint8_t saved[kFindStateSize];
  for (auto _ : state) {
    int seen = 0;
    for (uint16_t r = dos.findFirst("C:\\DIR\\*.*", 0x37); r == 0; r = dos.findNext()) {
      ++seen;
      std::memcpy(saved, dos.searchRecord(), kFindStateSize);
      dos.findFirst("C:\\*.*", 0x37);
      std::memcpy(dos.searchRecord(), saved, kFindStateSize);
    }
    if (seen != files + 2) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (files + 2));
  state.SetComplexityN(files);
  fs::remove_all(root);
}
BENCHMARK(BM_ListWithInterleavedSearches)->RangeMultiplier(10)->Range(100, 10000)->Complexity();

// A camera's folder: every name needs an alias and all share the basis IMG_20.
std::vector<std::string> photoNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "IMG_20240101_%06d.jpg", i + 1);
    names.emplace_back(name);
  }
  return names;
}

void BM_AliasesForAPhotoFolder(benchmark::State& state) {
  const std::vector<std::string> names = photoNames(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vdos::assignDosNames(names));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AliasesForAPhotoFolder)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// 100,000 listings (find-first and two find-next) of a photo folder in which one file
// comes or goes before every listing; the peak RSS of the whole process is reported.
void BM_ListingsOfAChangingFolder(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  char pattern[] = "/tmp/nuvexa-vdos-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  fs::create_directories(root / "DCIM");
  for (const std::string& name : photoNames(files)) std::ofstream(root / "DCIM" / name) << 'x';
  VirtualDos dos({{'C', root.string(), 0}});
  int round = 0;
  for (auto _ : state) {
    const fs::path extra = root / "DCIM" / ("IMG_20250101_" + std::to_string(round / 2) + ".jpg");
    if (round++ % 2 == 0) {
      std::ofstream(extra) << 'x';
    } else {
      fs::remove(extra);
    }
    if (dos.findFirst("C:\\DCIM\\*.*", 0x37) != kDosOk || dos.findNext() != kDosOk ||
        dos.findNext() != kDosOk) {
      state.SkipWithError("listing failed");
      break;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  fs::remove_all(root);
}
BENCHMARK(BM_ListingsOfAChangingFolder)
    ->Arg(4000)
    ->Iterations(100000)
    ->Unit(benchmark::kMicrosecond);

// A receive then a send of a 16 MiB file, in the agent's 128-byte blocks; each half's rate
// is reported too.
void BM_WriteThenReadIn128ByteBlocks(benchmark::State& state) {
  constexpr uint32_t kFileBytes = 16u << 20;
  constexpr uint16_t kBlock = 128;
  using Clock = std::chrono::steady_clock;
  char pattern[] = "/tmp/nuvexa-vdos-bench-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  VirtualDos dos({{'C', root.string(), 0}});
  uint8_t block[kBlock];
  std::memset(block, 'x', sizeof block);
  Clock::duration writing{};
  Clock::duration reading{};
  for (auto _ : state) {
    uint16_t handle = 0;
    uint16_t done = 0;
    uint64_t moved = 0;
    const Clock::time_point start = Clock::now();
    if (dos.createFile("C:\\BIG.DAT", 0, handle) != kDosOk) break;
    for (uint32_t at = 0; at < kFileBytes; at += kBlock) {
      if (dos.writeFile(handle, block, kBlock, done) != kDosOk) break;
      moved += done;
    }
    (void)dos.closeFile(handle);
    const Clock::time_point written = Clock::now();
    if (dos.openFile("C:\\BIG.DAT", kOpenRead, handle) != kDosOk) break;
    while (dos.readFile(handle, block, kBlock, done) == kDosOk && done > 0) moved += done;
    (void)dos.closeFile(handle);
    reading += Clock::now() - written;
    writing += written - start;
    if (moved != 2ull * kFileBytes) state.SkipWithError("wrong count");
  }
  const auto rate = [&state](Clock::duration spent) {
    const double seconds = std::chrono::duration<double>(spent).count();
    return seconds > 0 ? static_cast<double>(state.iterations()) * kFileBytes / seconds / 1e6 : 0;
  };
  state.counters["write_MBps"] = rate(writing);
  state.counters["read_MBps"] = rate(reading);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kFileBytes);
  fs::remove_all(root);
}
BENCHMARK(BM_WriteThenReadIn128ByteBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nuvexa

BENCHMARK_MAIN();
