#include "vdos/folder_tables.h"

#include <algorithm>

namespace nuvexa::vdos {
namespace {

// Folder times come from a clock that ticks every few milliseconds (every second or two on
// some file systems), so a folder changed within the same tick as it was read keeps its
// time. A table is trusted without reading the folder again only once it was read after
// the folder's times are older than the tick can be.
constexpr int64_t kFineSettleNanoseconds = 100'000'000;
constexpr int64_t kCoarseSettleNanoseconds = 2'100'000'000;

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

const FolderClock& systemClock() {
  static const FolderClock clock;
  return clock;
}

}  // namespace

timespec FolderClock::now() const {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

int FolderClock::statFolder(int dir, struct stat& st) const {
  return fstat(dir, &st);
}

FolderTables::FolderTables(const FolderClock* clock)
    : clock_(clock != nullptr ? clock : &systemClock()) {}

FolderTable* FolderTables::current(uint8_t drive, const std::vector<std::string>& hostPath, int dir,
                                   const HostRoot& root, time_t parentMtime) {
  struct stat st {};
  if (clock_->statFolder(dir, st) != 0) return nullptr;
  FolderTable* table = nullptr;
  if (auto found = byFolder_.find({drive, st.st_dev, st.st_ino}); found != byFolder_.end()) {
    table = find(found->second);
  }
  if (table == nullptr || !surelyCurrent(*table, st)) {
    std::vector<std::string> names;
    if (!readEntryNames(dir, root, names)) return nullptr;
    if (table == nullptr) table = &create(drive, st);
    refreshTable(*table, std::move(names));
    table->mtime = st.st_mtim;
    table->ctime = st.st_ctim;
    table->checkedAt = clock_->now();
  }
  if (table->hostPath != hostPath) table->hostPath = hostPath;
  table->parentMtime = parentMtime;
  return table;
}

bool FolderTables::surelyCurrent(const FolderTable& table, const struct stat& st) const {
  if (!sameTime(table.mtime, st.st_mtim) || !sameTime(table.ctime, st.st_ctim)) return false;
  const int64_t changed = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
  return nanoseconds(table.checkedAt) - changed > settleTime(st);
}

FolderTable* FolderTables::find(uint32_t number) {
  const auto found = byNumber_.find(number);
  return found == byNumber_.end() ? nullptr : found->second.get();
}

FolderTable& FolderTables::create(uint8_t drive, const struct stat& st) {
  auto table = std::make_unique<FolderTable>();
  table->number = freeNumber();
  table->drive = drive;
  table->dev = st.st_dev;
  table->ino = st.st_ino;
  FolderTable& added = *table;
  byFolder_[{drive, st.st_dev, st.st_ino}] = added.number;
  byNumber_[added.number] = std::move(table);
  return added;
}

uint32_t FolderTables::freeNumber() {
  // Numbers go round only after 16.7 million tables; one still in use is never shared.
  do {
    lastNumber_ = lastNumber_ >= kMaxNumber ? 1 : lastNumber_ + 1;
  } while (byNumber_.count(lastNumber_) != 0);
  return lastNumber_;
}

void FolderTables::sweep(const std::function<bool(const FolderTable&)>& gone) {
  for (auto it = byNumber_.begin(); it != byNumber_.end();) {
    const FolderTable& table = *it->second;
    if (gone(table)) {
      byFolder_.erase({table.drive, table.dev, table.ino});
      it = byNumber_.erase(it);
    } else {
      ++it;
    }
  }
  sweepAt_ = std::max<size_t>(64, 2 * byNumber_.size());
}

}  // namespace nuvexa::vdos
