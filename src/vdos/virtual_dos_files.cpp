// Files and handles (3Ch 3Dh 3Eh 3Fh 40h 41h 5700h 5701h): a table of 20 handles per
// program whose first five are the standard devices, byte counts as actually transferred,
// and a drive limit that makes a full disk real.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "vdos/disk_space.h"
#include "vdos/virtual_dos.h"

namespace nuvexa {
namespace {

uint16_t openFailure(int error) {
  return error == ENOENT ? kDosFileNotFound : kDosAccessDenied;
}

}  // namespace

int VirtualDos::freeHandle() const {
  for (uint16_t i = 0; i < kHandleCount; ++i) {
    if (handles_[i].kind == HandleKind::free) return i;
  }
  return -1;
}

VirtualDos::Handle* VirtualDos::handleAt(uint16_t handle) {
  if (handle >= kHandleCount || handles_[handle].kind == HandleKind::free) return nullptr;
  return &handles_[handle];
}

void VirtualDos::closeHandle(Handle& handle) {
  if (handle.kind == HandleKind::file && handle.fd.valid()) {
    if (handle.written) markArchive(handle.fd.get());
    // Applied last, so the date a program set is the one that stays, whatever it wrote.
    if (handle.timeSet) {
      const timespec times[2] = {{0, UTIME_OMIT}, {vdos::unpackTime(handle.time), 0}};
      futimens(handle.fd.get(), times);
    }
  }
  handle = Handle{};
}

uint64_t& VirtualDos::usage(uint8_t drive) {
  Drive& entry = drives_[drive];
  if (!entry.usageKnown) {
    vdos::HostRoot root;
    if (vdos::openRoot(entry.folder, root)) {
      entry.used = vdos::folderUsage(root.fd.get());
      entry.usageKnown = true;
    }
  }
  return entry.used;
}

void VirtualDos::noteSizeChange(uint8_t drive, uint64_t before, uint64_t after) {
  Drive& entry = drives_[drive];
  if (entry.limit == 0) return;
  if (!entry.usageKnown) {
    usage(drive);  // the walk already sees the new size
    return;
  }
  if (after >= before) {
    entry.used += after - before;
  } else {
    entry.used -= std::min(entry.used, before - after);
  }
}

uint16_t VirtualDos::createFile(const char* path, uint8_t attributes, uint16_t& handle) {
  if (path == nullptr || path[0] == 0) return kDosFileNotFound;
  DosPath dosPath;
  if (const uint16_t error = parsePath(path, false, dosPath)) return error;
  OpenDir dir;
  if (const uint16_t error = openDirectory(dosPath.drive, dosPath.dirs, dir)) return error;
  if (dosPath.leaf.empty()) return kDosAccessDenied;  // the path names a folder
  vdos::FcbName name;
  if (vdos::toFcb(dosPath.leaf, false, name) != vdos::NameStatus::ok) return kDosPathNotFound;
  // A file cannot be made a folder or a volume label.
  if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) return kDosAccessDenied;
  const int slot = freeHandle();
  if (slot < 0) return kDosTooManyOpenFiles;
  if (vdos::isDeviceName(name)) {
    if (!vdos::isNulDevice(name)) return kDosAccessDenied;
    return installHandle(slot, HandleKind::device, vdos::UniqueFd(), kOpenReadWrite, 0, handle);
  }

