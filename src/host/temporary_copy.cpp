#include "host/temporary_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/write_all.h"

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
  size_t written = 0;
  const bool ok = writeAll(fd_, bytes, count, &written);
  size_ += written;
  if (!ok) failed_ = true;
  return ok;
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
