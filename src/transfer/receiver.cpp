#include "transfer/receiver.h"

#include "protocol/file_stamp.h"

namespace nuvexa {

namespace {
// The most a block may carry: its bytes must lie inside the slot's 130-byte data area.
constexpr uint8_t kLargestBlock = kDataSize - 1;
}  // namespace

void Receiver::closeFile() {
  if (!open_) return;
  // The close keeps the date set on the handle. The host has already had its reply for
  // the last block, so a failure here has no code to travel by; the virtual DOS stores
  // every date the host can send (impossible ones by its clamping rule), and a host that
  // must be sure reads the stamp back with a send.
  (void)dos_.closeFile(handle_);
  open_ = false;
}

Outcome Receiver::awaitCode(uint8_t code) {
  while (box_.code() != code) {
    const Outcome outcome = waiter_.waitPoll();
    if (!outcome.proceeding()) return outcome;
  }
  return Outcome::proceed();
}

Outcome Receiver::receiveFile() {
  char name[kMaxName + 1];
  box_.readCounted(0, kMaxName, name);
  const Outcome outcome = receive(name);
  // A reset abandons the transfer and a quit leaves what was written: either way the file
  // is closed, so no handle is lost.
  closeFile();
  return outcome;
}

Outcome Receiver::receive(const char* name) {
  // An empty name names no file: nothing is created, and any block with bytes fails.
  created_ = name[0] != '\0' && dos_.createFile(name, 0, handle_) == kDosOk;
  open_ = created_;
  box_.setCode(SLOT_FREE);
  box_.advance();

  Outcome outcome = awaitCode(HOST_FILE_STAMP);
  if (!outcome.proceeding()) return outcome;
  FileStamp stamp;
  stamp.year = box_.dataWord(0);
  stamp.month = box_.dataWord(2);
  stamp.day = box_.dataWord(4);
  stamp.hour = box_.dataWord(6);
  stamp.minute = box_.dataWord(8);
  stamp.second = box_.dataWord(10);
  const uint16_t date = packDate(stamp);
  const uint16_t time = packTime(stamp);
  box_.setCode(SLOT_FREE);
  box_.advance();

  for (;;) {
    // A host that fills slots ahead finds the next block waiting: it is taken at once, and
    // the agent polls only when there is nothing to take.
    const uint8_t code = box_.code();
    if (code == HOST_BLOCK) {
      if (!writeBlock()) return fail(name);
      box_.setCode(SLOT_FREE);
      box_.advance();
      continue;
    }
    if (code == HOST_LAST_BLOCK) {
      if (!writeBlock()) return fail(name);
      box_.setCode(SLOT_FREE);
      box_.advance();
      // Set on the open file, so the close keeps them.
      // Not reported to the host: the exchange has no code for it (see closeFile).
      if (open_) (void)dos_.setFileTime(handle_, date, time);
      closeFile();
      outcome = awaitCode(HOST_FILE_ATTR);
      if (!outcome.proceeding()) return outcome;
      // Not reported to the host: the exchange has no code for it.
      if (created_) (void)dos_.setAttributes(name, box_.data(0));
      box_.setCode(SLOT_FREE);
      box_.advance();
      return Outcome::proceed();
    }
    outcome = waiter_.waitPoll();
    if (!outcome.proceeding()) return outcome;
  }
}

bool Receiver::writeBlock() {
  const uint8_t count = box_.data(0);
  if (count > kLargestBlock) return false;
  if (count == 0) return true;
  if (!open_) return false;
  uint8_t bytes[kLargestBlock];
  box_.readData(1, bytes, count);
  uint16_t written = 0;
  if (dos_.writeFile(handle_, bytes, count, written) != kDosOk) written = 0;
  return written == count;
}

Outcome Receiver::fail(const char* name) {
  closeFile();
  // Only a file this receive made is removed: a failed create leaves alone whatever
  // already had that name.
  // The host learns of the failure from REPLY_WRITE_FAILED whether or not the partial
  // file could be removed.
  if (created_) (void)dos_.deleteFile(name);
  box_.setCode(REPLY_WRITE_FAILED);
  box_.advance();
  const Outcome outcome = awaitCode(HOST_FAILURE_SEEN);
  if (!outcome.proceeding()) return outcome;
  box_.setCode(SLOT_FREE);
  box_.advance();
  return Outcome::proceed();
}

}  // namespace nuvexa
