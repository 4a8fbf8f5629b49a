// Folders (39h 3Ah 3Bh): make, remove and change directory, per drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vdos/virtual_dos.h"

namespace nuvexa {

uint16_t VirtualDos::makeDirectory(const char* path) {
  if (path == nullptr || path[0] == 0) return kDosPathNotFound;
  // The folder to make is the last component, or the folder a trailing "." names
  // (C:\NEWDIR\. makes NEWDIR); a path that ends in a separator, or names the root, names
  // no new folder.
  DosPath dosPath;
  if (const uint16_t error = parsePath(path, dosPath)) return error;
  if (dosPath.dirs.empty() && dosPath.leaf.empty()) return kDosPathNotFound;
  if (dosPath.leaf.empty() && !dosPath.dotLeaf) {  // C:\SUB\: 05h when SUB is there
    OpenDir named;
    const uint16_t error = openDirectory(dosPath.drive, dosPath.dirs, named);
    return error != kDosOk ? error : kDosAccessDenied;
  }
  std::vector<vdos::FcbName> full = dosPath.dirs;
  vdos::FcbName name{};
  if (dosPath.leaf.empty()) {
    name = full.back();
    dosPath.dirs.pop_back();
  } else {
    if (vdos::toFcb(dosPath.leaf, false, name) != vdos::NameStatus::ok) return kDosPathNotFound;
    full.push_back(name);
  }
  if (vdos::isDeviceName(name)) return kDosAccessDenied;
  // A folder that no current directory could hold cannot be made.
  if (pathLength(full) > kMaxDirectory) return kDosPathNotFound;
  OpenDir dir;
  if (const uint16_t error = openDirectory(dosPath.drive, dosPath.dirs, dir)) return error;
  Leaf leaf;
  if (findLeaf(dir, name, leaf)) return kDosAccessDenied;
  // mkdirat makes the name itself and follows nothing: a name that appeared meanwhile,
  // link or not, makes it fail.
  if (mkdirat(dir.fd.get(), vdos::displayName(name).c_str(), 0755) != 0) {
    return errno == ENOENT ? kDosPathNotFound : kDosAccessDenied;
  }
  return kDosOk;
}

uint16_t VirtualDos::directoryNamed(const char* path, DosPath& dosPath,
                                    std::vector<vdos::FcbName>& full) const {
  if (path == nullptr || path[0] == 0) return kDosFileNotFound;
  if (const uint16_t error = parsePath(path, dosPath)) return error;
  full = dosPath.dirs;
  if (!dosPath.leaf.empty()) {
    vdos::FcbName name;
    if (vdos::toFcb(dosPath.leaf, false, name) != vdos::NameStatus::ok) {
      return kDosPathNotFound;
    }
    full.push_back(name);
  }
  return kDosOk;
}

uint16_t VirtualDos::removeDirectory(const char* path) {
  DosPath dosPath;
  std::vector<vdos::FcbName> full;
  if (const uint16_t error = directoryNamed(path, dosPath, full)) return error;
  // The root and the current directory of the drive, however the path spells them.
  if (full.empty() || full == drives_[dosPath.drive].current) return kDosCurrentDirectory;
  const vdos::FcbName name = full.back();
  full.pop_back();
  OpenDir dir;
  if (const uint16_t error = openDirectory(dosPath.drive, full, dir)) return error;
  Leaf leaf;
  if (!findLeaf(dir, name, leaf) || !leaf.entry.isDirectory) return kDosPathNotFound;
  if (unlinkat(dir.fd.get(), leaf.hostName.c_str(), AT_REMOVEDIR) != 0) {
    return errno == ENOENT ? kDosPathNotFound : kDosAccessDenied;  // not empty, ...
  }
  return kDosOk;
}

uint16_t VirtualDos::changeDirectory(const char* path) {
  DosPath dosPath;
  std::vector<vdos::FcbName> full;
  if (const uint16_t error = directoryNamed(path, dosPath, full)) return error;
  // A current directory holds at most 63 characters, as 47h reports it.
  if (pathLength(full) > kMaxDirectory) return kDosPathNotFound;
  OpenDir dir;
  if (const uint16_t error = openDirectory(dosPath.drive, full, dir)) return error;
  drives_[dosPath.drive].current = std::move(full);
  return kDosOk;
}

}  // namespace nuvexa
