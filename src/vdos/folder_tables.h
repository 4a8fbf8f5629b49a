// The folder tables of all drives: one per host folder (per drive, keyed by the folder's
// device and inode), found again by that key or by the table's number, which search states
// carry. A table is read again from its folder only when the folder may have changed.
// Memory follows what the drives hold, not how often they are listed: tables of folders
// that can no longer be reached are dropped by a sweep that runs whenever the number of
// tables has doubled. A table's number (24 bits) is not given to another table until the
// numbers have gone round, that is after 16.7 million tables; a search state naming a
// dropped table ends its listing (its folder and so its entries are gone, or it was moved
// away from the path it was listed by).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vdos/folder_table.h"
#include "vdos/host_fs.h"

namespace nuvexa::vdos {

// Where a folder's times and the present time come from; tests put in their own.
class FolderClock {
 public:
  virtual ~FolderClock() = default;
  virtual timespec now() const;
  virtual int statFolder(int dir, struct stat& st) const;
};

class FolderTables {
 public:
  static constexpr uint32_t kMaxNumber = 0xFFFFFF;

  explicit FolderTables(const FolderClock* clock = nullptr);
  FolderTables(const FolderTables&) = delete;
  FolderTables& operator=(const FolderTables&) = delete;

  // The table of the folder open as dir, read again unless it is surely current. nullptr
  // when the folder cannot be read.
  FolderTable* current(uint8_t drive, const std::vector<std::string>& hostPath, int dir,
                       const HostRoot& root, time_t parentMtime);
  // The table with this number, or nullptr.
  FolderTable* find(uint32_t number);
  size_t size() const { return byNumber_.size(); }

  // True once the number of tables has doubled since the last sweep.
  bool sweepDue() const { return byNumber_.size() >= sweepAt_; }
  // Drops every table whose folder gone reports as no longer reachable.
  void sweep(const std::function<bool(const FolderTable&)>& gone);

 private:
  using FolderKey = std::tuple<uint8_t, dev_t, ino_t>;

  FolderTable& create(uint8_t drive, const struct stat& st);
  uint32_t freeNumber();
  bool surelyCurrent(const FolderTable& table, const struct stat& st) const;

  const FolderClock* clock_;
  std::unordered_map<uint32_t, std::unique_ptr<FolderTable>> byNumber_;
  std::map<FolderKey, uint32_t> byFolder_;
  uint32_t lastNumber_ = 0;
  size_t sweepAt_ = 64;
};

}  // namespace nuvexa::vdos
