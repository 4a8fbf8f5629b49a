#include "transfer/receiver.h"

#include "protocol/file_stamp.h"

namespace nuvexa {

namespace {
// The most a block may carry: its bytes must lie inside the slot's 130-byte data area.
constexpr uint8_t kLargestBlock = kDataSize - 1;
// Names tried for a new file beside an existing one before the receive gives up.
constexpr uint16_t kNameTries = 64;
// What a file may not be for a receive to replace it: DOS would refuse to create over it.
constexpr uint8_t kNotReplaceable = kAttrReadOnly | kAttrVolume | kAttrDirectory;
}  // namespace

bool Receiver::closeFile() {
  if (!open_) return true;
  open_ = false;
  return dos_.closeFile(handle_) == kDosOk;
}

Outcome Receiver::awaitCode(uint8_t code) {
  while (box_.code() != code) {
    const Outcome outcome = waiter_.waitPoll();
    if (!outcome.proceeding()) return outcome;
  }
  return Outcome::proceed();
}

Outcome Receiver::receiveFile() {
  box_.readCounted(0, kMaxName, name_);
  const Outcome outcome = receive();
  if (!outcome.proceeding()) {
    // A reset abandons the transfer and a quit leaves what was written; either way the file
    // is closed, so no handle is lost. A replacement left unfinished goes, and the old
    // file stays: what was written of it was never the file the host named. A file that
    // stays gets every block the host saw taken.
    if (replacing_) held_ = 0;
    if (open_) (void)flush();
    (void)closeFile();  // nothing to report: the exchange is over
    if (replacing_ && created_) (void)dos_.deleteFile(temporary_);
  }
  held_ = 0;
  replacing_ = false;
  return outcome;
}

bool Receiver::freeNameBeside(char* out) {
  uint16_t folder = 0;  // the length of the folder part, up to the last separator
  for (uint16_t i = 0; name_[i] != '\0'; ++i) {
    if (name_[i] == '\\' || name_[i] == '/' || name_[i] == ':')
      folder = static_cast<uint16_t>(i + 1);
  }
  for (uint16_t i = 0; i < folder; ++i) out[i] = name_[i];
  // ~NVXnnnn.$$$, nnnn the serial in hexadecimal: a name no host tool hands out.
  static constexpr char kName[] = "~NVX0000.$$$";
  static constexpr uint16_t kNameSize = sizeof(kName);  // its NUL included
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (uint16_t tries = 0; tries < kNameTries; ++tries) {
    ++serial_;
    char* at = out + folder;
    for (uint16_t i = 0; i < kNameSize; ++i) at[i] = kName[i];
    for (uint16_t i = 0; i < 4; ++i) at[4 + i] = kDigits[(serial_ >> (12 - 4 * i)) & 0x0F];
    uint8_t attributes = 0;
    const uint16_t result = dos_.getAttributes(out, attributes);
    if (result == kDosFileNotFound) return true;
    if (result != kDosOk) return false;  // the folder itself cannot be reached
  }
  return false;
}

void Receiver::create() {
  held_ = 0;
  roomKnown_ = false;
  open_ = false;
  created_ = false;
  replacing_ = false;
  // An empty name names no file: nothing is created, and any block with bytes fails.
  if (name_[0] == '\0') return;
  uint8_t attributes = 0;
  if (dos_.getAttributes(name_, attributes) == kDosOk) {
    // The create a DOS kernel would refuse is refused here too, before anything is made.
    if ((attributes & kNotReplaceable) != 0) return;
    replacing_ = true;
    if (!freeNameBeside(temporary_)) return;
  }
  created_ = dos_.createFile(target(), 0, handle_) == kDosOk;
  open_ = created_;
}

Outcome Receiver::receive() {
  create();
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
      if (!writeBlock(false)) return fail();
      box_.setCode(SLOT_FREE);
      box_.advance();
      continue;
    }
    if (code == HOST_LAST_BLOCK) {
      // The last block is answered only once the file is whole on the disk under its name,
      // so that a success the host is told of is one.
      if (!writeBlock(true) || !complete(date, time)) return fail();
      box_.setCode(SLOT_FREE);
      box_.advance();
      outcome = awaitCode(HOST_FILE_ATTR);
      if (!outcome.proceeding()) return outcome;
      // Not reported to the host: the exchange has no code for it.
      if (created_) (void)dos_.setAttributes(name_, box_.data(0));
      box_.setCode(SLOT_FREE);
      box_.advance();
      return Outcome::proceed();
    }
    outcome = waiter_.waitPoll();
    if (!outcome.proceeding()) return outcome;
  }
}

