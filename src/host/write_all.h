// All of a buffer to a descriptor, through short writes and EINTR.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace nuvexa {

// False when a write fails, with errno set (ENOSPC where the system wrote nothing and said
// no more); `written` counts what went out either way.
inline bool writeAll(int fd, const void* bytes, size_t count, size_t* written = nullptr) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  bool ok = true;
  while (done < count) {
    const ssize_t n = ::write(fd, at + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return ok;
}

}  // namespace nuvexa
