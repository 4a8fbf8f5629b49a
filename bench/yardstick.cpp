/*
 * Measures how fast two processes can pass data through a shared ring laid out like the mailbox,
 * with no work beyond the protocol's handshakes. measureRing maps a file-backed window and forks.
 * The child streams blocks and then answers commands (agentSide), while the parent consumes the
 * blocks and posts commands, timing each phase (hostSide). The two sides share only the mapped
 * bytes: slot codes, slot data, the slot index and a ready flag, each handoff ordered by
 * acquire/release atomics. Both sides advance through the slots in the same order, so they stay in
 * step without exchanging positions.
 */
#include "yardstick.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "protocol/codes.h"

namespace nuvexa::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(60);
constexpr uint16_t kAnchor = 0;
// Told through data[0] of the last slot, which neither handshake uses.
constexpr uint16_t kReadyFlag = dataOffset(kAnchor, kRingSize - 1) + kDataSize - 1;

class Ring {
 public:
  explicit Ring(uint8_t* base) : base_(base) {}
  uint8_t code(uint16_t slot) const {
    return std::atomic_ref<uint8_t>(base_[codeOffset(kAnchor, slot)])
        .load(std::memory_order_acquire);
  }
  void setCode(uint16_t slot, uint8_t value) {
    std::atomic_ref<uint8_t>(base_[codeOffset(kAnchor, slot)])
        .store(value, std::memory_order_release);
  }
  void setSlotIndex(uint16_t slot) {
    std::atomic_ref<uint8_t>(base_[kAnchor + kSlotIndex])
        .store(static_cast<uint8_t>(slot), std::memory_order_release);
  }
  uint8_t* data(uint16_t slot) { return base_ + dataOffset(kAnchor, slot); }
  std::atomic_ref<uint8_t> flag() { return std::atomic_ref<uint8_t>(base_[kReadyFlag]); }

  // Spins (with the pause that tells the core it is a spin) until done() holds; false when
  // the deadline passed first.
  template <typename Done>
  static bool spin(Done done) {
    const Clock::time_point deadline = Clock::now() + kDeadline;
    for (uint32_t turn = 1;; ++turn) {
      if (done()) return true;
      // The clock is read only every 65536 turns (turn 65536, 131072, …) to keep now() out of the
      // spin, so a deadline is noticed slightly late.
      if ((turn & 0xFFFF) == 0 && Clock::now() > deadline) return false;
      __builtin_ia32_pause();
    }
  }

 private:
  uint8_t* base_;
};

uint16_t following(uint16_t slot) {
  // The index wraps around, so the slot after kRingSize - 1 is slot 0.
  return static_cast<uint16_t>((slot + 1) % kRingSize);
}

// The agent's side: a send's blocks, then command replies, as the agent's loop does them.
[[noreturn]] void agentSide(Ring ring, uint64_t blocks, uint32_t roundTrips) {
  uint8_t block[1 + kBlockSize];
  for (uint16_t i = 0; i < sizeof(block); ++i) block[i] = static_cast<uint8_t>(i * 13);
  // Byte 0 is the count of payload bytes; the host copies it along with all kBlockSize bytes.
  block[0] = kBlockSize;
  // Raised before the first block, so the host starts its clock only once the child is running.
  ring.flag().store(1, std::memory_order_release);
  uint16_t slot = 0;
  for (uint64_t i = 0; i < blocks; ++i) {
    if (!Ring::spin([&] { return ring.code(slot) == SLOT_FREE; })) _exit(1);
    std::memcpy(ring.data(slot), block, sizeof(block));
    ring.setCode(slot, i + 1 == blocks ? MSG_LAST_BLOCK : MSG_BLOCK);
    // Waiting for the host to free the slot keeps one block in flight, so each block costs a full
    // handshake.
    if (!Ring::spin([&] { return ring.code(slot) == SLOT_FREE; })) _exit(1);
    slot = following(slot);
    ring.setSlotIndex(slot);
  }
  for (uint32_t i = 0; i < roundTrips; ++i) {
    if (!Ring::spin([&] { return ring.code(slot) == CMD_CURRENT_DIR; })) _exit(1);
    ring.setCode(slot, REPLY_OK);
    slot = following(slot);
    ring.setSlotIndex(slot);
  }
  _exit(0);
}

double seconds(Clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

RingFigures hostSide(Ring ring, uint64_t blocks, uint32_t roundTrips) {
  RingFigures figures;
  if (!Ring::spin([&] { return ring.flag().load(std::memory_order_acquire) == 1; })) return {};
  uint8_t block[1 + kBlockSize];
  uint64_t checksum = 0;
  uint16_t slot = 0;
  Clock::time_point start = Clock::now();
  for (uint64_t i = 0; i < blocks; ++i) {
    if (!Ring::spin([&] { return ring.code(slot) != SLOT_FREE; })) return {};
    std::memcpy(block, ring.data(slot), sizeof(block));
    // Reading one varying byte per block keeps the copy from being dropped. With zero blocks the
    // checksum stays 0, and the figure is reported as 0 instead of dividing by a near-zero time.
    checksum += block[1 + (i & 127)];
    ring.setCode(slot, SLOT_FREE);
    slot = following(slot);
  }
  // For example, 1,000,000 blocks of 128 bytes in 0.5 s gives 256 MB/s.
  figures.streamMBps =
      checksum == 0 ? 0 : blocks * kBlockSize / seconds(Clock::now() - start) / 1e6;
  start = Clock::now();
  for (uint32_t i = 0; i < roundTrips; ++i) {
    // The commands start in the slot where streaming ended, which is where the child now waits.
    ring.setCode(slot, CMD_CURRENT_DIR);
    if (!Ring::spin([&] { return ring.code(slot) == REPLY_OK; })) return {};
    ring.setCode(slot, SLOT_FREE);
    slot = following(slot);
  }
  figures.roundTripNs = seconds(Clock::now() - start) * 1e9 / roundTrips;
  return figures;
}

}  // namespace

RingFigures measureRing(const char* path, uint64_t blocks, uint32_t roundTrips) {
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  constexpr size_t kWindow = 16384;
  void* base = ftruncate(fd, kWindow) == 0
                   ? mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  // The mapping outlives the descriptor and the name, so the file is removed from the folder even
  // if the run fails.
  close(fd);
  unlink(path);
  if (base == MAP_FAILED) return {};
  Ring ring(static_cast<uint8_t*>(base));
  const pid_t agent = fork();
  if (agent == 0) agentSide(ring, blocks, roundTrips);
  // A failed fork (a negative pid) yields zero figures.
  RingFigures figures = agent > 0 ? hostSide(ring, blocks, roundTrips) : RingFigures{};
  if (agent > 0) {
    int status = 0;
    // hostSide returns zero figures on any timeout. The child may still be spinning, so it is
    // killed rather than waited on for up to a full deadline.
    if (figures.roundTripNs == 0) kill(agent, SIGKILL);
    waitpid(agent, &status, 0);
    // A child that timed out exits with 1, or was killed, and either way the figures are zeroed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) figures = {};
  }
  munmap(base, kWindow);
  return figures;
}

}  // namespace nuvexa::bench
