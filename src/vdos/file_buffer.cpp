#include "vdos/file_buffer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vdos/file_io.h"

namespace nuvexa::vdos {
namespace {

// The host has no room for the bytes, as opposed to not knowing how to reserve it.
bool noRoom(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Writes at most count bytes at `at`; a full disk or a file-size limit is a short count, and
// only a refusal of the very first byte for another reason fails.
bool writeAt(FileIo& io, int fd, const uint8_t* bytes, uint64_t count, uint64_t at,
             uint64_t& written) {
  written = 0;
  while (written < count) {
    const ssize_t put =
        io.pwrite(fd, bytes + written, count - written, static_cast<off_t>(at + written));
    if (put < 0 && errno == EINTR) continue;
    if (put > 0) {
      written += static_cast<uint64_t>(put);
      continue;
    }
    const bool full = put == 0 || noRoom(errno);
    return written > 0 || full;
  }
  return true;
}

// One read at `at`: the bytes read, 0 at the end of the file, -1 on an error.
ptrdiff_t readAt(FileIo& io, int fd, uint8_t* out, size_t count, uint64_t at) {
  ssize_t got = 0;
  do {
    got = io.pread(fd, out, count, static_cast<off_t>(at));
  } while (got < 0 && errno == EINTR);
  return got;
}

uint64_t fileSizeLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

}  // namespace

void FileBuffer::start(int fd, uint64_t size, FileIo& io) {
  *this = FileBuffer{};
  io_ = &io;
  fd_ = fd;
  size_ = size;
  // Room reserved ahead is not held to the limit, but the bytes written into it are.
  sizeLimit_ = fileSizeLimit();
}

bool FileBuffer::inWindow() const {
  return mode_ == Mode::reading && position_ >= windowStart_ &&
         position_ - windowStart_ < windowLength_;
}

ptrdiff_t FileBuffer::fill() {
  mode_ = Mode::empty;
  windowLength_ = 0;
  if (!window_) window_ = std::make_unique_for_overwrite<uint8_t[]>(kSize);
  const ptrdiff_t got = readAt(*io_, fd_, window_.get(), kSize, position_);
  if (got <= 0) return got;
  mode_ = Mode::reading;
  windowStart_ = position_;
  windowLength_ = static_cast<size_t>(got);
  return got;
}

ptrdiff_t FileBuffer::readSome(uint8_t* out, size_t count) {
  if (direct_) return readAt(*io_, fd_, out, count, position_);
  if (!inWindow()) {
    const ptrdiff_t filled = fill();
    if (filled <= 0) return filled;
  }
  const size_t offset = static_cast<size_t>(position_ - windowStart_);
  const size_t got = std::min(count, windowLength_ - offset);
  std::memcpy(out, window_.get() + offset, got);
  return static_cast<ptrdiff_t>(got);
}

bool FileBuffer::read(uint8_t* out, uint16_t count, uint16_t& done) {
  done = 0;
  // A read-write handle reads what it wrote; a loss is reported by its next write.
  (void)flush();
  while (done < count) {
    const ptrdiff_t got = readSome(out + done, count - done);
    if (got < 0) return done > 0;
    if (got == 0) break;
    done = static_cast<uint16_t>(done + got);
    position_ += static_cast<uint64_t>(got);
  }
  return true;
}

int FileBuffer::reserve(uint64_t from, uint64_t to) const {
  int result = 0;
  do {
    result = io_->fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                            static_cast<off_t>(to - from));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

bool FileBuffer::roomFor(uint64_t count) {
  const uint64_t end = position_ + count;
  if (end > sizeLimit_) return false;  // room was reserved past it, but bytes do not go there
  if (end <= reservedEnd_) return true;
  if (!reserves_) return false;
  // Past the end, beyond a hole a seek left: the hole takes no room, so reserving from
  // here would claim room for bytes before it that were never reserved. Straight writes.
  if (position_ > reservedEnd_ && position_ > size_) return false;
  const uint64_t from = std::max(reservedEnd_, position_);
  // A chunk ahead, so that most writes find their room already reserved; when the disk has
  // no such chunk left, this write's bytes alone.
  for (const uint64_t to : {std::max(end, from + kReserveChunk), end}) {
    const int error = reserve(from, to);
    if (error == 0) {
      reservedEnd_ = to;
      return true;
    }
    if (!noRoom(error)) {  // a file system that cannot reserve: straight writes, as ever
      reserves_ = false;
      return false;
    }
  }
  return false;
}

void FileBuffer::hold(const uint8_t* bytes, uint64_t count) {
  if (mode_ != Mode::writing) {
    if (!window_) window_ = std::make_unique_for_overwrite<uint8_t[]>(kSize);
    mode_ = Mode::writing;
    windowStart_ = position_;
    windowLength_ = 0;
  }
  std::memcpy(window_.get() + windowLength_, bytes, count);
  windowLength_ += count;
}

bool FileBuffer::writeThrough(const uint8_t* bytes, uint64_t count, uint64_t& written) const {
  return writeAt(*io_, fd_, bytes, count, position_, written);
}

bool FileBuffer::write(const uint8_t* bytes, uint64_t count, uint64_t& written) {
  written = 0;
  if (failed_) return false;
  dropWindow();
  if (count == 0) return true;
  if (!direct_ && count <= kSize && roomFor(count)) {
    if (windowLength_ + count > kSize && !flush()) return false;
    hold(bytes, count);
    written = count;
  } else {
    // What is held back goes first: the bytes land in the order they were written.
    if (!flush() || !writeThrough(bytes, count, written)) return false;
  }
  position_ += written;
  size_ = std::max(size_, position_);
  return true;
}

bool FileBuffer::cut() {
  dropWindow();
  if (!flush()) return false;
  if (io_->ftruncate(fd_, static_cast<off_t>(position_)) != 0) return false;
  size_ = position_;
  // Cutting gives back the room past the new end; extending leaves a hole before it.
  reservedEnd_ = position_;
  return true;
}

bool FileBuffer::seek(uint64_t to) {
  const bool flushed = flush();
  dropWindow();
  position_ = to;
  return flushed;
}

bool FileBuffer::flush() {
  if (mode_ != Mode::writing) return true;
  uint64_t written = 0;
  const bool complete = writeAt(*io_, fd_, window_.get(), windowLength_, windowStart_, written) &&
                        written == windowLength_;
  mode_ = Mode::empty;
  windowLength_ = 0;
  if (!complete) failed_ = true;
  return complete;
}

void FileBuffer::dropWindow() {
  if (mode_ != Mode::reading) return;
  mode_ = Mode::empty;
  windowLength_ = 0;
}

void FileBuffer::goDirect() {
  (void)flush();
  dropWindow();
  direct_ = true;
  window_.reset();
}

void FileBuffer::refreshSize() {
  struct stat st {};
  if (fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
}

bool FileBuffer::finish() {
  const bool kept = flush() && !failed_;
  // The size the host has, not the one tracked: another handle may have written further.
  struct stat st {};
  if (reservedEnd_ > size_ && fstat(fd_, &st) == 0 &&
      reservedEnd_ > static_cast<uint64_t>(st.st_size)) {
    // Cutting at the very end gives back the blocks reserved past it; the bytes stay.
    (void)io_->ftruncate(fd_, st.st_size);
  }
  window_.reset();
  mode_ = Mode::empty;
  windowLength_ = 0;
  return kept;
}

}  // namespace nuvexa::vdos
