// Sending a file to the host: a slot with its date and time, one slot per 128-byte block,
// each held until the host takes it (or cancels), then a slot with its attributes.
#pragma once

#include <cstdint>

#include "dirsvc/listing.h"
#include "mailbox/mailbox.h"
#include "mailbox/outcome.h"
#include "platform/dos.h"

namespace nuvexa {

class Sender {
 public:
  Sender(Mailbox& box, Dos& dos, Listing& listing, Waiter& waiter)
      : box_(box), dos_(dos), listing_(listing), waiter_(waiter) {}

  Outcome sendFile();  // CMD_SEND_FILE

 private:
  Outcome lookUpSize(const char* name, uint32_t& size);
  void sendStamp();
  // The blocks, each held until the host takes it or cancels the send.
  Outcome sendBlocks(uint32_t remaining, bool& cancelled);
  // The bytes of the source file 128 at a time; past its end, 1Ah.
  void readBlock(uint8_t* block);
  // Waits while the slot holds the block; the host frees it or cancels the send.
  Outcome awaitTaken(bool& cancelled);
  void closeSource();

  Mailbox& box_;
  Dos& dos_;
  Listing& listing_;
  Waiter& waiter_;
  uint16_t handle_ = 0;
  bool open_ = false;
  bool atEnd_ = false;
};

}  // namespace nuvexa
