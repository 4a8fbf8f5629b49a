/*
 * Creates a private folder with mkdtemp, which makes it mode 0700, and hands out unlinked
 * temporary files in it. The destructor removes the folder. FileSink writes with writeAll and
 * remembers a failure. FileSource reads with pread at its own offset at_, so it never uses or
 * moves the descriptor's offset.
 */
#include "mount/cache_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "host/write_all.h"

namespace nuvexa::mount {

CacheFolder::CacheFolder() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/nuvexa-mount-XXXXXX";
  if (mkdtemp(pattern.data())) path_ = pattern;
}

CacheFolder::~CacheFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int CacheFolder::newFile() {
  if (path_.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string name = path_ + "/file-XXXXXX";
  const int fd = mkstemp(name.data());
  // Unlinked at once, so the file lasts only as long as its descriptors.
  if (fd >= 0) (void)unlink(name.c_str());
  return fd;
}

bool FileSink::write(const uint8_t* bytes, size_t count) {
  if (writeAll(fd_, bytes, count)) return true;
  failed_ = true;
  return false;
}

std::ptrdiff_t FileSource::read(uint8_t* out, size_t count) {
  for (;;) {
    const ssize_t n = pread(fd_, out, count, at_);
    // EINTR is retried. Any other error returns -1 with errno set, and at_ moves only when bytes
    // were read.
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) at_ += n;
    return n;
  }
}

std::optional<uint64_t> FileSource::knownSize() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace nuvexa::mount
