// Receiving a file from the host: the file is created, then written block by block as the
// host posts them, stamped with the host's date and time, and given its attributes. A
// block that cannot be written removes the partial file and is reported to the host.
#pragma once

#include <cstdint>

#include "mailbox/mailbox.h"
#include "mailbox/outcome.h"
#include "platform/dos.h"
#include "protocol/codes.h"

namespace nuvexa {

class Receiver {
 public:
  Receiver(Mailbox& box, Dos& dos, Waiter& waiter) : box_(box), dos_(dos), waiter_(waiter) {}

  Outcome receiveFile();  // CMD_RECEIVE_FILE

 private:
  Outcome receive(const char* name);
  bool writeBlock();
  Outcome fail(const char* name);
  // Waits until the cursor's slot holds the code.
  Outcome awaitCode(uint8_t code);
  void closeFile();

  Mailbox& box_;
  Dos& dos_;
  Waiter& waiter_;
  uint16_t handle_ = 0;
  bool open_ = false;
  bool created_ = false;
};

}  // namespace nuvexa
