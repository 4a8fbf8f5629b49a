// Attributes (4300h, 4301h). Read-only lives in the host file's owner-write bit, so the
// host sees it too; read-only, hidden, system and archive are also kept in the
// user.DOSATTRIB extended attribute ("0x21"), which other DOS environments on Linux share.
// A file without it reads as archive; where the file system keeps no user attributes only
// read-only survives.
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "vdos/virtual_dos.h"

namespace nuvexa {
namespace {

constexpr uint8_t kStored = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// Read-only lives in the write bits: all of them go, the owner's comes back.
bool setReadOnly(int entry, bool readOnly) {
  struct stat st {};
  if (fstat(entry, &st) != 0) return false;
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted =
      readOnly ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
  return wanted == mode || vdos::setEntryMode(entry, wanted);
}

}  // namespace

uint8_t VirtualDos::attributesOf(int dir, const std::string& name, const vdos::HostEntry& entry) {
  return attributesFrom(vdos::readStoredAttributes(dir, name, entry), entry);
}

uint8_t VirtualDos::listedAttributes(vdos::FolderSlot& slot, int dir,
                                     const vdos::HostEntry& entry) {
  const int stored = vdos::storedAttributesOf(slot, entry, ::time(nullptr), [&] {
    return vdos::readStoredAttributes(dir, slot.hostName, entry);
  });
  return attributesFrom(stored, entry);
}

uint8_t VirtualDos::attributesFrom(int stored, const vdos::HostEntry& entry) {
  if (entry.isDirectory) {
    return static_cast<uint8_t>(kAttrDirectory | (stored >= 0 ? stored & kStored : 0));
  }
  uint8_t attributes =
      stored >= 0 ? static_cast<uint8_t>(stored & (kStored & ~kAttrReadOnly)) : kAttrArchive;
  if ((entry.mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  return attributes;
}

bool VirtualDos::readOnly(const Resolved& target) {
  const Leaf& leaf = target.leaf;
  return (attributesOf(target.dir.fd.get(), leaf.hostName, leaf.entry) & kAttrReadOnly) != 0;
}

bool VirtualDos::markArchive(int fd) {
  // Without a stored byte the file already reads as archive.
  const int stored = vdos::readStoredAttributes(fd);
  if (stored < 0 || (stored & kAttrArchive) != 0) return true;
  return vdos::writeStoredAttributes(fd, static_cast<uint8_t>(stored | kAttrArchive));
}

uint16_t VirtualDos::getAttributes(const char* path, uint8_t& attributes) {
  attributes = 0;
  Resolved target;
  if (const uint16_t error = resolve(path, kDosFileNotFound, target)) return error;
  if (target.folder) {  // the folder itself
    const int stored =
        target.dir.hostPath.empty() ? -1 : vdos::readStoredAttributes(target.dir.fd.get());
    attributes = static_cast<uint8_t>(kAttrDirectory | (stored >= 0 ? stored & kStored : 0));
    return kDosOk;
  }
  if (target.device) return kDosAccessDenied;
  if (!target.leaf.exists) return kDosFileNotFound;
  attributes = attributesOf(target.dir.fd.get(), target.leaf.hostName, target.leaf.entry);
  return kDosOk;
}

uint16_t VirtualDos::setAttributes(const char* path, uint8_t attributes) {
  Resolved target;
  if (const uint16_t error = reachFolder(path, target)) return error;
  // The volume bit and the bits DOS does not define are never set by 4301h.
  if ((attributes & ~(kStored | kAttrDirectory)) != 0) return kDosAccessDenied;
  if (const uint16_t error = resolveLeaf(kDosFileNotFound, target)) return error;
  const uint8_t stored = attributes & kStored;
  if (target.folder) {  // the folder itself; the root has no entry to hold them
    if (target.dir.hostPath.empty()) return kDosAccessDenied;
    return vdos::writeStoredAttributes(target.dir.fd.get(), stored) ? kDosOk : kDosAccessDenied;
  }
  if (target.device) return kDosAccessDenied;
  if (!target.leaf.exists) return kDosFileNotFound;
  const bool folder = target.leaf.entry.isDirectory;
  if (!folder && (attributes & kAttrDirectory) != 0) return kDosAccessDenied;  // stays a file
  // Changed through a descriptor of the very entry looked up, never by name: a name
  // swapped meanwhile for a link to elsewhere changes nothing there.
  const vdos::UniqueFd entry = openLeaf(target);
  if (!entry.valid()) return kDosFileNotFound;
  // A folder's read-only bit is only recorded: the host folder stays writable.
  if (!folder && !setReadOnly(entry.get(), (attributes & kAttrReadOnly) != 0)) {
    return kDosAccessDenied;
  }
  return vdos::writeStoredAttributes(entry.get(), stored) ? kDosOk : kDosAccessDenied;
}

}  // namespace nuvexa
