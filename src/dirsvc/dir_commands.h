// Directory and file commands and the drive list: probe, make, remove and change a
// directory, report the current directory, delete a file, list the drives that answer.
#pragma once

#include <cstdint>

#include "dirsvc/listing.h"
#include "mailbox/mailbox.h"
#include "mailbox/outcome.h"
#include "platform/dos.h"

namespace nuvexa {

class DirCommands {
 public:
  DirCommands(Mailbox& box, Dos& dos, Listing& listing, Waiter& waiter)
      : box_(box), dos_(dos), listing_(listing), waiter_(waiter) {}

  // Handlers: each works on the cursor's slot and ends with advance.
  Outcome probeDir();    // CMD_PROBE_DIR
  Outcome makeDir();     // CMD_MAKE_DIR
  Outcome removeDir();   // CMD_REMOVE_DIR
  Outcome changeDir();   // CMD_CHANGE_DIR
  Outcome currentDir();  // CMD_CURRENT_DIR
  Outcome deleteFile();  // CMD_DELETE_FILE
  Outcome listDrives();  // CMD_LIST_DRIVES

 private:
  // Waits until the cursor's slot is free for the agent to write.
  Outcome waitFree();
  void reply(bool ok);
  // Runs a DOS operation on the name in the request; replies by its result.
  Outcome onName(uint16_t (Dos::*operation)(const char*));

  Mailbox& box_;
  Dos& dos_;
  Listing& listing_;
  Waiter& waiter_;
};

}  // namespace nuvexa
