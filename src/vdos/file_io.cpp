/*
 * Passes each FileIo call straight to the system call of the same name and hands back its result,
 * with errno as that call left it; system() returns one shared instance of this plain class.
 */
#include "vdos/file_io.h"

#include <fcntl.h>
#include <unistd.h>

namespace nuvexa::vdos {

ssize_t FileIo::pwrite(int fd, const void* bytes, size_t count, off_t at) {
  return ::pwrite(fd, bytes, count, at);
}

ssize_t FileIo::pread(int fd, void* out, size_t count, off_t at) {
  return ::pread(fd, out, count, at);
}

int FileIo::fallocate(int fd, int mode, off_t at, off_t length) {
  return ::fallocate(fd, mode, at, length);
}

int FileIo::ftruncate(int fd, off_t length) {
  return ::ftruncate(fd, length);
}

int FileIo::close(int fd) {
  return ::close(fd);
}

int FileIo::fstatvfs(int fd, struct statvfs* out) {
  return ::fstatvfs(fd, out);
}

FileIo& FileIo::system() {
  // Built once, on first use, and shared by every caller.
  static FileIo io;
  return io;
}

}  // namespace nuvexa::vdos
