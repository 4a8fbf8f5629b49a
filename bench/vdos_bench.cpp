// The virtual DOS alone: a whole listing must cost O(N) for N entries, also when the
// listing is interrupted by other searches and resumed from its saved 21 bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace nuvexa

BENCHMARK_MAIN();
