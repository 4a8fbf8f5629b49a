/*
 * The copy's thread writes each block into the cache file through the sink and then counts it
 * under the mutex, waking readers that wait on the condition variable for the copy to begin, for
 * enough bytes, or for its end. finish records that end, and cancel is seen only at the sink's
 * next block.
 */
#include "mount/fetch.h"

#include <unistd.h>

#include <cerrno>

namespace nuvexa::mount {

Fetch::~Fetch() {
  ::close(fd_);
}

bool Fetch::CountingSink::begin(const FileStamp&) {
  const std::lock_guard<std::mutex> lock(fetch_.mutex_);
  fetch_.begun_ = true;
  fetch_.changed_.notify_all();
  return true;
}

bool Fetch::CountingSink::write(const uint8_t* bytes, size_t count) {
  size_t left = count;
  while (left > 0) {
    const ssize_t n = ::write(fetch_.fd_, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the cache's disk is full: the copy ends short, and fails
    bytes += n;
    left -= static_cast<size_t>(n);
  }
  // Bytes are counted only after all of them are in the file, so a woken reader never reads beyond
  // what was written.
  const std::lock_guard<std::mutex> lock(fetch_.mutex_);
  fetch_.arrived_ += count;
  fetch_.changed_.notify_all();
  // False once cancelled, which stops the copy at this block.
  return !fetch_.cancelled_;
}

void Fetch::finish(int error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  error_ = error;
  changed_.notify_all();
}

int Fetch::awaitBegun(std::chrono::steady_clock::duration limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, limit, [this] { return begun_ || done_; })) return -EIO;
  return done_ ? error_ : 0;
}

int Fetch::awaitBytes(uint64_t end, std::chrono::steady_clock::duration limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The limit is on silence, not on the whole copy: each block that arrives restarts it.
  for (;;) {
    if (arrived_ >= end || done_) break;
    const uint64_t before = arrived_;
    if (!changed_.wait_for(lock, limit, [&] { return arrived_ != before || done_; })) return -EIO;
  }
  // A copy that ended cleanly but short, say 1000 bytes awaited up to 4096, gives 0, so the read
  // goes ahead.
  return arrived_ >= end ? 0 : error_;
}

void Fetch::cancel() {
  const std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
}

bool Fetch::done() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return done_;
}

bool Fetch::failed() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return done_ && error_ != 0;
}

}  // namespace nuvexa::mount
