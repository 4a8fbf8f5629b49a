// A receive driven slot by slot over the raw ring, for tests that stop it half-way (a quit,
// a signal, a window cut short) and look at what the agent kept.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_ring.h"
#include "protocol/codes.h"
#include "protocol/file_stamp.h"

namespace nuvexa::test {

// Hands over one block, which the agent has taken when this returns.
inline void postBlock(HostRing& ring, const std::vector<uint8_t>& block,
                      std::chrono::milliseconds deadline) {
  ring.setData(ring.slot(), 0, static_cast<uint8_t>(block.size()));
  ring.writeData(ring.slot(), 1, block.data(), static_cast<uint16_t>(block.size()));
  ring.post(HOST_BLOCK);
  ASSERT_TRUE(ring.waitFor(ring.slot(), SLOT_FREE, deadline));
  ring.next();
}

// Starts a receive of `name` and hands over its stamp (2000-01-02 03:04:06) and one block;
// the agent then waits for the next block.
inline void startReceive(HostRing& ring, const std::string& name,
                         const std::vector<uint8_t>& block, std::chrono::milliseconds deadline) {
  ASSERT_TRUE(ring.post(CMD_RECEIVE_FILE, &name));
  ASSERT_TRUE(ring.waitFor(ring.slot(), SLOT_FREE, deadline));
  ring.next();
  const uint8_t stamp[kFileStampSize] = {0xD0, 0x07, 1, 0, 2, 0, 3, 0, 4, 0, 6, 0};
  ring.writeData(ring.slot(), 0, stamp, sizeof(stamp));
  ring.post(HOST_FILE_STAMP);
  ASSERT_TRUE(ring.waitFor(ring.slot(), SLOT_FREE, deadline));
  ring.next();
  postBlock(ring, block, deadline);
}

}  // namespace nuvexa::test
