// Files and handles (3Ch 3Dh 3Eh 3Fh 40h 41h 56h 5700h 5701h): a table of 20 handles per
// program whose first five are the standard devices, byte counts as actually transferred,
// and a drive limit that makes a full disk real. An existing file is only ever opened
// through a descriptor checked to be the very file looked up, and only then cut, changed
// or dated, so a name swapped meanwhile for a link to elsewhere reaches nothing outside.
// Each file handle reads ahead and holds written bytes back (FileBuffer); what is held back
// is written before anything else in this DOS looks at the file.
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "vdos/dos_file_size.h"
#include "vdos/virtual_dos.h"

namespace nuvexa {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

uint16_t openFailure(int error) {
  return error == ENOENT ? kDosFileNotFound : kDosAccessDenied;
}

int openFlags(uint8_t mode) {
  return mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
}

// Made on the host under the name DOS shows: upper case, cut to 8.3. O_EXCL and
// O_NOFOLLOW: a name that appeared meanwhile, link or not, is refused, never reused.
uint16_t createNamed(int dir, const vdos::FcbName& name, vdos::UniqueFd& fd) {
  const std::string hostName = vdos::displayName(name);
  fd.reset(openat(dir, hostName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  return fd.valid() ? kDosOk : kDosAccessDenied;
}

// The attributes 3Ch gives the file it made: read-only in the mode, the rest stored.
uint16_t applyCreateAttributes(int fd, uint8_t attributes) {
  const uint8_t kept = (attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem)) | kAttrArchive;
  if ((attributes & kAttrReadOnly) != 0) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || fchmod(fd, st.st_mode & 07777 & ~kWriteBits) != 0) {
      return kDosAccessDenied;
    }
  }
  // Only store a byte when there is something beyond the default archive to say, or an
  // older byte to replace.
  if (kept != kAttrArchive || vdos::readStoredAttributes(fd) >= 0) {
    if (!vdos::writeStoredAttributes(fd, kept)) return kDosAccessDenied;
  }
  return kDosOk;
}

// Sets the date a program gave the handle; never one from a failed conversion.
bool applyTime(int fd, vdos::PackedTime packed) {
  time_t seconds = 0;
  if (!vdos::unpackTime(packed, seconds)) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  return futimens(fd, times) == 0;
}

}  // namespace

int VirtualDos::freeHandle() const {
  for (uint16_t i = 0; i < kHandleCount; ++i) {
    if (!handles_[i]) return i;
  }
  return -1;
}

VirtualDos::Handle* VirtualDos::handleAt(uint16_t handle) {
  if (handle >= kHandleCount || !handles_[handle]) return nullptr;
  return handles_[handle].get();
}

uint16_t VirtualDos::closeHandle(Handle& handle) {
  bool applied = true;
  if (handle.kind == HandleKind::file && handle.fd.valid()) {
    // The bytes and the size first: cutting the room reserved past the end dates the file.
    applied = handle.io.finish();
    if (handle.written) applied = markArchive(handle.fd.get()) && applied;
    // Applied last, so the date a program set is the one that stays, whatever it wrote.
    if (handle.timeSet) applied = applyTime(handle.fd.get(), handle.time) && applied;
    // Some file systems report a failed write only here.
    applied = io_.close(handle.fd.release()) == 0 && applied;
  }
  handle = Handle{};
  return applied ? kDosOk : kDosAccessDenied;
}

uint16_t VirtualDos::openFound(const Resolved& target, uint8_t mode, vdos::UniqueFd& fd) {
  if (target.leaf.entry.isDirectory) return kDosAccessDenied;
  if (mode != kOpenRead && readOnly(target)) return kDosAccessDenied;
  const vdos::UniqueFd entry = openLeaf(target);
  if (!entry.valid()) return openFailure(errno);
  fd = vdos::openEntryFile(entry.get(), openFlags(mode));
  if (!fd.valid()) return openFailure(errno);
  return kDosOk;
}

uint16_t VirtualDos::createOver(const Resolved& target, vdos::UniqueFd& fd) {
  // Opened without truncating, and cut only once it is known to be the file looked up.
  if (const uint16_t error = openFound(target, kOpenReadWrite, fd)) return error;
  return ftruncate(fd.get(), 0) == 0 ? kDosOk : kDosAccessDenied;
}

uint16_t VirtualDos::createFile(const char* path, uint8_t attributes, uint16_t& handle) {
  Resolved target;
  if (const uint16_t error = resolve(path, kDosPathNotFound, target)) return error;
  if (target.folder) return kDosAccessDenied;
  // A file cannot be made a folder or a volume label.
  if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) return kDosAccessDenied;
  const int slot = freeHandle();
  if (slot < 0) return kDosTooManyOpenFiles;
  if (target.device) {
    if (!vdos::isNulDevice(target.name)) return kDosAccessDenied;
    return installHandle(slot, HandleKind::device, vdos::UniqueFd(), kOpenReadWrite, 0, handle);
  }
  vdos::UniqueFd fd;
  const uint16_t error = target.leaf.exists ? createOver(target, fd)
                                            : createNamed(target.dir.fd.get(), target.name, fd);
  if (error != kDosOk) return error;
  // What the folder holds now, the old content gone and whatever others wrote counted.
  const uint8_t drive = target.path.drive;
  if (drives_[drive].limit != 0) measureUsage(drive);
  // The file stays as made (and cut): a DOS kernel also leaves the entry it made.
  if (const uint16_t failure = applyCreateAttributes(fd.get(), attributes)) return failure;
  return installFile(slot, std::move(fd), kOpenReadWrite, drive, handle);
}