  Leaf leaf;
  findLeaf(dir, name, leaf);
  const bool limited = drives_[dosPath.drive].limit != 0;
  if (limited) usage(dosPath.drive);
  vdos::UniqueFd fd;
  uint64_t before = 0;
  if (leaf.exists) {
    if (leaf.entry.isDirectory) return kDosAccessDenied;
    if ((attributesOf(dir.fd.get(), leaf.hostName, leaf.entry) & kAttrReadOnly) != 0) {
      return kDosAccessDenied;
    }
    before = leaf.entry.size;
    fd = vdos::openChildFile(dir.fd.get(), leaf.hostName, leaf.entry, O_RDWR | O_TRUNC);
    if (!fd.valid()) return openFailure(errno);
  } else {
    // Made on the host under the name DOS shows: upper case, cut to 8.3.
    const std::string hostName = vdos::displayName(name);
    fd.reset(openat(dir.fd.get(), hostName.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return kDosAccessDenied;
  }
  noteSizeChange(dosPath.drive, before, 0);

  const uint8_t kept = (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) | kAttrArchive;
  if ((attributes & kAttrReadOnly) != 0) {
    struct stat st {};
    if (fstat(fd.get(), &st) == 0) {
      fchmod(fd.get(), st.st_mode & 07777 & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
    }
  }
  // Only store a byte when there is something beyond the default archive to say, or an
  // older byte to replace.
  if (kept != kAttrArchive || vdos::readStoredAttributes(fd.get()) >= 0) {
    vdos::writeStoredAttributes(fd.get(), kept);
  }
  return installHandle(slot, HandleKind::file, std::move(fd), kOpenReadWrite, dosPath.drive,
                       handle);
}

uint16_t VirtualDos::openFile(const char* path, uint8_t access, uint16_t& handle) {
  if (path == nullptr || path[0] == 0) return kDosFileNotFound;
  const uint8_t mode = access & 0x07;  // the sharing and inheritance bits play no part
  if (mode > kOpenReadWrite) return kDosInvalidAccess;
  DosPath dosPath;
  if (const uint16_t error = parsePath(path, false, dosPath)) return error;
  OpenDir dir;
  if (const uint16_t error = openDirectory(dosPath.drive, dosPath.dirs, dir)) return error;
  if (dosPath.leaf.empty()) return kDosAccessDenied;
  vdos::FcbName name;
  if (vdos::toFcb(dosPath.leaf, false, name) != vdos::NameStatus::ok) return kDosFileNotFound;
  const int slot = freeHandle();
  if (slot < 0) return kDosTooManyOpenFiles;
  if (vdos::isDeviceName(name)) {
    if (!vdos::isNulDevice(name)) return kDosAccessDenied;
    return installHandle(slot, HandleKind::device, vdos::UniqueFd(), mode, 0, handle);
  }
  Leaf leaf;
  if (!findLeaf(dir, name, leaf)) return kDosFileNotFound;
  if (leaf.entry.isDirectory) return kDosAccessDenied;
  if (mode != kOpenRead &&
      (attributesOf(dir.fd.get(), leaf.hostName, leaf.entry) & kAttrReadOnly) != 0) {
    return kDosAccessDenied;
  }
  const int flags = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
  vdos::UniqueFd fd = vdos::openChildFile(dir.fd.get(), leaf.hostName, leaf.entry, flags);
  if (!fd.valid()) return openFailure(errno);
  return installHandle(slot, HandleKind::file, std::move(fd), mode, dosPath.drive, handle);
}

uint16_t VirtualDos::installHandle(int slot, HandleKind kind, vdos::UniqueFd fd, uint8_t access,
                                   uint8_t drive, uint16_t& handle) {
  Handle& entry = handles_[slot];
  entry = Handle{};
  entry.kind = kind;
  entry.fd = std::move(fd);
  entry.access = access;
  entry.drive = drive;
  handle = static_cast<uint16_t>(slot);
  return kDosOk;
}

uint16_t VirtualDos::closeFile(uint16_t handle) {
  Handle* entry = handleAt(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  closeHandle(*entry);
  return kDosOk;
}

uint16_t VirtualDos::readFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  Handle* entry = handleAt(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (entry->kind == HandleKind::device) return kDosOk;  // NUL reads as empty
  if (entry->access == kOpenWrite) return kDosAccessDenied;
  while (done < count) {
    const ssize_t got = ::read(entry->fd.get(), buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done == 0 ? kDosAccessDenied : kDosOk;
    if (got == 0) break;
    done = static_cast<uint16_t>(done + got);
  }
  return kDosOk;
}

uint16_t VirtualDos::writeFile(uint16_t handle, const uint8_t* buffer, uint16_t count,
                               uint16_t& done) {
  done = 0;
  Handle* entry = handleAt(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (entry->kind == HandleKind::device) {  // NUL swallows everything
    done = count;
    return kDosOk;
  }
  if (entry->access == kOpenRead) return kDosAccessDenied;
  const int fd = entry->fd.get();
  struct stat st {};
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0 || fstat(fd, &st) != 0) return kDosAccessDenied;
  const uint64_t at = static_cast<uint64_t>(position);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const Drive& drive = drives_[entry->drive];
  // What the drive can still take, in bytes added to the file.
  uint64_t room = UINT64_MAX;
  if (drive.limit != 0) {
    const uint64_t used = usage(entry->drive);
    room = used >= drive.limit ? 0 : drive.limit - used;
  }

  if (count == 0) {  // a write of nothing cuts (or extends) the file at the position
    if (at > size && at - size > room) return kDosOk;
    if (ftruncate(fd, position) != 0) return kDosAccessDenied;
    noteSizeChange(entry->drive, size, at);
    entry->written = true;
    return kDosOk;
  }

  uint64_t allowed = count;
  if (at + count > size && room != UINT64_MAX) {
    const uint64_t end = size + room;  // the furthest the file may reach
    allowed = end <= at ? 0 : std::min<uint64_t>(count, end - at);
  }
  uint64_t written = 0;
  while (written < allowed) {
    const ssize_t put = ::write(fd, buffer + written, allowed - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A full disk or a file-size limit is a short count, as DOS reports it.
      if (written == 0 && put < 0 && errno != ENOSPC && errno != EFBIG && errno != EDQUOT) {
        return kDosAccessDenied;
      }
      break;
    }
    written += static_cast<uint64_t>(put);
  }
  noteSizeChange(entry->drive, size, std::max(size, at + written));
  if (written > 0) entry->written = true;
  done = static_cast<uint16_t>(written);
  return kDosOk;
}

uint16_t VirtualDos::getFileTime(uint16_t handle, uint16_t& date, uint16_t& time) {
  date = 0;
  time = 0;
  Handle* entry = handleAt(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  vdos::PackedTime packed = entry->time;
  if (!entry->timeSet) {
    struct stat st {};
    const bool file = entry->kind == HandleKind::file && fstat(entry->fd.get(), &st) == 0;
    packed = vdos::packTime(file ? st.st_mtim.tv_sec : ::time(nullptr));
  }
  date = packed.date;
  time = packed.time;
  return kDosOk;
}

uint16_t VirtualDos::setFileTime(uint16_t handle, uint16_t date, uint16_t time) {
  Handle* entry = handleAt(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (entry->kind != HandleKind::file) return kDosOk;
  entry->timeSet = true;
  entry->time = {date, time};
  return kDosOk;
}

uint16_t VirtualDos::deleteFile(const char* path) {
  if (path == nullptr || path[0] == 0) return kDosFileNotFound;
  DosPath dosPath;
  if (const uint16_t error = parsePath(path, false, dosPath)) return error;
  OpenDir dir;
  if (const uint16_t error = openDirectory(dosPath.drive, dosPath.dirs, dir)) return error;
  if (dosPath.leaf.empty()) return kDosAccessDenied;  // a folder
  vdos::FcbName name;
  // 41h takes no wildcards: such a name deletes nothing.
  if (vdos::toFcb(dosPath.leaf, false, name) != vdos::NameStatus::ok) return kDosFileNotFound;
  if (vdos::isDeviceName(name)) return kDosAccessDenied;
  Leaf leaf;
  if (!findLeaf(dir, name, leaf)) return kDosFileNotFound;
  if (leaf.entry.isDirectory) return kDosAccessDenied;
  if ((attributesOf(dir.fd.get(), leaf.hostName, leaf.entry) & kAttrReadOnly) != 0) {
    return kDosAccessDenied;
  }
  if (drives_[dosPath.drive].limit != 0) usage(dosPath.drive);
  if (unlinkat(dir.fd.get(), leaf.hostName.c_str(), 0) != 0) return openFailure(errno);
  // Removing a link or one of several names frees no space.
  if (!leaf.entry.isLink && leaf.entry.links <= 1) {
    noteSizeChange(dosPath.drive, leaf.entry.size, 0);
  }
  return kDosOk;
}

}  // namespace nuvexa
