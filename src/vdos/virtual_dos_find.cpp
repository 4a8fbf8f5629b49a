// Find-first and find-next (4Eh, 4Fh) on the 43-byte find record.
//
// Bytes 0..20 of the record hold the whole search state, so that a program may save them,
// run other searches and put them back to continue:
//   0       drive (0 = A:)
//   1..11   the FCB pattern, '*' already expanded to '?'
//   12      the attribute mask
//   13..15  the number of the folder's table (folder_tables.h)
//   16      the low byte of the table's generation at find-first: entries that appeared
//           later are left out (after 256 more generations some of them may show)
//   17..19  the position of the next entry to examine: "." and ".." below a root, then
//           the table's slots
//   20      a check byte over 0..19, so a damaged state ends the search (12h)
// Slots keep their place while their entry exists, so a restored state walks on exactly
// where it was: an entry that existed throughout is neither repeated nor skipped, however
// many searches ran in between; entries deleted since are skipped. Find-next reads the
// table as it stands and never the folder itself.
#include <cstring>
#include <ctime>

#include "vdos/dos_file_size.h"
#include "vdos/virtual_dos.h"

namespace nuvexa {
namespace {

constexpr uint32_t kMaxPosition = 0xFFFFFF;

uint8_t checkByte(const uint8_t* record) {
  uint8_t check = 0x5A;
  for (int i = 0; i < 20; ++i) {
    check = static_cast<uint8_t>(((check << 1) | (check >> 7)) ^ record[i]);
  }
  return check;
}

void putWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void putBytes(uint8_t* at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getBytes(const uint8_t* at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= static_cast<uint32_t>(at[i]) << (8 * i);
  return value;
}

// Fills bytes 21..42: attribute, time, date, size and the NUL-terminated name.
void writeEntry(uint8_t* record, uint8_t attributes, vdos::PackedTime when, uint32_t size,
                const std::string& name) {
  record[kFindAttr] = attributes;
  putWord(record + kFindTime, when.time);
  putWord(record + kFindDate, when.date);
  putBytes(record + kFindSize, size, 4);
  // At most 12 characters: the NUL after them is already in place.
  std::memset(record + kFindName, 0, kFindRecordSize - kFindName);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 12), record + kFindName);
}

}  // namespace

void VirtualDos::encodeState(const SearchState& state) {
  uint8_t* record = record_.data();
  record[0] = state.drive;
  std::memcpy(record + 1, state.pattern.data(), state.pattern.size());
  record[12] = state.mask;
  putBytes(record + 13, state.table, 3);
  record[16] = state.generation;
  putBytes(record + 17, state.position, 3);
  record[20] = checkByte(record);
}

uint16_t VirtualDos::findFirst(const char* pattern, uint8_t attributeMask) {
  if (pattern == nullptr || pattern[0] == 0) return kDosFileNotFound;
  DosPath path;
  if (const uint16_t error = parsePath(pattern, path)) return error;
  // C:\SUB\. (or C:\SUB\X\..) names the folder SUB: it is found as SUB, the entry of its
  // parent. The root is no entry of anything: like C:\, it matches nothing.
  vdos::FcbName folder{};
  const bool namesFolder = path.dotLeaf && !path.dirs.empty();
  if (namesFolder) {
    folder = path.dirs.back();
    path.dirs.pop_back();
  }
  OpenDir dir;
  if (const uint16_t error = openDirectory(path.drive, path.dirs, dir)) return error;

  SearchState state;
  state.drive = path.drive;
  state.mask = attributeMask;
  // A pattern that cannot name anything (no name part, forbidden characters) is kept as
  // blanks, which no entry matches: the search then ends with 12h like any other miss.
  state.pattern.fill(' ');
  if (namesFolder) {
    state.pattern = folder;
  } else if (!path.leaf.empty() &&
             vdos::toFcb(path.leaf, true, state.pattern) != vdos::NameStatus::ok) {
    state.pattern.fill(' ');
  }

  if (!vdos::hasWildcards(state.pattern) && vdos::isDeviceName(state.pattern)) {
    // Devices are found in every folder, as DOS finds them; there is nothing after them.
    encodeState(state);
    vdos::FcbName base = state.pattern;
    std::fill(base.begin() + 8, base.end(), ' ');
    writeEntry(record_.data(), 0x40, vdos::packTime(time(nullptr)), 0, vdos::displayName(base));
    return kDosOk;
  }

  vdos::FolderTable* table = tableOf(dir);
  if (table == nullptr) return kDosPathNotFound;
  state.table = table->number;
  state.generation = static_cast<uint8_t>(table->generation);
  // Keep the folder open for the find-next calls that follow.
  ListingDir& slot = listingDirs_[nextListingDir_];
  nextListingDir_ = (nextListingDir_ + 1) % listingDirs_.size();
  for (ListingDir& other : listingDirs_) {
    if (other.table == table->number && &other != &slot) other = ListingDir{};
  }
  slot.table = table->number;
  slot.root = std::move(dir.root);
  slot.fd = std::move(dir.fd);
  return continueSearch(state);
}

