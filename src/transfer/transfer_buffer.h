// The bytes of the file being sent or received, moved to and from DOS in pieces far larger
// than a block: a DOS call costs about as much whatever it moves (on a real DOS machine
// under emulation, a third of a millisecond), so one call per 128-byte block would cap a
// copy near 0.4 MB/s. What travels on the wire is the same whatever the piece size.
//
// One buffer serves both directions: a send and a receive never run at the same time.
#pragma once

#include <cstdint>

namespace nuvexa {

struct TransferBuffer {
  static constexpr uint16_t kSize = 8192;
  uint8_t bytes[kSize];
};

}  // namespace nuvexa
