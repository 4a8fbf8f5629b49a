// What a folder tree holds, recorded to be compared later: for every entry below it (links
// not followed) its kind, size, permission bits, modification time, and the bytes of a
// regular file or the target of a link. Fault campaigns take one before and one after, and
// every difference outside the file in flight is a fault.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace nuvexa::test {

struct EntryState {
  char kind = '?';  // f file, d folder, l link, p FIFO, c/b device, s socket
  off_t size = 0;
  mode_t mode = 0;
  timespec modified{};
  std::string content;  // a file's bytes, a link's target
};

// Relative path (with "/") -> state. The folder itself is recorded under ".".
using FolderSnapshot = std::map<std::string, EntryState>;

FolderSnapshot snapshotFolder(const std::filesystem::path& folder);

// One line per difference, empty when there is none. The paths in `inFlight` (relative, as
// in the snapshot) may differ in any way, and so may the modification time of the folders
// that hold them, which their creation or removal touches.
std::string describeChanges(const FolderSnapshot& before, const FolderSnapshot& after,
                            const std::vector<std::string>& inFlight = {});

}  // namespace nuvexa::test
