// Resolution: from a DOS path to the folder that holds what it names, the 8.3 name of its
// last component and the host entry of that name, in the order a DOS kernel checks them.
#include "vdos/virtual_dos.h"

namespace nuvexa {

uint16_t VirtualDos::reachFolder(const char* path, Resolved& out) {
  if (path == nullptr || path[0] == 0) return kDosFileNotFound;
  if (const uint16_t error = parsePath(path, out.path)) return error;
  return openDirectory(out.path.drive, out.path.dirs, out.dir);
}

uint16_t VirtualDos::resolveLeaf(uint16_t invalidName, Resolved& out) {
  out.folder = out.path.leaf.empty();
  if (out.folder) return kDosOk;
  // Wildcards name no single entry, and no operation on a name takes them.
  if (vdos::toFcb(out.path.leaf, false, out.name) != vdos::NameStatus::ok) return invalidName;
  out.device = vdos::isDeviceName(out.name);
  if (!out.device) findLeaf(out.dir, out.name, out.leaf);
  return kDosOk;
}

uint16_t VirtualDos::resolve(const char* path, uint16_t invalidName, Resolved& out) {
  if (const uint16_t error = reachFolder(path, out)) return error;
  return resolveLeaf(invalidName, out);
}

vdos::UniqueFd VirtualDos::openLeaf(const Resolved& resolved) {
  return vdos::openEntry(resolved.dir.fd.get(), resolved.leaf.hostName, resolved.leaf.entry);
}

}  // namespace nuvexa
