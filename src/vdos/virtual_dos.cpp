// Drives: the mapping of letters to folders, the current drive, current directories and
// disk space.
#include "vdos/virtual_dos.h"

#include <sys/statvfs.h>

#include <cassert>
#include <csignal>
#include <cstring>

#include "vdos/disk_space.h"

namespace nuvexa {

VirtualDos::VirtualDos(std::vector<DriveConfig> drives) {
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
  for (uint16_t i = 0; i < kStandardHandles; ++i) handles_[i].kind = HandleKind::device;
}

VirtualDos::~VirtualDos() {
  for (Handle& handle : handles_) closeHandle(handle);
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
  vdos::HostRoot root;
  if (!vdos::openRoot(drives_[index].folder, root)) return kDosDriveNotReady;
  std::string text;
  for (const vdos::FcbName& name : drives_[index].current) {
    if (!text.empty()) text += '\\';
    text += vdos::displayName(name);
  }
  text.resize(std::min(text.size(), kMaxDirectory));  // changeDirectory keeps it shorter
  std::memcpy(out, text.c_str(), text.size() + 1);
  return kDosOk;
}

DiskSpace VirtualDos::diskSpace(uint8_t drive) {
  constexpr DiskSpace invalid{kDiskSpaceInvalid, 0, 0, 0};
  const uint8_t index = drive == 0 ? currentDrive_ : static_cast<uint8_t>(drive - 1);
  if (!driveMapped(index)) return invalid;
  vdos::HostRoot root;
  if (!vdos::openRoot(drives_[index].folder, root)) return invalid;
  if (drives_[index].limit != 0) {
    const uint64_t limit = drives_[index].limit;
    const uint64_t used = usage(index);
    return vdos::fatGeometry(limit, used >= limit ? 0 : limit - used);
  }
  struct statvfs fs {};
  if (fstatvfs(root.fd.get(), &fs) != 0) return invalid;
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  // Saturating: the geometry caps what it reports anyway.
  const auto bytes = [unit](uint64_t blocks) {
    return unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
  };
  return vdos::fatGeometry(bytes(fs.f_blocks), bytes(fs.f_bavail));
}

}  // namespace nuvexa
