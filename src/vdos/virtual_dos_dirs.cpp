// Folders (39h 3Ah 3Bh): make, remove and change directory, per drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vdos/virtual_dos.h"

namespace nuvexa {

uint16_t VirtualDos::makeDirectory(const char* path) {
  if (path == nullptr || path[0] == 0) return kDosPathNotFound;
  Resolved target;
  if (const uint16_t error = resolve(path, kDosPathNotFound, target)) return error;
  // A folder that exists, or a device.
  if (target.folder || target.device) return kDosAccessDenied;
  std::vector<vdos::FcbName> full = target.path.dirs;
  full.push_back(target.name);
  // A folder that no current directory could hold cannot be made.
  if (pathLength(full) > kMaxDirectory) return kDosPathNotFound;
  if (target.leaf.exists) return kDosAccessDenied;
  // mkdirat makes the name itself and follows nothing: a name that appeared meanwhile,
  // link or not, makes it fail.
  if (mkdirat(target.dir.fd.get(), vdos::displayName(target.name).c_str(), 0755) != 0) {
    return errno == ENOENT ? kDosPathNotFound : kDosAccessDenied;
  }
  return kDosOk;
}

uint16_t VirtualDos::directoryNamed(const char* path, DosPath& dosPath,
                                    std::vector<vdos::FcbName>& full) const {
  if (path == nullptr || path[0] == 0) return kDosFileNotFound;
  if (const uint16_t error = parsePath(path, false, dosPath)) return error;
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
  // openDirectory refuses folders deeper than a current directory may be (63 characters).
  OpenDir dir;
  if (const uint16_t error = openDirectory(dosPath.drive, full, dir)) return error;
  drives_[dosPath.drive].current = std::move(full);
  return kDosOk;
}

}  // namespace nuvexa
