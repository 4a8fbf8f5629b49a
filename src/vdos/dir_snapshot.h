// Snapshots of host folders: the DOS names of a folder's entries (aliases included), in
// listing order, with a look-up by DOS name. A snapshot is taken once per version of a
// folder and then serves every path look-up and every listing of it. Each snapshot has a
// number that is never given to another one, so a saved search state that names it always
// continues the listing it came from, however many other searches ran in between.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vdos/dos_names.h"
#include "vdos/host_fs.h"

namespace nuvexa::vdos {

struct Snapshot {
  uint32_t id = 0;
  uint8_t drive = 0;
  std::vector<std::string> hostPath;  // host names from the drive's root; empty at the root
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  timespec takenAt{};
  time_t parentMtime = 0;  // the time a listing shows for ".."
  // The entries; released for snapshots not used for a while and read again on demand.
  bool loaded = false;
  std::vector<NamedEntry> entries;
  std::unordered_map<std::string, uint32_t> byName;  // FCB name -> index in entries
  std::list<uint32_t>::iterator lru;

  // Index of the entry with this DOS name, or -1.
  int64_t lookup(const FcbName& name) const;
};

class SnapshotStore {
 public:
  // How many snapshots keep their entries in memory.
  static constexpr size_t kMaxLoaded = 256;

  // The snapshot of the folder open as dir, taken now unless the kept one is surely
  // current. nullptr when the folder cannot be read.
  Snapshot* current(uint8_t drive, const std::vector<std::string>& hostPath, int dir,
                    const HostRoot& root, time_t parentMtime);
  // The snapshot with this number, or nullptr.
  Snapshot* find(uint32_t id);
  // Reads the entries of a released snapshot again from its folder, open as dir; false
  // when dir is no longer that folder.
  bool reload(Snapshot& snapshot, int dir, const HostRoot& root);

 private:
  void load(Snapshot& snapshot, std::vector<NamedEntry> entries);
  void touch(Snapshot& snapshot);

  std::unordered_map<uint32_t, std::unique_ptr<Snapshot>> byId_;
  std::map<std::string, uint32_t> latest_;  // drive + host path -> newest snapshot
  std::list<uint32_t> lru_;                 // loaded snapshots, most recently used first
  uint32_t nextId_ = 1;
};

}  // namespace nuvexa::vdos