uint16_t VirtualDos::findNext() {
  flushWrites();  // the sizes listed are those the handles wrote
  const uint8_t* record = record_.data();
  if (record[20] != checkByte(record) || record[0] >= kDriveCount) return kDosNoMoreFiles;
  SearchState state;
  state.drive = record[0];
  std::memcpy(state.pattern.data(), record + 1, state.pattern.size());
  state.mask = record[12];
  state.table = getBytes(record + 13, 3);
  state.generation = record[16];
  state.position = getBytes(record + 17, 3);
  if (state.table == 0) return kDosNoMoreFiles;
  return continueSearch(state);
}

VirtualDos::ListingDir* VirtualDos::listingDir(const vdos::FolderTable& table) {
  for (ListingDir& slot : listingDirs_) {
    if (slot.table == table.number && slot.fd.valid()) return &slot;
  }
  vdos::HostRoot root;
  vdos::UniqueFd fd;
  if (openHostPath(table.drive, table.hostPath, root, fd) != kDosOk) return nullptr;
  struct stat st {};
  // The folder must still be the one listed, not another one made under its name.
  if (fstat(fd.get(), &st) != 0 || st.st_dev != table.dev || st.st_ino != table.ino) {
    return nullptr;
  }
  ListingDir& slot = listingDirs_[nextListingDir_];
  nextListingDir_ = (nextListingDir_ + 1) % listingDirs_.size();
  slot.table = table.number;
  slot.root = std::move(root);
  slot.fd = std::move(fd);
  return &slot;
}

bool VirtualDos::dotEntry(const vdos::FolderTable& table, ListingDir& dir, uint32_t position,
                          const vdos::FcbName& pattern, FoundEntry& out) {
  out.name = position == 0 ? vdos::dotFcb() : vdos::dotDotFcb();
  if (!vdos::matchesPattern(pattern, out.name)) return false;
  struct stat st {};
  out.mtime =
      position == 1 ? table.parentMtime : (fstat(dir.fd.get(), &st) == 0 ? st.st_mtim.tv_sec : 0);
  return true;
}

bool VirtualDos::slotEntry(vdos::FolderSlot& slot, ListingDir& dir, uint32_t began,
                           const vdos::FcbName& pattern, FoundEntry& out) {
  // Free slots, and entries that appeared after this listing began, are passed over.
  if (!slot.used() || slot.addedIn > began) return false;
  if (!vdos::matchesPattern(pattern, slot.dosName)) return false;
  vdos::HostEntry host;
  // Entries deleted since the table was last brought up to date are skipped.
  if (!vdos::statEntry(dir.fd.get(), slot.hostName, dir.root, host)) return false;
  out.name = slot.dosName;
  out.attributes = listedAttributes(slot, dir.fd.get(), host);
  out.size = host.isDirectory ? 0 : vdos::dosFileSize(host.size);
  out.mtime = host.mtime;
  return true;
}

uint16_t VirtualDos::continueSearch(SearchState& state) {
  vdos::FolderTable* table = tables_.find(state.table);
  ListingDir* dir = table == nullptr || table->drive != state.drive ? nullptr : listingDir(*table);
  if (dir == nullptr) return kDosNoMoreFiles;
  const uint32_t began = table->generationEndingIn(state.generation);
  const uint32_t dots = table->hostPath.empty() ? 0 : 2;  // "." and ".." below the root
  const uint32_t total =
      static_cast<uint32_t>(std::min<uint64_t>(dots + table->slots.size(), kMaxPosition));
  constexpr uint8_t kSelective = kAttrHidden | kAttrSystem | kAttrDirectory;
  // A mask of just the volume bit asks for the volume label, which these drives lack.
  const bool labelOnly = state.mask == kAttrVolume;

  while (!labelOnly && state.position < total) {
    const uint32_t position = state.position++;
    FoundEntry found;
    const bool shown = position < dots ? dotEntry(*table, *dir, position, state.pattern, found)
                                       : slotEntry(table->slots[position - dots], *dir, began,
                                                   state.pattern, found);
    if (!shown || (found.attributes & kSelective & ~state.mask) != 0) continue;
    encodeState(state);
    writeEntry(record_.data(), found.attributes, vdos::packTime(found.mtime), found.size,
               vdos::displayName(found.name));
    return kDosOk;
  }
  state.position = total;
  encodeState(state);
  return kDosNoMoreFiles;
}

}  // namespace nuvexa
