/*
 * Keeps snapshots of host folders, each holding the folder's entries with their DOS names and an
 * index from DOS name to position. current finds the latest snapshot for a drive and host path
 * through latest_. It reuses that snapshot when the folder's device, inode and times match and
 * have settled. Otherwise it reads the folder again, and keeps the old snapshot if the names came
 * out the same. Every snapshot stays reachable by id in byId_, but only the kMaxLoaded most
 * recently used keep their entries; reload refills an evicted one from the same device and inode.
 */
#include "vdos/dir_snapshot.h"

#include <algorithm>
#include <ctime>

namespace nuvexa::vdos {
namespace {

// Folder times come from a clock that ticks every few milliseconds (every second or two on
// some file systems), so a folder changed within the same tick as a snapshot keeps its
// time. A snapshot is trusted without reading the folder again only once its folder's
// times are older than the tick can be.
constexpr int64_t kFineSettleNanoseconds = 100'000'000;
constexpr int64_t kCoarseSettleNanoseconds = 2'100'000'000;

// Example: mtime and ctime both at exactly 10.000000000 s give the 2.1 s wait; a nonzero fraction
// in either gives 0.1 s.
int64_t settleTime(const struct stat& st) {
  // Whole-second times suggest a file system that keeps no fractions.
  const bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  return coarse ? kCoarseSettleNanoseconds : kFineSettleNanoseconds;
}

int64_t nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Names are compared in order, so the same entries read back in another order count as a change.
bool sameEntries(const std::vector<NamedEntry>& a, const std::vector<NamedEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].hostName != b[i].hostName || a[i].dosName != b[i].dosName) return false;
  }
  return true;
}

// The drive goes in as the key's first byte, then each part after a slash: drive 3 with parts A
// and B gives byte 3 followed by "/A/B".
std::string keyOf(uint8_t drive, const std::vector<std::string>& hostPath) {
  std::string key(1, static_cast<char>(drive));
  for (const std::string& part : hostPath) key += "/" + part;
  return key;
}

void stamp(Snapshot& snapshot, const struct stat& st) {
  snapshot.dev = st.st_dev;
  snapshot.ino = st.st_ino;
  snapshot.mtime = st.st_mtim;
  snapshot.ctime = st.st_ctim;
  clock_gettime(CLOCK_REALTIME, &snapshot.takenAt);
}

bool readEntries(int dir, const HostRoot& root, std::vector<NamedEntry>& entries) {
  std::vector<std::string> names;
  if (!readEntryNames(dir, root, names)) return false;
  entries = assignDosNames(std::move(names));
  return true;
}

}  // namespace

int64_t Snapshot::lookup(const FcbName& name) const {
  const auto found = byName.find(std::string(name.data(), name.size()));
  return found == byName.end() ? int64_t{-1} : int64_t{found->second};
}

Snapshot* SnapshotStore::current(uint8_t drive, const std::vector<std::string>& hostPath, int dir,
                                 const HostRoot& root, time_t parentMtime) {
  struct stat st {};
  if (fstat(dir, &st) != 0) return nullptr;
  const std::string key = keyOf(drive, hostPath);
  Snapshot* kept = nullptr;
  if (auto found = latest_.find(key); found != latest_.end()) kept = find(found->second);

  if (kept != nullptr && kept->loaded && kept->dev == st.st_dev && kept->ino == st.st_ino &&
      sameTime(kept->mtime, st.st_mtim) && sameTime(kept->ctime, st.st_ctim)) {
    const int64_t changed = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
    // Example: a folder changed at 10.00 s and snapshotted at 10.05 s is 50 ms apart, under the
    // 0.1 s fine wait, so it is read again even though its times match.
    if (nanoseconds(kept->takenAt) - changed > settleTime(st)) {
      touch(*kept);
      return kept;
    }
  }

  std::vector<NamedEntry> entries;
  if (!readEntries(dir, root, entries)) return nullptr;
  // Unchanged content keeps its number, so repeated searches of a folder share one
  // snapshot instead of piling up copies.
  if (kept != nullptr && kept->loaded && kept->dev == st.st_dev && kept->ino == st.st_ino &&
      sameEntries(kept->entries, entries)) {
    stamp(*kept, st);
    kept->parentMtime = parentMtime;
    touch(*kept);
    return kept;
  }

  auto snapshot = std::make_unique<Snapshot>();
  snapshot->id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;  // 0 never names a snapshot
  snapshot->drive = drive;
  snapshot->hostPath = hostPath;
  snapshot->parentMtime = parentMtime;
  stamp(*snapshot, st);
  Snapshot& added = *snapshot;
  // The unique_ptr keeps the snapshot at the same address after the move. A snapshot that latest_
  // no longer points to stays in byId_ under its own id.
  byId_[added.id] = std::move(snapshot);
  latest_[key] = added.id;
  load(added, std::move(entries));
  return &added;
}

Snapshot* SnapshotStore::find(uint32_t id) {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : found->second.get();
}

bool SnapshotStore::reload(Snapshot& snapshot, int dir, const HostRoot& root) {
  if (snapshot.loaded) {
    touch(snapshot);
    return true;
  }
  struct stat st {};
  // An evicted snapshot is refilled only from the same device and inode. Its times are not
  // compared, so it takes whatever entries the folder holds now.
  if (fstat(dir, &st) != 0 || st.st_dev != snapshot.dev || st.st_ino != snapshot.ino) {
    return false;
  }
  std::vector<NamedEntry> entries;
  if (!readEntries(dir, root, entries)) return false;
  load(snapshot, std::move(entries));
  return true;
}

void SnapshotStore::load(Snapshot& snapshot, std::vector<NamedEntry> entries) {
  snapshot.entries = std::move(entries);
  snapshot.byName.clear();
  snapshot.byName.reserve(snapshot.entries.size());
  for (uint32_t i = 0; i < snapshot.entries.size(); ++i) {
    const FcbName& name = snapshot.entries[i].dosName;
    snapshot.byName.emplace(std::string(name.data(), name.size()), i);
  }
  snapshot.loaded = true;
  // snapshot.lru keeps its node, so touch can move it to the front without a search.
  lru_.push_front(snapshot.id);
  snapshot.lru = lru_.begin();
  // An evicted snapshot loses its entries and index but keeps its id and stamp in byId_, so reload
  // can fill it again; an id missing from byId_ is only dropped from the list.
  while (lru_.size() > kMaxLoaded) {
    Snapshot* oldest = find(lru_.back());
    lru_.pop_back();
    if (oldest == nullptr) continue;
    oldest->loaded = false;
    oldest->entries = {};
    oldest->byName = {};
  }
}

void SnapshotStore::touch(Snapshot& snapshot) {
  lru_.splice(lru_.begin(), lru_, snapshot.lru);
}

}  // namespace nuvexa::vdos
