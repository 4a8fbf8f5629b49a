// The system calls through which the virtual DOS moves a file's bytes. Real disks fail in
// ways nobody can provoke at will: an I/O error when bytes held back are written out, a
// close that reports a write lost on a network or FUSE folder. Everything that writes, reads,
// reserves, cuts or closes an open file goes through a FileIo, so that a test can put one
// under the virtual DOS that fails a chosen call the way such a disk would. The free space
// of a drive's file system comes through it too, so a test can give a disk of any size.
#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

namespace nuvexa::vdos {

class FileIo {
 public:
  virtual ~FileIo() = default;

  // As the system calls of the same names, errno included.
  virtual ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at);
  virtual ssize_t pread(int fd, void* out, size_t count, off_t at);
  virtual int fallocate(int fd, int mode, off_t at, off_t length);
  virtual int ftruncate(int fd, off_t length);
  virtual int close(int fd);
  virtual int fstatvfs(int fd, struct statvfs* out);

  // The system itself.
  static FileIo& system();
};

}  // namespace nuvexa::vdos
