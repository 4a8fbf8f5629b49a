/*
 * Hands each kernel request that libfuse delivers on to the DosFs given to fuse_new as private
 * data, and fills in the table of callbacks. Path-based calls pass the path straight through.
 * Calls on an open file pass the handle that open or create stored in fuse_file_info::fh. init
 * applies the kernel cache timeout, so setKernelCacheTimeout has to run before the session starts.
 * Symbolic and hard links are refused.
 */
#include "mount/fuse_operations.h"

#include <cerrno>
#include <string>
#include <vector>

#include "mount/dos_fs.h"

namespace nuvexa::mount {

namespace {

// Read only by init, which copies it into libfuse's config once at mount; a later change has no
// effect on a running mount.
double gKernelTimeout = 1.0;

DosFs& dosFs() {
  // This is the pointer passed as user data to fuse_new; init hands it back so that it stays the
  // private data for every later call.
  return *static_cast<DosFs*>(fuse_get_context()->private_data);
}

const uint64_t* handleOf(const fuse_file_info* info) {
  // Null when the kernel names the file only by path, with no open handle; otherwise the handle
  // that open or create stored.
  return info ? &info->fh : nullptr;
}

void* init(fuse_conn_info*, fuse_config* config) {
  config->entry_timeout = gKernelTimeout;
  config->attr_timeout = gKernelTimeout;
  config->negative_timeout = 0;  // a file made on the DOS side shows up at once
  // Zero lets libfuse number inodes itself and ignore st_ino from getattr.
  config->use_ino = 0;
  return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) {
  return dosFs().getattr(path, st);
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  std::vector<std::string> names;
  // A nonzero result is passed back unchanged, and nothing is filled.
  if (const int failed = dosFs().readdir(path, names)) return failed;
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
  for (const std::string& name : names) {
    // An offset of 0 lets libfuse take the whole listing at once; a nonzero return means its
    // buffer is full, so the remaining names are left out.
    if (fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{}) != 0) break;
  }
  return 0;
}

int open(const char* path, fuse_file_info* info) {
  // DosFs writes the new handle into info->fh; read, write, flush, fsync and release get it back
  // from there.
  return dosFs().open(path, info->flags, info->fh);
}

int create(const char* path, mode_t, fuse_file_info* info) {
  // The mode is not passed on.
  return dosFs().create(path, info->fh);
}

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  return dosFs().read(info->fh, buffer, size, offset);
}

int write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  return dosFs().write(info->fh, buffer, size, offset);
}

int flush(const char*, fuse_file_info* info) {
  return dosFs().flush(info->fh);
}

int fsync(const char*, int, fuse_file_info* info) {
  return dosFs().fsync(info->fh);
}

int release(const char*, fuse_file_info* info) {
  return dosFs().release(info->fh);
}

int truncate(const char* path, off_t size, fuse_file_info* info) {
  return dosFs().truncate(path, size, handleOf(info));
}

int utimens(const char* path, const struct timespec times[2], fuse_file_info* info) {
  return dosFs().utimens(path, times, handleOf(info));
}

int mkdir(const char* path, mode_t) {
  return dosFs().mkdir(path);
}

int rmdir(const char* path) {
  return dosFs().rmdir(path);
}

int unlink(const char* path) {
  return dosFs().unlink(path);
}

int rename(const char* from, const char* to, unsigned int flags) {
  return dosFs().rename(from, to, flags);
}

int chmod(const char* path, mode_t mode, fuse_file_info*) {
  return dosFs().chmod(path, mode);
}

int chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  return dosFs().chown(path, uid, gid);
}

int statfs(const char* path, struct statvfs* st) {
  return dosFs().statfs(path, st);
}

int symlink(const char*, const char*) {
  // Links of either kind are refused with EPERM, whatever the paths.
  return -EPERM;
}

int link(const char*, const char*) {
  return -EPERM;
}

}  // namespace

void setKernelCacheTimeout(std::chrono::duration<double> timeout) {
  gKernelTimeout = timeout.count();
}

fuse_operations mountOperations() {
  fuse_operations operations{};
  operations.init = init;
  operations.getattr = getattr;
  operations.readdir = readdir;
  operations.open = open;
  operations.create = create;
  operations.read = read;
  operations.write = write;
  operations.flush = flush;
  operations.fsync = fsync;
  operations.release = release;
  operations.truncate = truncate;
  operations.utimens = utimens;
  operations.mkdir = mkdir;
  operations.rmdir = rmdir;
  operations.unlink = unlink;
  operations.rename = rename;
  operations.chmod = chmod;
  operations.chown = chown;
  operations.statfs = statfs;
  operations.symlink = symlink;
  operations.link = link;
  return operations;
}

}  // namespace nuvexa::mount
