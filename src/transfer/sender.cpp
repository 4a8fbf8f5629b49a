#include "transfer/sender.h"

#include <cstring>

#include "protocol/file_stamp.h"

namespace nuvexa {

namespace {
constexpr uint8_t kEndOfFile = 0x1A;  // what the reader delivers past the end of the file
constexpr uint16_t kQuickTurns = 256;
}  // namespace

void Sender::closeSource() {
  if (!open_) return;
  // Read only: a failed close loses nothing.
  (void)dos_.closeFile(handle_);
  open_ = false;
}

void Sender::refill(uint16_t wanted) {
  at_ = 0;
  length_ = 0;
  if (!smallReads_) {
    if (dos_.readFile(handle_, buffer_.bytes, TransferBuffer::kSize, length_) == kDosOk) {
      if (length_ == 0) atEnd_ = true;
      return;
    }
    // What the file held before the fault still goes: the same reads as a block at a time
    // would have made, from where the big one left off.
    smallReads_ = true;
  }
  if (dos_.readFile(handle_, buffer_.bytes, wanted, length_) != kDosOk || length_ == 0) {
    length_ = 0;
    atEnd_ = true;
  }
}

void Sender::readBlock(uint8_t* block) {
  uint16_t filled = 0;
  while (filled < kBlockSize && open_ && !atEnd_) {
    if (at_ == length_) {
      refill(static_cast<uint16_t>(kBlockSize - filled));
      continue;
    }
    uint16_t piece = static_cast<uint16_t>(length_ - at_);
    if (piece > kBlockSize - filled) piece = static_cast<uint16_t>(kBlockSize - filled);
    std::memcpy(block + filled, buffer_.bytes + at_, piece);
    at_ = static_cast<uint16_t>(at_ + piece);
    filled = static_cast<uint16_t>(filled + piece);
  }
  while (filled < kBlockSize) block[filled++] = kEndOfFile;
}

Outcome Sender::awaitTaken(bool& cancelled) {
  cancelled = false;
  while (box_.code() != SLOT_FREE) {
    const Outcome outcome = waiter_.waitPoll();
    if (!outcome.proceeding()) return outcome;
    if (box_.code() == HOST_CANCEL) {
      cancelled = true;
      box_.setCode(SLOT_FREE);
      box_.advance();
      return outcome;
    }
  }
  return Outcome::proceed();
}

Outcome Sender::sendFile() {
  char name[kMaxName + 1];  // room for the NUL that ends the search pattern
  box_.readCounted(0, kMaxName, name);
  box_.setCode(SLOT_FREE);

  uint32_t remaining = 0;
  Outcome outcome = lookUpSize(name, remaining);
  if (!outcome.proceeding()) return outcome;
  // A file that cannot be opened is sent as an empty one with a zero stamp and attribute:
  // the host still gets the whole sequence it expects, and no bytes from elsewhere.
  atEnd_ = false;
  smallReads_ = false;
  at_ = length_ = 0;
  open_ = dos_.openFile(name, kOpenRead, handle_) == kDosOk;
  const bool opened = open_;
  if (!opened) remaining = 0;
  box_.advance();

  sendStamp();
  bool cancelled = false;
  outcome = sendBlocks(remaining, cancelled);
  closeSource();
  if (!outcome.proceeding() || cancelled) return outcome;

  // A file that could not be opened (a folder, no handle left) was sent as nothing: its
  // attributes are not reported either.
  uint8_t attributes = 0;
  if (!opened || dos_.getAttributes(name, attributes) != kDosOk) attributes = 0;
  box_.setData(0, attributes);
  box_.setCode(MSG_FILE_ATTR);
  box_.advance();
  return Outcome::proceed();
}

// The size comes from the directory entry; the search that finds it runs between a push
// and a pop, so a listing in progress goes on afterwards.
Outcome Sender::lookUpSize(const char* name, uint32_t& size) {
  const Outcome outcome = listing_.pushSearchState();
  if (!outcome.proceeding()) return outcome;
  const uint8_t* record = dos_.searchRecord();
  size = 0;
  if (dos_.findFirst(name, kFindAllEntries) == kDosOk) size = findRecordSize(record);
  listing_.popSearchState();
  return outcome;
}

void Sender::sendStamp() {
  uint16_t date = 0;
  uint16_t time = 0;
  if (!open_ || dos_.getFileTime(handle_, date, time) != kDosOk) date = time = 0;
  const FileStamp stamp = unpackStamp(date, time);
  const uint16_t words[6] = {stamp.year, stamp.month,  stamp.day,
                             stamp.hour, stamp.minute, stamp.second};
  for (uint16_t i = 0; i < 6; ++i) box_.setDataWord(static_cast<uint16_t>(2 * i), words[i]);
  box_.setCode(MSG_FILE_STAMP);
  box_.advance();
}

Outcome Sender::sendBlocks(uint32_t remaining, bool& cancelled) {
  for (;;) {
    while (box_.code() != SLOT_FREE) {
      const Outcome outcome = waiter_.waitPoll();
      if (!outcome.proceeding()) return outcome;
    }
    uint8_t block[1 + kBlockSize];
    readBlock(block + 1);
    // The count is unsigned, so a file of 2 GiB or more is still sent whole.
    const uint32_t count = remaining < kBlockSize ? remaining : kBlockSize;
    remaining -= count;
    block[0] = static_cast<uint8_t>(count);
    box_.writeData(0, block, sizeof(block));
    const bool last = count < kBlockSize;
    const uint8_t sent = last ? MSG_LAST_BLOCK : MSG_BLOCK;
    box_.setCode(sent);
    if (last) closeSource();
    // A host that keeps up answers within a few hundred nanoseconds.
    (void)box_.spinWhile(sent, kQuickTurns);
    const Outcome outcome = awaitTaken(cancelled);
    if (!outcome.proceeding() || cancelled) return outcome;
    box_.advance();
    if (last) return outcome;
  }
}

}  // namespace nuvexa
