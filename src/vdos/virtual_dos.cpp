// Drives: the mapping of letters to folders, the current drive, current directories and
// disk space.
#include "vdos/virtual_dos.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cassert>
#include <csignal>
#include <cstring>

#include "vdos/disk_space.h"

namespace nuvexa {

VirtualDos::VirtualDos(std::vector<DriveConfig> drives, vdos::FileIo& io,
                       const vdos::FolderClock* folderClock)
    : io_(io), tables_(folderClock) {
  bool first = true;
  for (DriveConfig& config : drives) {
    const int index = config.letter - 'A';
    assert(index >= 0 && index < kDriveCount && !drives_[index].mapped);
    if (index < 0 || index >= kDriveCount) continue;
    Drive& drive = drives_[index];
    drive.mapped = true;
    drive.folder = std::move(config.folder);
    drive.limit = config.limitBytes;
    if (first || index == 2) currentDrive_ = static_cast<uint8_t>(index);
    first = false;
  }
  for (uint16_t i = 0; i < kStandardHandles; ++i) {
    handles_[i] = std::make_shared<Handle>();
    handles_[i]->kind = HandleKind::device;
  }
}

VirtualDos::~VirtualDos() {
  // Nobody is left to be told of a date that could not be applied.
  for (uint16_t i = 0; i < kHandleCount; ++i) {
    if (handles_[i]) (void)closeFile(i);
  }
}

uint8_t* VirtualDos::searchRecord() {
  return record_.data();
}

uint8_t VirtualDos::currentDrive() {
  return currentDrive_;
}

uint8_t VirtualDos::selectDrive(uint8_t drive) {
  if (driveMapped(drive)) currentDrive_ = drive;
  return kDriveCount;
}

uint16_t VirtualDos::currentDirectory(uint8_t drive, char* out) {
  const uint8_t index = drive == 0 ? currentDrive_ : static_cast<uint8_t>(drive - 1);
  if (!driveMapped(index)) return kDosInvalidDrive;
  // Answered from memory, as a DOS kernel answers it from its table of current directories:
  // no disk is asked, so the command that reports where the host stands costs no I/O.
  std::string text;
  for (const vdos::FcbName& name : drives_[index].current) {
    if (!text.empty()) text += '\\';
    text += vdos::displayName(name);
  }
  text.resize(std::min(text.size(), kMaxDirectory));  // changeDirectory keeps it shorter
  std::memcpy(out, text.c_str(), text.size() + 1);
  return kDosOk;
}

void VirtualDos::measureUsage(uint8_t drive) {
  flushWrites();  // the bytes held back take room too
  Drive& entry = drives_[drive];
  vdos::HostRoot root;
  // A folder that cannot be opened keeps the last figure; every operation on it fails.
  if (!vdos::openRoot(entry.folder, root)) return;
  entry.used = vdos::folderUsage(root.fd.get());
  entry.usageKnown = true;
  entry.measuredAt = std::chrono::steady_clock::now();
}

uint64_t VirtualDos::usage(uint8_t drive) {
  const Drive& entry = drives_[drive];
  if (!entry.usageKnown || std::chrono::steady_clock::now() - entry.measuredAt > kUsageValidity) {
    measureUsage(drive);
  }
  return entry.used;
}

uint64_t VirtualDos::room(uint8_t drive) {
  const uint64_t limit = drives_[drive].limit;
  if (limit == 0) return UINT64_MAX;
  const uint64_t used = usage(drive);
  return used >= limit ? 0 : limit - used;
}

void VirtualDos::noteSizeChange(uint8_t drive, uint64_t before, uint64_t after) {
  Drive& entry = drives_[drive];
  if (entry.limit == 0 || !entry.usageKnown) return;  // the next measure sees the change
  if (after >= before) {
    entry.used += after - before;
  } else {
    entry.used -= std::min(entry.used, before - after);
  }
}

// 36h: the host file system's own figures, a drive limit as the drive's size (its free
// space never more than the host still has), in the shape a FAT16 volume gives them:
// total and free each clamped to what the registers hold (vdos::fatGeometry).
DiskSpace VirtualDos::diskSpace(uint8_t drive) {
  constexpr DiskSpace invalid{kDiskSpaceInvalid, 0, 0, 0};
  const uint8_t index = drive == 0 ? currentDrive_ : static_cast<uint8_t>(drive - 1);
  if (!driveMapped(index)) return invalid;
  flushWrites();  // free space as the host counts it, the bytes held back written
  vdos::HostRoot root;
  if (!vdos::openRoot(drives_[index].folder, root)) return invalid;
  struct statvfs fs {};
  if (io_.fstatvfs(root.fd.get(), &fs) != 0) return invalid;
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  // Saturating: the geometry caps what it reports anyway.
  const auto bytes = [unit](uint64_t blocks) {
    return unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
  };
  const uint64_t hostFree = bytes(fs.f_bavail);
  if (drives_[index].limit != 0) {
    return vdos::fatGeometry(drives_[index].limit, std::min(room(index), hostFree));
  }
  return vdos::fatGeometry(bytes(fs.f_blocks), hostFree);
}

}  // namespace nuvexa
