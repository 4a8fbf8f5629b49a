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

constexpr uint8_t STORED = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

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
  const int stored = vdos::readStoredAttributes(dir, name, entry);
  if (entry.isDirectory) {
    return static_cast<uint8_t>(ATTR_DIRECTORY | (stored >= 0 ? stored & STORED : 0));
  }
  uint8_t attributes =
      stored >= 0 ? static_cast<uint8_t>(stored & (STORED & ~ATTR_READ_ONLY)) : ATTR_ARCHIVE;
  if ((entry.mode & S_IWUSR) == 0) attributes |= ATTR_READ_ONLY;
  return attributes;
}

bool VirtualDos::readOnly(const Resolved& target) {
  const Leaf& leaf = target.leaf;
  return (attributesOf(target.dir.fd.get(), leaf.hostName, leaf.entry) & ATTR_READ_ONLY) != 0;
}

bool VirtualDos::markArchive(int fd) {
  // Without a stored byte the file already reads as archive.
  const int stored = vdos::readStoredAttributes(fd);
  if (stored < 0 || (stored & ATTR_ARCHIVE) != 0) return true;
  return vdos::writeStoredAttributes(fd, static_cast<uint8_t>(stored | ATTR_ARCHIVE));
}

uint16_t VirtualDos::getAttributes(const char* path, uint8_t& attributes) {
  attributes = 0;
  Resolved target;
  if (const uint16_t error = resolve(path, DOS_FILE_NOT_FOUND, target)) return error;
  if (target.folder) {  // the folder itself
    const int stored =
        target.dir.hostPath.empty() ? -1 : vdos::readStoredAttributes(target.dir.fd.get());
    attributes = static_cast<uint8_t>(ATTR_DIRECTORY | (stored >= 0 ? stored & STORED : 0));
    return DOS_OK;
  }
  if (target.device) return DOS_ACCESS_DENIED;
  if (!target.leaf.exists) return DOS_FILE_NOT_FOUND;
  attributes = attributesOf(target.dir.fd.get(), target.leaf.hostName, target.leaf.entry);
  return DOS_OK;
}

uint16_t VirtualDos::setAttributes(const char* path, uint8_t attributes) {
  Resolved target;
  if (const uint16_t error = reachFolder(path, target)) return error;
  // The volume bit and the bits DOS does not define are never set by 4301h.
  if ((attributes & ~(STORED | ATTR_DIRECTORY)) != 0) return DOS_ACCESS_DENIED;
  if (const uint16_t error = resolveLeaf(DOS_FILE_NOT_FOUND, target)) return error;
  const uint8_t stored = attributes & STORED;
  if (target.folder) {  // the folder itself; the root has no entry to hold them
    if (target.dir.hostPath.empty()) return DOS_ACCESS_DENIED;
    return vdos::writeStoredAttributes(target.dir.fd.get(), stored) ? DOS_OK : DOS_ACCESS_DENIED;
  }
  if (target.device) return DOS_ACCESS_DENIED;
  if (!target.leaf.exists) return DOS_FILE_NOT_FOUND;
  const bool folder = target.leaf.entry.isDirectory;
  if (!folder && (attributes & ATTR_DIRECTORY) != 0) return DOS_ACCESS_DENIED;  // stays a file
  // Changed through a descriptor of the very entry looked up, never by name: a name
  // swapped meanwhile for a link to elsewhere changes nothing there.
  const vdos::UniqueFd entry = openLeaf(target);
  if (!entry.valid()) return DOS_FILE_NOT_FOUND;
  // A folder's read-only bit is only recorded: the host folder stays writable.
  if (!folder && !setReadOnly(entry.get(), (attributes & ATTR_READ_ONLY) != 0)) {
    return DOS_ACCESS_DENIED;
  }
  return vdos::writeStoredAttributes(entry.get(), stored) ? DOS_OK : DOS_ACCESS_DENIED;
}

}  // namespace nuvexa
