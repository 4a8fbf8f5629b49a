// Find-first and find-next (4Eh, 4Fh) on the 43-byte find record.
//
// Bytes 0..20 of the record hold the whole search state, so that a program may save them,
// run other searches and put them back to continue:
//   0       drive (0 = A:)
//   1..11   the FCB pattern, '*' already expanded to '?'
//   12      the attribute mask
//   13..16  the number of the folder snapshot being listed (never reused for another)
//   17..19  the position of the next entry to examine in that snapshot
//   20      a check byte over 0..19, so a damaged state ends the search (12h)
#include <cstring>
#include <ctime>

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

// Fills bytes 21..42: attribute, time, date, size and the NUL-terminated name.
void writeEntry(uint8_t* record, uint8_t attributes, vdos::PackedTime when, uint32_t size,
                const std::string& name) {
  record[kFindAttr] = attributes;
  putWord(record + kFindTime, when.time);
  putWord(record + kFindDate, when.date);
  for (int i = 0; i < 4; ++i) record[kFindSize + i] = static_cast<uint8_t>(size >> (8 * i));
  std::memset(record + kFindName, 0, kFindRecordSize - kFindName);
  std::memcpy(record + kFindName, name.data(), std::min<size_t>(name.size(), 12));
}

}  // namespace

namespace {

void encodeState(uint8_t* record, uint8_t drive, const vdos::FcbName& pattern, uint8_t mask,
                 uint32_t snapshot, uint32_t position) {
  record[0] = drive;
  std::memcpy(record + 1, pattern.data(), pattern.size());
  record[12] = mask;
  for (int i = 0; i < 4; ++i) record[13 + i] = static_cast<uint8_t>(snapshot >> (8 * i));
  for (int i = 0; i < 3; ++i) record[17 + i] = static_cast<uint8_t>(position >> (8 * i));
  record[20] = checkByte(record);
}

}  // namespace

uint16_t VirtualDos::findFirst(const char* pattern, uint8_t attributeMask) {
  if (pattern == nullptr || pattern[0] == 0) return kDosFileNotFound;
  DosPath path;
  if (const uint16_t error = parsePath(pattern, true, path)) return error;
  OpenDir dir;
  if (const uint16_t error = openDirectory(path.drive, path.dirs, dir)) return error;

  SearchState state;
  state.drive = path.drive;
  state.mask = attributeMask;
  // A pattern that cannot name anything (no name part, forbidden characters) is kept as
  // blanks, which no entry matches: the search then ends with 12h like any other miss.
  state.pattern.fill(' ');
  if (path.leaf == ".") {
    state.pattern = vdos::dotFcb();
  } else if (path.leaf == "..") {
    state.pattern = vdos::dotDotFcb();
  } else if (!path.leaf.empty() &&
             vdos::toFcb(path.leaf, true, state.pattern) != vdos::NameStatus::ok) {
    state.pattern.fill(' ');
  }

  if (!vdos::hasWildcards(state.pattern) && vdos::isDeviceName(state.pattern)) {
    // Devices are found in every folder, as DOS finds them; there is nothing after them.
    encodeState(record_.data(), state.drive, state.pattern, state.mask, 0, 0);
    vdos::FcbName base = state.pattern;
    std::fill(base.begin() + 8, base.end(), ' ');
    writeEntry(record_.data(), 0x40, vdos::packTime(time(nullptr)), 0, vdos::displayName(base));
    return kDosOk;
  }

  vdos::Snapshot* snapshot = snapshotOf(dir);
  if (snapshot == nullptr) return kDosPathNotFound;
  state.snapshot = snapshot->id;
  // Keep the folder open for the find-next calls that follow.
  ListingDir& slot = listingDirs_[nextListingDir_];
  nextListingDir_ = (nextListingDir_ + 1) % listingDirs_.size();
  for (ListingDir& other : listingDirs_) {
    if (other.snapshot == snapshot->id && &other != &slot) other = ListingDir{};
  }
  slot.snapshot = snapshot->id;
  slot.root = std::move(dir.root);
  slot.fd = std::move(dir.fd);
  return continueSearch(state);
}

