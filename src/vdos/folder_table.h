// The table of one host folder, kept for the whole run and brought up to date in place,
// like a FAT directory:
// - an entry keeps its slot for as long as it exists; one that goes away leaves a free
//   slot, and new entries fill free slots from the lowest before being appended, so a
//   saved position never shifts under entries that stay;
// - an entry keeps its DOS name (alias included) for as long as it exists; new names take
//   alias numbers not in use (folder_names.h);
// - a folder seen for the first time is named by the deterministic rule and filled in
//   sorted order, so a fresh folder lists sorted and gets the same aliases on every run;
// - every slot notes the table's generation when its entry appeared, and a generation
//   step is taken whenever entries are added, so a listing can leave out entries that
//   appeared after it began.
// A table has at most as many slots as its folder ever held at once: free slots at the
// end are dropped.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "vdos/dos_names.h"
#include "vdos/folder_names.h"
#include "vdos/host_fs.h"

namespace nuvexa::vdos {

struct FolderSlot {
  std::string hostName;  // empty for a free slot
  FcbName dosName{};
  uint32_t aliasNumber = 0;
  uint32_t addedIn = 0;  // the table's generation when the entry appeared
  // The stored attribute byte as last read (-1: none), valid while the entry's inode and
  // change time stay as they were then: a listing asks the file system for it only when
  // something may have changed it.
  int16_t storedAttributes = kAttributesUnread;
  ino_t attributesIno = 0;
  timespec attributesCtime{};

  static constexpr int16_t kAttributesUnread = -2;
  bool used() const { return !hostName.empty(); }
};

// The stored attribute byte of a listed entry (-1: none), read through `read` only when the
// slot's copy may be out of date: a changed inode or change time, a link (its target may
// change without it), or a change time so recent that a change made right now might not
// have moved it yet.
template <typename Read>
int storedAttributesOf(FolderSlot& slot, const HostEntry& entry, time_t now, Read read) {
  constexpr time_t kSettled = 2;
  const bool settled = !entry.isLink && entry.ctime.tv_sec + kSettled < now;
  const bool same = slot.storedAttributes != FolderSlot::kAttributesUnread &&
                    slot.attributesIno == entry.ino &&
                    slot.attributesCtime.tv_sec == entry.ctime.tv_sec &&
                    slot.attributesCtime.tv_nsec == entry.ctime.tv_nsec;
  if (settled && same) return slot.storedAttributes;
  const int stored = read();
  slot.storedAttributes = settled ? static_cast<int16_t>(stored) : FolderSlot::kAttributesUnread;
  slot.attributesIno = entry.ino;
  slot.attributesCtime = entry.ctime;
  return stored;
}

struct FolderTable {
  uint32_t number = 0;
  uint8_t drive = 0;
  std::vector<std::string> hostPath;  // host names from the drive's root, as last reached
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  timespec checkedAt{};    // when the folder was last read
  time_t parentMtime = 0;  // the time a listing shows for ".."
  uint32_t generation = 0;
  std::vector<FolderSlot> slots;
  std::unordered_map<FcbName, uint32_t, FcbHash> byDos;  // DOS name -> slot
  std::unordered_map<std::string, uint32_t> byHost;      // host name -> slot
  AliasNumbers aliases;

  // The slot of the entry with this DOS name, or -1.
  int64_t lookup(const FcbName& name) const;
  // The latest generation whose low byte is low: a listing keeps only that byte.
  uint32_t generationEndingIn(uint8_t low) const;
};

// Brings a table up to date with the names its folder holds now (see the rules above).
void refreshTable(FolderTable& table, std::vector<std::string> hostNames);

}  // namespace nuvexa::vdos
