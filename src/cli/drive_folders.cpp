#include "cli/drive_folders.h"

#include "protocol/codes.h"

namespace nuvexa::cli {

DriveFolders DriveFolders::record(Client& client) {
  DriveFolders saved;
  saved.current_ = client.currentDir();
  for (const std::string& root : client.drives()) {
    // A bare drive expands to its current folder; probing it changes into it, where it is.
    const Probe probe = client.probe(root.substr(0, 2));
    if (probe.exists) saved.folders_.push_back(probe.path);
  }
  return saved;
}

void DriveFolders::restore(Client& client) const {
  // The current drive first: a probe puts back the current drive's own folder, so only
  // the other drives' folders can be set by one.
  if (!current_.empty() && client.currentDir() != current_) {
    // A folder that is gone since cannot be put back: the drive stays at its root.
    (void)accepted([&] { client.changeDir(current_); });
  }
  for (const std::string& folder : folders_) {
    // A DOS current folder is at most 63 characters: never cut, but checked all the same.
    if (folder.size() <= kMaxName) (void)client.probe(folder);
  }
}

}  // namespace nuvexa::cli
