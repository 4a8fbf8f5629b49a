// Receiving a file from the host: the file is created, then written block by block as the
// host posts them, stamped with the host's date and time, and given its attributes. A
// block that cannot be written removes the partial file and is reported to the host.
//
// A file that already exists is never cut or removed before its replacement is whole: the
// bytes go into a new file beside it, which takes the old one's name only once the last
// block is written and the file closed. Whatever fails on the way, and a reset or quit in
// the middle, leave the old file as it was (bytes, date, attributes).
#pragma once

#include <cstdint>

#include "mailbox/mailbox.h"
#include "mailbox/outcome.h"
#include "platform/dos.h"
#include "protocol/codes.h"
#include "transfer/transfer_buffer.h"

namespace nuvexa {

class Receiver {
 public:
  Receiver(Mailbox& box, Dos& dos, Waiter& waiter, TransferBuffer& buffer)
      : box_(box), dos_(dos), waiter_(waiter), buffer_(buffer) {}

  Outcome receiveFile();  // CMD_RECEIVE_FILE

 private:
  // A name beside the file's own: its folder part and an 8.3 name of 12 characters.
  static constexpr uint16_t kPathSize = kMaxName + 12 + 1;

  // Creates the file, or for an existing one the file that will replace it.
  void create();
  Outcome receive();
  // The block in the cursor's slot, held or written; false when it cannot be.
  bool writeBlock(bool last);
  // Writes what the buffer holds; false when DOS took less.
  bool flush();
  // Bytes the file's drive has free for certain, by DOS's count of free clusters.
  uint32_t freeBytes();
  // Writes straight to the file; false when DOS took less.
  bool writeOut(const uint8_t* bytes, uint16_t count);
  // After the last block: the date set, the file closed and, for a replace, put in the old
  // one's place. False when any of that failed.
  bool complete(uint16_t date, uint16_t time);
  // The new file takes the old one's name; false, with the old file back under its name,
  // when it cannot.
  bool replaceOld();
  Outcome fail();
  // Waits until the cursor's slot holds the code.
  Outcome awaitCode(uint8_t code);
  // False when the close failed: bytes held back may not have reached the disk.
  bool closeFile();
  // The file being written: the name itself, or the new file beside the old one.
  const char* target() const { return replacing_ ? temporary_ : name_; }
  // A name in the file's folder that nothing has yet; false when none was found.
  bool freeNameBeside(char* out);

  Mailbox& box_;
  Dos& dos_;
  Waiter& waiter_;
  TransferBuffer& buffer_;
  uint16_t held_ = 0;  // bytes in the buffer, not yet written
  uint32_t room_ = 0;  // bytes the drive takes for certain beyond those held
  bool roomKnown_ = false;
  char name_[kMaxName + 1] = {};
  char temporary_[kPathSize] = {};
  uint16_t handle_ = 0;
  uint16_t serial_ = 0;  // the number in the last name freeNameBeside tried
  bool open_ = false;
  bool created_ = false;
  bool replacing_ = false;
};

}  // namespace nuvexa
