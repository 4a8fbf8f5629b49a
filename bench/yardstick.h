// The ring's physical limit on this machine: two processes over a window file with the
// mailbox layout, doing exactly the handshakes of the protocol and nothing else. Whatever
// the agent and the host library add shows as the distance from these figures.
#pragma once

#include <cstdint>

namespace nuvexa::bench {

struct RingFigures {
  double streamMBps = 0;   // 128-byte blocks, one send handshake each
  double roundTripNs = 0;  // a command code posted, the reply code seen, the slot freed
};

// Runs both measurements with a second process forked for the agent's side, over a fresh
// window file at `path` (removed afterwards). Every wait has a deadline: a side that stops
// answering ends the measurement with figures of 0.
RingFigures measureRing(const char* path, uint64_t blocks, uint32_t roundTrips);

}  // namespace nuvexa::bench