uint16_t VirtualDos::openFile(const char* path, uint8_t access, uint16_t& handle) {
  const uint8_t mode = access & 0x07;  // the sharing and inheritance bits play no part
  if (mode > kOpenReadWrite) return kDosInvalidAccess;
  Resolved target;
  if (const uint16_t error = resolve(path, kDosFileNotFound, target)) return error;
  if (target.folder) return kDosAccessDenied;
  const int slot = freeHandle();
  if (slot < 0) return kDosTooManyOpenFiles;
  if (target.device) {
    if (!vdos::isNulDevice(target.name)) return kDosAccessDenied;
    return installHandle(slot, HandleKind::device, vdos::UniqueFd(), mode, 0, handle);
  }
  if (!target.leaf.exists) return kDosFileNotFound;
  vdos::UniqueFd fd;
  if (const uint16_t error = openFound(target, mode, fd)) return error;
  // No DOS volume holds a file of 4 GiB or more: it could only be read short, as if whole.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !vdos::fitsDos(static_cast<uint64_t>(st.st_size))) {
    return kDosAccessDenied;
  }
  return installFile(slot, std::move(fd), mode, target.path.drive, handle);
}

uint16_t VirtualDos::installHandle(int slot, HandleKind kind, vdos::UniqueFd fd, uint8_t access,
                                   uint8_t drive, uint16_t& handle) {
  handles_[slot] = std::make_shared<Handle>();
  Handle& entry = *handles_[slot];
  entry.kind = kind;
  entry.fd = std::move(fd);
  entry.access = access;
  entry.drive = drive;
  handle = static_cast<uint16_t>(slot);
  return kDosOk;
}

uint16_t VirtualDos::installFile(int slot, vdos::UniqueFd fd, uint8_t access, uint8_t drive,
                                 uint16_t& handle) {
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return kDosAccessDenied;
  const int descriptor = fd.get();
  if (const uint16_t error =
          installHandle(slot, HandleKind::file, std::move(fd), access, drive, handle)) {
    return error;
  }
  Handle& entry = *handles_[slot];
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.io.start(descriptor, static_cast<uint64_t>(st.st_size), io_);
  // Handles on one file each see at once what the other wrote, and a create that cut it.
  for (const std::shared_ptr<Handle>& other : handles_) {
    if (!other || other.get() == &entry || other->kind != HandleKind::file ||
        other->device != entry.device || other->inode != entry.inode) {
      continue;
    }
    other->io.goDirect();
    entry.io.goDirect();
  }
  return kDosOk;
}

void VirtualDos::flushWrites() {
  for (const std::shared_ptr<Handle>& handle : handles_) {
    if (handle && handle->io.holding()) (void)handle->io.flush();  // a loss fails its next write
  }
}

uint16_t VirtualDos::closeFile(uint16_t handle) {
  if (handleAt(handle) == nullptr) return kDosInvalidHandle;
  std::shared_ptr<Handle> entry = std::move(handles_[handle]);
  // Another handle still has the file open (45h, 46h): its bytes reach the disk, as DOS
  // commits a duplicate's close, and the date waits for the last close.
  if (entry.use_count() > 1) return entry->io.flush() ? kDosOk : kDosAccessDenied;
  return closeHandle(*entry);
}

uint16_t VirtualDos::duplicateHandle(uint16_t handle, uint16_t& copy) {
  if (handleAt(handle) == nullptr) return kDosInvalidHandle;
  const int slot = freeHandle();
  if (slot < 0) return kDosTooManyOpenFiles;
  handles_[slot] = handles_[handle];
  copy = static_cast<uint16_t>(slot);
  return kDosOk;
}

uint16_t VirtualDos::forceDuplicate(uint16_t handle, uint16_t target) {
  if (handleAt(handle) == nullptr || target >= kHandleCount) return kDosInvalidHandle;
  if (handles_[target] == handles_[handle]) return kDosOk;
  if (handles_[target]) (void)closeFile(target);  // as DOS closes it: a failure is not reported
  handles_[target] = handles_[handle];
  return kDosOk;
}

