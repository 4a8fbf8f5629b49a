// Attributes (4300h, 4301h). Read-only lives in the host file's owner-write bit, so the
// host sees it too; read-only, hidden, system and archive are also kept in the
// user.DOSATTRIB extended attribute ("0x21"), which other DOS environments on Linux share.
// A file without it reads as archive; where the file system keeps no user attributes only
// read-only survives.
#include <fcntl.h>
#include <sys/stat.h>

#include "vdos/virtual_dos.h"

namespace nuvexa {
namespace {

constexpr uint8_t kStored = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

}  // namespace

uint8_t VirtualDos::attributesOf(int dir, const std::string& name, const vdos::HostEntry& entry) {
  const int stored = vdos::readStoredAttributes(dir, name, entry);
  if (entry.isDirectory) {
    return static_cast<uint8_t>(kAttrDirectory | (stored >= 0 ? stored & kStored : 0));
  }
  uint8_t attributes =
      stored >= 0 ? static_cast<uint8_t>(stored & (kStored & ~kAttrReadOnly)) : kAttrArchive;
  if ((entry.mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  return attributes;
}

void VirtualDos::markArchive(int fd) {
  // Without a stored byte the file already reads as archive.
  const int stored = vdos::readStoredAttributes(fd);
  if (stored >= 0 && (stored & kAttrArchive) == 0) {
    vdos::writeStoredAttributes(fd, static_cast<uint8_t>(stored | kAttrArchive));
  }
}

uint16_t VirtualDos::getAttributes(const char* path, uint8_t& attributes) {
  attributes = 0;
  if (path == nullptr || path[0] == 0) return kDosFileNotFound;
  DosPath dosPath;
  if (const uint16_t error = parsePath(path, false, dosPath)) return error;
  OpenDir dir;
  if (const uint16_t error = openDirectory(dosPath.drive, dosPath.dirs, dir)) return error;
  if (dosPath.leaf.empty()) {  // the folder itself
    const int stored = dir.hostPath.empty() ? -1 : vdos::readStoredAttributes(dir.fd.get());
    attributes = static_cast<uint8_t>(kAttrDirectory | (stored >= 0 ? stored & kStored : 0));
    return kDosOk;
  }
  vdos::FcbName name;
  if (vdos::toFcb(dosPath.leaf, false, name) != vdos::NameStatus::ok) return kDosFileNotFound;
  if (vdos::isDeviceName(name)) return kDosAccessDenied;
  Leaf leaf;
  if (!findLeaf(dir, name, leaf)) return kDosFileNotFound;
  attributes = attributesOf(dir.fd.get(), leaf.hostName, leaf.entry);
  return kDosOk;
}

uint16_t VirtualDos::setAttributes(const char* path, uint8_t attributes) {
  if (path == nullptr || path[0] == 0) return kDosFileNotFound;
  DosPath dosPath;
  if (const uint16_t error = parsePath(path, false, dosPath)) return error;
  OpenDir dir;
  if (const uint16_t error = openDirectory(dosPath.drive, dosPath.dirs, dir)) return error;
  // The volume bit and the bits DOS does not define are never set by 4301h.
  if ((attributes & ~(kStored | kAttrDirectory)) != 0) return kDosAccessDenied;
  const uint8_t stored = attributes & kStored;
  if (dosPath.leaf.empty()) {  // the folder itself; the root has no entry to hold them
    if (dir.hostPath.empty()) return kDosAccessDenied;
    return vdos::writeStoredAttributes(dir.fd.get(), stored) ? kDosOk : kDosAccessDenied;
  }
  vdos::FcbName name;
  if (vdos::toFcb(dosPath.leaf, false, name) != vdos::NameStatus::ok) return kDosFileNotFound;
  if (vdos::isDeviceName(name)) return kDosAccessDenied;
  Leaf leaf;
  if (!findLeaf(dir, name, leaf)) return kDosFileNotFound;
  if (leaf.entry.isDirectory) {
    // A folder's read-only bit is only recorded: the host folder stays writable.
    return vdos::writeStoredAttributes(dir.fd.get(), leaf.hostName, leaf.entry, stored)
               ? kDosOk
               : kDosAccessDenied;
  }
  if ((attributes & kAttrDirectory) != 0) return kDosAccessDenied;  // a file stays a file
  const mode_t mode = leaf.entry.mode & 07777;
  const mode_t wanted = (attributes & kAttrReadOnly) != 0
                            ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                            : mode | S_IWUSR;
  if (wanted != mode && fchmodat(dir.fd.get(), leaf.hostName.c_str(), wanted, 0) != 0) {
    return kDosAccessDenied;
  }
  return vdos::writeStoredAttributes(dir.fd.get(), leaf.hostName, leaf.entry, stored)
             ? kDosOk
             : kDosAccessDenied;
}

}  // namespace nuvexa
