#include "vdos/disk_space.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vdos/host_fs.h"

namespace nuvexa::vdos {

DiskSpace fatGeometry(uint64_t totalBytes, uint64_t freeBytes) {
  constexpr uint64_t kSector = 512;
  constexpr uint64_t kMaxClusters = 0xFFFF;
  freeBytes = std::min(freeBytes, totalBytes);
  uint64_t sectorsPerCluster = 1;
  while (sectorsPerCluster < 64 && totalBytes / (sectorsPerCluster * kSector) > kMaxClusters) {
    sectorsPerCluster *= 2;
  }
  const uint64_t cluster = sectorsPerCluster * kSector;
  DiskSpace space{};
  space.sectorsPerCluster = static_cast<uint16_t>(sectorsPerCluster);
  space.bytesPerSector = static_cast<uint16_t>(kSector);
  space.totalClusters = static_cast<uint16_t>(std::min(totalBytes / cluster, kMaxClusters));
  space.freeClusters = static_cast<uint16_t>(std::min(freeBytes / cluster, kMaxClusters));
  return space;
}

namespace {

// Adds the sizes of the regular files of one folder and collects its subfolders.
uint64_t scanFolder(int dir, std::vector<std::string>& subfolders) {
  uint64_t total = 0;
  const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* stream = copy < 0 ? nullptr : fdopendir(copy);
  if (stream == nullptr) {
    if (copy >= 0) (void)close(copy);  // a copy only read from: nothing to report
    return 0;
  }
  while (const dirent* item = readdir(stream)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
    if (S_ISDIR(st.st_mode)) subfolders.push_back(name);
  }
  (void)closedir(stream);  // only read from: nothing to report
  return total;
}

}  // namespace

uint64_t folderUsage(int folder) {
  // Depth first, one open descriptor per level, so neither a deep nor a wide tree can
  // exhaust the stack or the descriptors.
  struct Level {
    UniqueFd fd;
    std::vector<std::string> subfolders;
    size_t next = 0;
  };
  std::vector<Level> levels;
  uint64_t total = 0;
  levels.push_back({UniqueFd(fcntl(folder, F_DUPFD_CLOEXEC, 0)), {}, 0});
  if (!levels.back().fd.valid()) return 0;
  total += scanFolder(levels.back().fd.get(), levels.back().subfolders);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.subfolders.size()) {
      levels.pop_back();
      continue;
    }
    const std::string& name = level.subfolders[level.next++];
    UniqueFd child(
        openat(level.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child.valid()) continue;
    std::vector<std::string> subfolders;
    total += scanFolder(child.get(), subfolders);
    levels.push_back({std::move(child), std::move(subfolders), 0});
  }
  return total;
}

}  // namespace nuvexa::vdos