uint16_t VirtualDos::commitFile(uint16_t handle) {
  Handle* entry = handleAt(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (entry->kind != HandleKind::file) return kDosOk;
  if (!entry->io.flush()) return kDosAccessDenied;
  return fdatasync(entry->fd.get()) == 0 || errno == EINVAL ? kDosOk : kDosAccessDenied;
}

uint16_t VirtualDos::seekFile(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
  position = 0;
  Handle* entry = handleAt(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (origin > 2) return kDosInvalidFunction;
  if (entry->kind != HandleKind::file) return kDosOk;  // a device has no position
  vdos::FileBuffer& io = entry->io;
  if (io.direct()) io.refreshSize();
  const int64_t base = origin == 0          ? 0
                       : origin == 2        ? static_cast<int64_t>(io.size())
                       : entry->beforeStart ? -static_cast<int64_t>(io.position())
                                            : static_cast<int64_t>(io.position());
  const int64_t target = base + offset;
  // Before the start the distance is kept, so a seek from the position can come back.
  entry->beforeStart = target < 0;
  const uint64_t kept = static_cast<uint64_t>(target < 0 ? -target : target);
  if (!io.seek(kept)) return kDosAccessDenied;
  position = static_cast<uint32_t>(target);  // DX:AX as DOS gives it: 32 bits, wrapped
  return kDosOk;
}

uint16_t VirtualDos::readFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  Handle* entry = handleAt(handle);
  if (entry == nullptr) return kDosInvalidHandle;
  if (entry->kind == HandleKind::device) return kDosOk;  // NUL reads as empty
  if (entry->access == kOpenWrite || entry->beforeStart) return kDosAccessDenied;
  return entry->io.read(buffer, count, done) ? kDosOk : kDosAccessDenied;
}

uint64_t VirtualDos::allowedBytes(uint8_t drive, uint64_t at, uint64_t size, uint64_t count) {
  if (drives_[drive].limit == 0 || at + count <= size) return count;  // the file does not grow
  uint64_t free = room(drive);
  // By a figure that says it does not fit, measure again: others may have freed room.
  if (at + count - size > free) {
    measureUsage(drive);
    free = room(drive);
  }
  const uint64_t furthest = size + free;
  return furthest <= at ? 0 : std::min(count, furthest - at);
}

uint16_t VirtualDos::cutAt(Handle& handle, uint64_t at, uint64_t size) {
  if (at > size && at - size > room(handle.drive)) return kDosOk;
  if (!handle.io.cut()) return kDosAccessDenied;
  noteSizeChange(handle.drive, size, at);
  handle.written = true;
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
  if (entry->access == kOpenRead || entry->beforeStart) return kDosAccessDenied;
  vdos::FileBuffer& io = entry->io;
  if (io.failed()) return kDosAccessDenied;  // bytes held back earlier were lost
  if (io.direct()) io.refreshSize();
  const uint64_t at = io.position();
  const uint64_t size = io.size();
  if (count == 0) return cutAt(*entry, at, size);
  uint64_t written = 0;
  const uint64_t allowed = allowedBytes(entry->drive, at, size, count);
  if (!io.write(buffer, allowed, written)) return kDosAccessDenied;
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
  flushWrites();  // the date of the last write, not of the last one the host saw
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
  Resolved target;
  // 41h takes no wildcards: such a name deletes nothing.
  if (const uint16_t error = resolve(path, kDosFileNotFound, target)) return error;
  if (target.folder || target.device) return kDosAccessDenied;
  const Leaf& leaf = target.leaf;
  if (!leaf.exists) return kDosFileNotFound;
  if (leaf.entry.isDirectory || readOnly(target)) return kDosAccessDenied;
  // unlinkat removes the name itself and follows nothing: whatever the name has become
  // meanwhile, only an entry of this folder goes.
  if (unlinkat(target.dir.fd.get(), leaf.hostName.c_str(), 0) != 0) return openFailure(errno);
  // Removing a link or one of several names frees no space.
  if (!leaf.entry.isLink && leaf.entry.links <= 1) {
    noteSizeChange(target.path.drive, leaf.entry.size, 0);
  }
  return kDosOk;
}

uint16_t VirtualDos::renameFile(const char* from, const char* to) {
  Resolved source;
  if (const uint16_t error = resolve(from, kDosFileNotFound, source)) return error;
  if (source.folder || source.device) return kDosAccessDenied;
  if (!source.leaf.exists) return kDosFileNotFound;
  if (source.leaf.entry.isDirectory) return kDosAccessDenied;
  Resolved target;
  if (const uint16_t error = resolve(to, kDosPathNotFound, target)) return error;
  if (target.path.drive != source.path.drive) return kDosNotSameDevice;
  if (target.folder || target.device || target.leaf.exists) return kDosAccessDenied;
  // Both names are entries of folders reached inside the drive, and the old name is moved
  // itself, never what it may lead to. RENAME_NOREPLACE: a name that appeared meanwhile
  // is refused, never replaced.
  const std::string hostName = vdos::displayName(target.name);
  if (renameat2(source.dir.fd.get(), source.leaf.hostName.c_str(), target.dir.fd.get(),
                hostName.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == ENOENT ? kDosFileNotFound : kDosAccessDenied;
  }
  return kDosOk;
}

}  // namespace nuvexa
