/*
 * Handles the directory commands on the mailbox slot under the cursor. Each handler reads its
 * request from the slot's data, calls DOS through the path helpers, writes a reply code and any
 * data, then advances the cursor. probeDir also gives the expanded directory to the Listing as its
 * list path, so a later list-again searches it. listDrives instead fills one slot per answering
 * drive, waiting for the host to free each slot before it writes the next.
 */
#include "dirsvc/dir_commands.h"

#include "dirsvc/paths.h"

namespace nuvexa {

void DirCommands::reply(bool ok) {
  box_.setCode(ok ? REPLY_OK : REPLY_FAIL);
  box_.advance();
}

Outcome DirCommands::probeDir() {
  char request[kMaxName + 1];
  const uint8_t requestLength = box_.readCounted(0, kMaxName, request);
  char path[kPathBuffer];
  uint16_t length = expandPath(dos_, request, requestLength, path);
  // expandPath can return up to kPathBuffer - 1 characters; the cut keeps the path within the
  // reply's counted field and the list path.
  if (length > kMaxName) length = kMaxName;
  path[length] = '\0';
  char remembered[kPathBuffer];
  // The drive and directory in force before the probe, so that the change made by the existence
  // test can be undone afterwards.
  const uint8_t rememberedLength = currentDirPath(dos_, remembered);
  // A trailing backslash goes, except on a root such as "C:\" (length 3): "C:\DOS\" becomes
  // "C:\DOS".
  if (length > 3 && path[length - 1] == '\\') path[--length] = '\0';
  listing_.setListPath(path, static_cast<uint8_t>(length));

  box_.writeCounted(1, path, static_cast<uint8_t>(length));
  // The drive number from the letter, 1 = A: as freeBytes takes it: 'C' (67) - 64 = 3.
  const uint8_t drive = static_cast<uint8_t>(path[0] - 64);
  // The free bytes sit just behind the counted path; a drive that does not answer gives -1,
  // written as FFFFFFFFh.
  box_.setDataLong(static_cast<uint16_t>(2 + length),
                   static_cast<uint32_t>(freeBytes(dos_, drive)));
  // Changing into the directory is the existence test; it also leaves the probed drive's
  // own current directory there, as a DOS CD to another drive does.
  const bool exists = changeDirPath(dos_, path, length) == kDosOk;
  box_.setData(0, exists ? ENTRY_DIRECTORY : ENTRY_FILE);
  box_.setCode(exists ? REPLY_OK : REPLY_FAIL);
  changeDirPath(dos_, remembered, rememberedLength);
  box_.advance();
  return Outcome::proceed();
}

Outcome DirCommands::onName(uint16_t (Dos::*operation)(const char*)) {
  char name[kMaxName + 1];
  box_.readCounted(0, kMaxName, name);
  reply((dos_.*operation)(name) == kDosOk);
  return Outcome::proceed();
}

Outcome DirCommands::makeDir() {
  return onName(&Dos::makeDirectory);
}

// Any refusal is a failure, a directory that still holds files included.
Outcome DirCommands::removeDir() {
  return onName(&Dos::removeDirectory);
}

Outcome DirCommands::changeDir() {
  // The request is used as it lies in the slot, beyond the usual 79 characters.
  constexpr uint8_t kLongest = 127;
  char path[kLongest + 1];
  const uint8_t length = box_.readCounted(0, kLongest, path);
  reply(changeDirPath(dos_, path, length) == kDosOk);
  return Outcome::proceed();
}

Outcome DirCommands::currentDir() {
  char path[kPathBuffer];
  const uint8_t length = currentDirPath(dos_, path);
  box_.writeCounted(0, path, length);
  reply(true);
  return Outcome::proceed();
}

Outcome DirCommands::deleteFile() {
  return onName(&Dos::deleteFile);
}

Outcome DirCommands::waitFree() {
  // Polls until the host marks the slot free; an outcome that does not proceed, such as a break,
  // is returned at once.
  while (box_.code() != SLOT_FREE) {
    const Outcome outcome = waiter_.waitPoll();
    if (!outcome.proceeding()) return outcome;
  }
  return Outcome::proceed();
}

Outcome DirCommands::listDrives() {
  // The request slot is handed back as free before the first drive is written into the next one.
  box_.setCode(SLOT_FREE);
  box_.advance();
  Outcome outcome = waitFree();
  if (!outcome.proceeding()) return outcome;
  // Drives 3 to 26 are C: to Z:; A: and B: are never probed.
  for (uint8_t drive = 3; drive <= 26; ++drive) {
    if (diskBytes(dos_, drive) == -1) continue;
    const char root[3] = {static_cast<char>(drive + 64), ':', '\\'};
    box_.writeCounted(0, root, 3);
    box_.setCode(MSG_DRIVE);
    box_.advance();
    outcome = waitFree();
    if (!outcome.proceeding()) return outcome;
  }
  // The end marker follows the last drive.
  box_.setCode(MSG_DRIVES_END);
  box_.advance();
  return Outcome::proceed();
}

}  // namespace nuvexa
