// Paths: how a DOS path names a drive, a folder and an entry, and how that folder is
// reached on the host, one component at a time from the drive's root.
#include <fcntl.h>

#include <cstring>

#include "vdos/virtual_dos.h"

namespace nuvexa {
namespace {

// DOS copies at most this much of a path; anything longer cannot name anything.
constexpr size_t kMaxPathInput = 127;

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

// The components of a path from `at` on: the folders, and the last one as the leaf unless
// the path ends in a separator (then it names a folder and every part is a folder).
void splitComponents(const std::string& text, size_t at, std::vector<std::string>& folders,
                     std::string& leaf) {
  std::string part;
  for (size_t i = at; i < text.size(); ++i) {
    if (!isSeparator(text[i])) {
      part += text[i];
      continue;
    }
    if (!part.empty()) folders.push_back(part);
    part.clear();
  }
  leaf = part;
}

// One folder component applied to the folders reached so far: "." stays, ".." goes up but
// never above the root, any other name must be a valid DOS name.
uint16_t applyComponent(const std::string& name, std::vector<vdos::FcbName>& dirs) {
  if (name == ".") return kDosOk;
  if (name == "..") {
    if (dirs.empty()) return kDosPathNotFound;
    dirs.pop_back();
    return kDosOk;
  }
  vdos::FcbName fcb;
  if (vdos::toFcb(name, false, fcb) != vdos::NameStatus::ok) return kDosPathNotFound;
  dirs.push_back(fcb);
  return kDosOk;
}

}  // namespace

bool VirtualDos::driveMapped(uint8_t drive) const {
  return drive < kDriveCount && drives_[drive].mapped;
}

size_t VirtualDos::pathLength(const std::vector<vdos::FcbName>& dirs) {
  size_t length = 0;
  for (const vdos::FcbName& name : dirs) length += vdos::displayName(name).size() + 1;
  return length == 0 ? 0 : length - 1;
}

uint16_t VirtualDos::parsePath(const char* path, DosPath& out) const {
  if (path == nullptr) path = "";
  const size_t length = strnlen(path, kMaxPathInput + 1);
  if (length > kMaxPathInput) return kDosPathNotFound;
  std::string text(path, length);
  text.erase(text.find_last_not_of(' ') + 1);  // DOS ignores trailing blanks

  uint8_t drive = currentDrive_;
  size_t at = 0;
  if (text.size() >= 2 && text[1] == ':') {
    const char letter = static_cast<char>(text[0] & ~0x20);
    if (letter < 'A' || letter > 'Z') return kDosPathNotFound;
    drive = static_cast<uint8_t>(letter - 'A');
    at = 2;
  }
  if (!driveMapped(drive)) return kDosPathNotFound;
  out.drive = drive;
  out.leaf.clear();
  out.dotLeaf = false;
  const bool absolute = at < text.size() && isSeparator(text[at]);
  out.dirs = absolute ? std::vector<vdos::FcbName>{} : drives_[drive].current;

  std::vector<std::string> folders;
  splitComponents(text, at, folders, out.leaf);
  for (const std::string& name : folders) {
    if (const uint16_t error = applyComponent(name, out.dirs)) return error;
  }
  if (out.leaf == "." || out.leaf == "..") {
    const std::string dots = std::move(out.leaf);
    out.leaf.clear();
    out.dotLeaf = true;
    return applyComponent(dots, out.dirs);
  }
  return kDosOk;
}

uint16_t VirtualDos::openDirectory(uint8_t drive, const std::vector<vdos::FcbName>& dirs,
                                   OpenDir& out) {
  // Every operation on a path comes here: it sees the bytes the handles hold back.
  flushWrites();
  // Any folder a path reaches is open to every operation, however deep: only a current
  // directory is held to 63 characters (changeDirectory, makeDirectory).
  if (!vdos::openRoot(drives_[drive].folder, out.root)) return kDosDriveNotReady;
  out.drive = drive;
  out.fd.reset(fcntl(out.root.fd.get(), F_DUPFD_CLOEXEC, 0));
  out.hostPath.clear();
  out.parentMtime = 0;
  if (!out.fd.valid()) return kDosDriveNotReady;
  for (const vdos::FcbName& name : dirs) {
    vdos::FolderTable* table = tableOf(out);
    if (table == nullptr) return kDosPathNotFound;
    const int64_t index = table->lookup(name);
    if (index < 0) return kDosPathNotFound;
    const std::string host = table->slots[static_cast<size_t>(index)].hostName;
    vdos::UniqueFd child = vdos::openChildDirectory(out.fd.get(), host, out.root);
    if (!child.valid()) return kDosPathNotFound;
    struct stat st {};
    if (fstat(out.fd.get(), &st) == 0) out.parentMtime = st.st_mtim.tv_sec;
    out.fd = std::move(child);
    out.hostPath.push_back(host);
  }
  return kDosOk;
}

uint16_t VirtualDos::openHostPath(uint8_t drive, const std::vector<std::string>& hostPath,
                                  vdos::HostRoot& root, vdos::UniqueFd& fd) {
  if (!driveMapped(drive)) return kDosPathNotFound;
  if (!vdos::openRoot(drives_[drive].folder, root)) return kDosDriveNotReady;
  fd.reset(fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0));
  for (const std::string& host : hostPath) {
    if (!fd.valid()) break;
    fd = vdos::openChildDirectory(fd.get(), host, root);
  }
  return fd.valid() ? kDosOk : kDosPathNotFound;
}

vdos::FolderTable* VirtualDos::tableOf(OpenDir& dir) {
  if (tables_.sweepDue()) {
    tables_.sweep([this](const vdos::FolderTable& table) { return folderGone(table); });
  }
  return tables_.current(dir.drive, dir.hostPath, dir.fd.get(), dir.root, dir.parentMtime);
}

bool VirtualDos::folderGone(const vdos::FolderTable& table) {
  vdos::HostRoot root;
  vdos::UniqueFd fd;
  const uint16_t result = openHostPath(table.drive, table.hostPath, root, fd);
  // A drive that does not answer says nothing about its folders: keep their tables.
  if (result == kDosDriveNotReady) return false;
  if (result != kDosOk) return true;
  struct stat st {};
  return fstat(fd.get(), &st) != 0 || st.st_dev != table.dev || st.st_ino != table.ino;
}

bool VirtualDos::findLeaf(OpenDir& dir, const vdos::FcbName& name, Leaf& out) {
  out.exists = false;
  vdos::FolderTable* table = tableOf(dir);
  if (table == nullptr) return false;
  const int64_t index = table->lookup(name);
  if (index < 0) return false;
  out.hostName = table->slots[static_cast<size_t>(index)].hostName;
  out.exists = vdos::statEntry(dir.fd.get(), out.hostName, dir.root, out.entry);
  return out.exists;
}

}  // namespace nuvexa
