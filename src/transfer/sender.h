// Sending a file to the host: a slot with its date and time, one slot per 128-byte block,
// each held until the host takes it (or cancels), then a slot with its attributes.
#pragma once

#include <cstdint>

#include "dirsvc/listing.h"
#include "mailbox/mailbox.h"
#include "mailbox/outcome.h"
#include "platform/dos.h"
#include "transfer/transfer_buffer.h"

namespace nuvexa {

class Sender {
 public:
  Sender(Mailbox& box, Dos& dos, Listing& listing, Waiter& waiter, TransferBuffer& buffer)
      : box_(box), dos_(dos), listing_(listing), waiter_(waiter), buffer_(buffer) {}

  Outcome sendFile();  // CMD_SEND_FILE

 private:
  Outcome lookUpSize(const char* name, uint32_t& size);
  void sendStamp();
  // The blocks, each held until the host takes it or cancels the send.
  Outcome sendBlocks(uint32_t remaining, bool& cancelled);
  // The bytes of the source file 128 at a time; past its end, 1Ah.
  void readBlock(uint8_t* block);
  // The next piece of the file into the buffer, up to `wanted` bytes once a big read has
  // failed; at the end of the file or on an error, the send reads no more.
  void refill(uint16_t wanted);
  // Waits while the slot holds the block; the host frees it or cancels the send.
  Outcome awaitTaken(bool& cancelled);
  void closeSource();

  Mailbox& box_;
  Dos& dos_;
  Listing& listing_;
  Waiter& waiter_;
  TransferBuffer& buffer_;
  uint16_t handle_ = 0;
  bool open_ = false;
  bool atEnd_ = false;
  // Where a big read failed, reads of what each block still lacks decide how it ends.
  bool smallReads_ = false;
  uint16_t at_ = 0;      // the next byte of the buffer to send
  uint16_t length_ = 0;  // the bytes the buffer holds
};

}  // namespace nuvexa
