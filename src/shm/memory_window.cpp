#include "shm/memory_window.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace nuvexa {

namespace {
using Word = uint64_t;
constexpr uint32_t kWordSize = sizeof(Word);

bool aligned(const uint8_t* at) {
  return reinterpret_cast<uintptr_t>(at) % kWordSize == 0;
}
}  // namespace

// A block is 129 bytes: copied a word at a time where the words are aligned, so a block
// costs a few dozen accesses instead of one per byte, and each access is still atomic
// (relaxed: the code byte written or read around the copy orders it).
void MemoryWindow::readBytes(uint16_t offset, uint8_t* out, uint16_t count) {
  uint32_t at = offset;
  const uint32_t end = at + count > size_ ? size_ : at + count;
  uint16_t i = 0;
  for (; at < end && !aligned(base_ + at); ++at) out[i++] = load(at, std::memory_order_relaxed);
  for (; at + kWordSize <= end; at += kWordSize, i = static_cast<uint16_t>(i + kWordSize)) {
    const Word word =
        std::atomic_ref<Word>(*reinterpret_cast<Word*>(base_ + at)).load(std::memory_order_relaxed);
    __builtin_memcpy(out + i, &word, kWordSize);
  }
  for (; at < end; ++at) out[i++] = load(at, std::memory_order_relaxed);
  for (; i < count; ++i) out[i] = 0;  // past the window: as readByte gives it
}

void MemoryWindow::writeBytes(uint16_t offset, const uint8_t* bytes, uint16_t count) {
  uint32_t at = offset;
  const uint32_t end = at + count > size_ ? size_ : at + count;
  uint16_t i = 0;
  for (; at < end && !aligned(base_ + at); ++at) store(at, bytes[i++], std::memory_order_relaxed);
  for (; at + kWordSize <= end; at += kWordSize, i = static_cast<uint16_t>(i + kWordSize)) {
    Word word;
    __builtin_memcpy(&word, bytes + i, kWordSize);
    std::atomic_ref<Word>(*reinterpret_cast<Word*>(base_ + at))
        .store(word, std::memory_order_relaxed);
  }
  for (; at < end; ++at) store(at, bytes[i++], std::memory_order_relaxed);
}

uint32_t* MemoryWindow::word(uint16_t offset) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(base_ + offset) & ~uintptr_t{3};
  if (at < reinterpret_cast<uintptr_t>(base_) ||
      at + 4 > reinterpret_cast<uintptr_t>(base_) + size_) {
    return nullptr;
  }
  return reinterpret_cast<uint32_t*>(at);
}

bool MemoryWindow::sleepOn(uint16_t offset, uint32_t nanoseconds) {
  uint32_t* at = word(offset);
  if (at == nullptr) return false;
  const uint32_t seen = std::atomic_ref<uint32_t>(*at).load(std::memory_order_acquire);
  const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000u),
                         static_cast<long>(nanoseconds % 1'000'000'000u)};
  // Woken, timed out, interrupted, or the word changed before the sleep began: all mean
  // "look again". A window file cut short gives EFAULT here, which the window guard
  // reports on its next check.
  (void)syscall(SYS_futex, at, FUTEX_WAIT, seen, &timeout, nullptr, 0);
  return true;
}

void MemoryWindow::wakeSleepers(uint16_t offset) {
  uint32_t* at = word(offset);
  if (at != nullptr) (void)syscall(SYS_futex, at, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace nuvexa