uint16_t VirtualDos::findNext() {
  const uint8_t* record = record_.data();
  if (record[20] != checkByte(record) || record[0] >= kDriveCount) return kDosNoMoreFiles;
  SearchState state;
  state.drive = record[0];
  std::memcpy(state.pattern.data(), record + 1, state.pattern.size());
  state.mask = record[12];
  for (int i = 0; i < 4; ++i) state.snapshot |= static_cast<uint32_t>(record[13 + i]) << (8 * i);
  for (int i = 0; i < 3; ++i) state.position |= static_cast<uint32_t>(record[17 + i]) << (8 * i);
  if (state.snapshot == 0) return kDosNoMoreFiles;
  return continueSearch(state);
}

VirtualDos::ListingDir* VirtualDos::listingDir(const vdos::Snapshot& snapshot) {
  for (ListingDir& slot : listingDirs_) {
    if (slot.snapshot == snapshot.id && slot.fd.valid()) return &slot;
  }
  vdos::HostRoot root;
  vdos::UniqueFd fd;
  if (openHostPath(snapshot.drive, snapshot.hostPath, root, fd) != kDosOk) return nullptr;
  struct stat st {};
  // The folder must still be the one listed, not another one made under its name.
  if (fstat(fd.get(), &st) != 0 || st.st_dev != snapshot.dev || st.st_ino != snapshot.ino) {
    return nullptr;
  }
  ListingDir& slot = listingDirs_[nextListingDir_];
  nextListingDir_ = (nextListingDir_ + 1) % listingDirs_.size();
  slot.snapshot = snapshot.id;
  slot.root = std::move(root);
  slot.fd = std::move(fd);
  return &slot;
}

uint16_t VirtualDos::continueSearch(SearchState& state) {
  vdos::Snapshot* snapshot = snapshots_.find(state.snapshot);
  ListingDir* dir =
      snapshot == nullptr || snapshot->drive != state.drive ? nullptr : listingDir(*snapshot);
  if (dir == nullptr || !snapshots_.reload(*snapshot, dir->fd.get(), dir->root)) {
    return kDosNoMoreFiles;
  }
  const uint32_t dots = snapshot->hostPath.empty() ? 0 : 2;  // "." and ".." below the root
  const uint64_t total = std::min<uint64_t>(dots + snapshot->entries.size(), kMaxPosition);
  constexpr uint8_t kSelective = kAttrHidden | kAttrSystem | kAttrDirectory;
  // A mask of just the volume bit asks for the volume label, which these drives lack.
  const bool labelOnly = state.mask == kAttrVolume;

  while (!labelOnly && state.position < total) {
    const uint32_t position = state.position++;
    vdos::FcbName name;
    uint8_t attributes = kAttrDirectory;
    uint32_t size = 0;
    time_t mtime = 0;
    if (position < dots) {
      name = position == 0 ? vdos::dotFcb() : vdos::dotDotFcb();
      if (!vdos::matchesPattern(state.pattern, name)) continue;
      struct stat st {};
      mtime = position == 1 ? snapshot->parentMtime
                            : (fstat(dir->fd.get(), &st) == 0 ? st.st_mtim.tv_sec : 0);
    } else {
      const vdos::NamedEntry& entry = snapshot->entries[position - dots];
      name = entry.dosName;
      if (!vdos::matchesPattern(state.pattern, name)) continue;
      vdos::HostEntry host;
      // Entries deleted since the listing began are skipped.
      if (!vdos::statEntry(dir->fd.get(), entry.hostName, dir->root, host)) continue;
      attributes = attributesOf(dir->fd.get(), entry.hostName, host);
      size = host.isDirectory ? 0 : static_cast<uint32_t>(host.size);  // low 32 bits
      mtime = host.mtime;
    }
    if ((attributes & kSelective & ~state.mask) != 0) continue;
    encodeState(record_.data(), state.drive, state.pattern, state.mask, state.snapshot,
                state.position);
    writeEntry(record_.data(), attributes, vdos::packTime(mtime), size, vdos::displayName(name));
    return kDosOk;
  }
  encodeState(record_.data(), state.drive, state.pattern, state.mask, state.snapshot,
              static_cast<uint32_t>(total));
  return kDosNoMoreFiles;
}

}  // namespace nuvexa