bool Receiver::complete(uint16_t date, uint16_t time) {
  if (!open_) return true;  // nothing was created, and nothing was written
  if (!flush()) return false;
  // Set on the open file, so the close keeps it. A date that cannot be set has no code to
  // travel by; the close reports what it could not apply.
  (void)dos_.setFileTime(handle_, date, time);
  // The close writes what the disk still holds back: a failure there loses bytes.
  if (!closeFile()) return false;
  return !replacing_ || replaceOld();
}

bool Receiver::replaceOld() {
  // DOS renames only to a name that is free: the old file steps aside under a name of its
  // own first, so that some version is under a name at every moment.
  char aside[kPathSize];
  if (!freeNameBeside(aside)) return false;
  if (dos_.renameFile(name_, aside) != kDosOk) return false;
  if (dos_.renameFile(temporary_, name_) != kDosOk) {
    // The old file goes back; the failure path removes the new one. Should even that fail,
    // the old file stays whole under the name it stepped aside to.
    (void)dos_.renameFile(aside, name_);
    return false;
  }
  // The new file is in place: a copy of the old one that cannot be removed is left beside it
  // rather than failing a receive that succeeded.
  (void)dos_.deleteFile(aside);
  return true;
}

bool Receiver::writeOut(const uint8_t* bytes, uint16_t count) {
  uint16_t written = 0;
  if (dos_.writeFile(handle_, bytes, count, written) != kDosOk) written = 0;
  return written == count;
}

bool Receiver::flush() {
  const uint16_t count = held_;
  held_ = 0;
  if (count == 0) return true;
  roomKnown_ = false;  // the drive's free space has changed
  return writeOut(buffer_.bytes, count);
}

uint32_t Receiver::freeBytes() {
  // The drive the name starts with, else the current one.
  uint8_t drive = 0;
  if (name_[0] != '\0' && name_[1] == ':')
    drive = static_cast<uint8_t>((name_[0] | 0x20) - 'a' + 1);
  const DiskSpace space = dos_.diskSpace(drive);
  if (space.sectorsPerCluster == kDiskSpaceInvalid) return 0;
  // Two 16-bit figures multiply within 32 bits; the third may not, and more than 4 GiB free
  // is as good as unlimited here.
  const uint32_t cluster = static_cast<uint32_t>(space.sectorsPerCluster) * space.bytesPerSector;
  if (cluster != 0 && space.freeClusters > UINT32_MAX / cluster) return UINT32_MAX;
  return space.freeClusters * cluster;
}

bool Receiver::writeBlock(bool last) {
  const uint8_t count = box_.data(0);
  if (count > kLargestBlock) return false;
  if (count == 0) return true;
  if (!open_) return false;
  if (held_ + count > TransferBuffer::kSize && !flush()) return false;
  // A file of one block is written at once: asking for the free space would cost a call.
  if (!roomKnown_ && !(last && held_ == 0)) {
    room_ = freeBytes();
    roomKnown_ = true;
  }
  if (!roomKnown_ || held_ + count > room_) {
    // Perhaps more than the drive takes: DOS decides, block by block.
    if (!flush()) return false;
    uint8_t bytes[kLargestBlock];
    box_.readData(1, bytes, count);
    roomKnown_ = false;
    return writeOut(bytes, count);
  }
  box_.readData(1, buffer_.bytes + held_, count);
  held_ = static_cast<uint16_t>(held_ + count);
  return true;
}

Outcome Receiver::fail() {
  held_ = 0;          // the file goes: what it still holds is never written
  (void)closeFile();  // the file goes: what its close reports changes nothing
  // Only a file this receive made is removed: a failed create leaves alone whatever
  // already had that name, and a replacement that failed leaves the old file as it was.
  // The host learns of the failure from REPLY_WRITE_FAILED whether or not the partial
  // file could be removed.
  if (created_) (void)dos_.deleteFile(target());
  created_ = false;
  box_.setCode(REPLY_WRITE_FAILED);
  box_.advance();
  const Outcome outcome = awaitCode(HOST_FAILURE_SEEN);
  if (!outcome.proceeding()) return outcome;
  box_.setCode(SLOT_FREE);
  box_.advance();
  return Outcome::proceed();
}

}  // namespace nuvexa
