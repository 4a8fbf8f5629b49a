#include "host/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/write_all.h"

namespace nuvexa {

namespace {

constexpr const char* kAttributeXattr = "user.DOSATTRIB";
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kArchive = 0x20;
constexpr uint8_t kKept = 0x27;  // read-only, hidden, system, archive

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string leafOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

time_t localTimeOf(const FileStamp& stamp) {
  struct tm when {};
  when.tm_year = stamp.year - 1900;
  when.tm_mon = stamp.month - 1;
  when.tm_mday = stamp.day;
  when.tm_hour = stamp.hour;
  when.tm_min = stamp.minute;
  when.tm_sec = stamp.second;
  when.tm_isdst = -1;
  return mktime(&when);
}

FileStamp stampOf(time_t when, bool* clamped) {
  struct tm local {};
  // A time too far out for a calendar year is out of DOS's range on its side.
  const bool known = localtime_r(&when, &local) != nullptr;
  const int64_t year = known ? int64_t{local.tm_year} + 1900 : (when < 0 ? 0 : INT64_MAX);
  const bool outside = year < kFirstDosStamp.year || year > kLastDosStamp.year;
  if (clamped) *clamped = outside;
  if (outside) return year < kFirstDosStamp.year ? kFirstDosStamp : kLastDosStamp;
  return {static_cast<uint16_t>(year),          static_cast<uint16_t>(local.tm_mon + 1),
          static_cast<uint16_t>(local.tm_mday), static_cast<uint16_t>(local.tm_hour),
          static_cast<uint16_t>(local.tm_min),  static_cast<uint16_t>(local.tm_sec)};
}

uint8_t localAttributes(int fd, mode_t mode) {
  char text[16] = {};
  const ssize_t length = fgetxattr(fd, kAttributeXattr, text, sizeof text - 1);
  uint8_t attributes = kArchive;  // what a file without the stored byte reads as
  if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    attributes = static_cast<uint8_t>(std::strtoul(text + 2, nullptr, 16) & (kKept & ~kReadOnly));
  }
  if ((mode & S_IWUSR) == 0) attributes |= kReadOnly;
  return attributes;
}

LocalFileSink::LocalFileSink(std::string path) : path_(std::move(path)) {}

LocalFileSink::~LocalFileSink() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) (void)unlink(temporary_.c_str());
}

bool LocalFileSink::failed(const std::string& what) {
  error_ = path_ + ": " + what + ": " + std::strerror(errno);
  return false;
}

bool LocalFileSink::begin(const FileStamp&) {
  // Beside the final name, so that the rename cannot cross file systems.
  std::string pattern = folderOf(path_) + "/." + leafOf(path_) + ".nuvexa-XXXXXX";
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return failed("cannot create a file in its folder");
  temporary_ = pattern;
  buffer_.reserve(kBuffer);
  return true;
}

bool LocalFileSink::write(const uint8_t* bytes, size_t count) {
  if (fd_ < 0) return false;
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  return buffer_.size() < kBuffer || flush();
}

bool LocalFileSink::flush() {
  if (!writeAll(fd_, buffer_.data(), buffer_.size())) return failed("cannot write");
  buffer_.clear();
  return true;
}

bool LocalFileSink::commit(const FileStamp& stamp, uint8_t attributes) {
  if (fd_ < 0 && !begin(stamp)) return false;
  if (!flush()) return false;
  const mode_t mode =
      static_cast<mode_t>(((attributes & kReadOnly) ? 0444 : 0666) & ~currentUmask());
  if (fchmod(fd_, mode) != 0) return failed("cannot set its mode");
  // Only what a plain file does not say already: without the stored byte a file reads as
  // archive and not read-only. A file system without user attributes keeps read-only only.
  if ((attributes & kKept & ~kReadOnly) != kArchive) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", attributes & kKept);
    if (fsetxattr(fd_, kAttributeXattr, text, std::strlen(text), 0) != 0 && errno != ENOTSUP &&
        errno != EOPNOTSUPP) {
      return failed("cannot keep its DOS attributes");
    }
  }
  const time_t when = localTimeOf(stamp);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  if (futimens(fd_, times) != 0) return failed("cannot set its date and time");
  // The content on the disk before the name: after a crash the final name holds the whole
  // file or what was there before, never a short one.
  if (fsync(fd_) != 0) return failed("cannot write");
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return failed("cannot write");
  if (rename(temporary_.c_str(), path_.c_str()) != 0) return failed("cannot give it its name");
  temporary_.clear();
  // And the name on the disk before the get is done.
  return syncFolder() || failed("cannot write its folder");
}

bool LocalFileSink::syncFolder() {
  const int folder = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  // Some file systems cannot sync a folder at all; they keep names as they keep them.
  const bool synced = fsync(folder) == 0 || errno == EINVAL || errno == ENOTSUP;
  const int error = errno;
  ::close(folder);
  errno = error;
  return synced;
}

std::unique_ptr<LocalFileSource> LocalFileSource::open(const std::string& path,
                                                       std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    error = path + ": cannot open it: " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + ": not a regular file";
    return nullptr;
  }
  std::unique_ptr<LocalFileSource> source(new LocalFileSource(fd));
  source->stamp_ = stampOf(st.st_mtim.tv_sec, &source->stampClamped_);
  source->attributes_ = localAttributes(fd, st.st_mode);
  source->size_ = static_cast<uint64_t>(st.st_size);
  return source;
}

LocalFileSource::~LocalFileSource() {
  ::close(fd_);
}

// A put asks for 128 bytes at a time: the file is read 64 KiB at a time, so a block costs
// a copy, not a system call.
std::ptrdiff_t LocalFileSource::read(uint8_t* out, size_t count) {
  if (next_ == buffer_.size()) {
    buffer_.resize(kBuffer);
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), kBuffer);
      if (n >= 0) {
        buffer_.resize(static_cast<size_t>(n));
        next_ = 0;
        break;
      }
      if (errno != EINTR) {
        buffer_.clear();
        next_ = 0;
        readError_ = errno;
        return -1;
      }
    }
  }
  const size_t n = std::min(count, buffer_.size() - next_);
  std::memcpy(out, buffer_.data() + next_, n);
  next_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool LocalFileSource::rewind() {
  if (lseek(fd_, 0, SEEK_SET) != 0) return false;
  buffer_.clear();
  next_ = 0;
  readError_ = 0;
  return true;
}

}  // namespace nuvexa
