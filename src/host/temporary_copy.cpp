#include "host/temporary_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace nuvexa {

TemporaryCopy::TemporaryCopy() {
  const char* folder = std::getenv("TMPDIR");
  path_ =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/nuvexa-copy-XXXXXX";
  fd_ = mkostemp(path_.data(), O_CLOEXEC);
}

TemporaryCopy::~TemporaryCopy() {
  if (fd_ < 0) return;
  (void)::close(fd_);  // read back already, or given up: nothing to report
  if (!keep_) (void)::unlink(path_.c_str());
}

void TemporaryCopy::keep() {
  keep_ = true;
  (void)::fsync(fd_);  // all that is left of the file: as safe as this disk makes it
}

bool TemporaryCopy::begin(const FileStamp& stamp) {
  stamp_ = stamp;
  return true;
}

bool TemporaryCopy::write(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd_, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  return true;
}

std::ptrdiff_t TemporaryCopy::read(uint8_t* out, size_t count) {
  for (;;) {
    const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(at_));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) at_ += static_cast<uint64_t>(n);
    return n;
  }
}

bool TemporaryCopy::rewind() {
  at_ = 0;
  return true;
}

}  // namespace nuvexa
