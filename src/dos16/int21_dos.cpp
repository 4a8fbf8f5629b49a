#include "dos16/int21_dos.h"

#include "dos16/int21.h"

namespace nuvexa::dos16 {
namespace {

// One INT 21h call with the registers set up as given: the MS-DOS result code (kDosOk with
// the carry clear, else the error code in AX, never 0), and the registers as DOS left them
// in r for what the call returns.
uint16_t dosCall(Registers& r) {
  int21(r);
  return r.carry ? (r.ax == 0 ? uint16_t{1} : r.ax) : kDosOk;
}

// A call whose only argument is a path in DS:DX.
uint16_t byName(uint16_t function, const char* path) {
  Registers r{.ax = function, .dx = offsetOf(path)};
  return dosCall(r);
}

}  // namespace

uint8_t* Int21Dos::searchRecord() {
  // Only this program moves its own record, and it never does: it is set once, at the
  // default place (the second half of the program segment prefix), and not asked for again,
  // which would cost a DOS call for every listing and every file sent.
  if (!recordSet_) {
    Registers set{.ax = 0x1A00, .dx = kRecordOffset};
    (void)dosCall(set);  // set the DTA cannot fail
    recordSet_ = true;
  }
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(kRecordOffset));
}

uint16_t Int21Dos::findFirst(const char* pattern, uint8_t attributeMask) {
  Registers r{.ax = 0x4E00, .cx = attributeMask, .dx = offsetOf(pattern)};
  return dosCall(r);
}

uint16_t Int21Dos::findNext() {
  Registers r{.ax = 0x4F00};
  return dosCall(r);
}

DiskSpace Int21Dos::diskSpace(uint8_t drive) {
  Registers r{.ax = 0x3600, .dx = drive};
  (void)dosCall(r);  // an invalid drive is AX = FFFFh, which the caller reads
  return {r.ax, r.bx, r.cx, r.dx};
}

uint8_t Int21Dos::currentDrive() {
  // Only this program changes the current drive while it runs, and only by selectDrive: the
  // answer holds until then, and a command that names no drive costs one DOS call fewer.
  if (knownDrive_ == kUnknownDrive) {
    Registers r{.ax = 0x1900};
    (void)dosCall(r);  // cannot fail: AL is the drive
    knownDrive_ = static_cast<uint8_t>(r.ax);
  }
  return knownDrive_;
}

uint8_t Int21Dos::selectDrive(uint8_t drive) {
  Registers r{.ax = 0x0E00, .dx = drive};
  (void)dosCall(r);             // cannot fail: AL is the number of drives
  knownDrive_ = kUnknownDrive;  // an invalid drive leaves the current one: DOS tells which
  knownDirDrive_ = kNoDrive;
  return static_cast<uint8_t>(r.ax);
}

uint16_t Int21Dos::currentDirectory(uint8_t drive, char* out) {
  // As with the drive: a drive's current directory changes only by this program's
  // changeDirectory, so the last answer is kept for the drive it was for.
  const uint8_t number = drive == 0 ? static_cast<uint8_t>(currentDrive() + 1) : drive;
  if (number != knownDirDrive_) {
    Registers r{.ax = 0x4700, .dx = number, .si = offsetOf(knownDir_)};
    const uint16_t failed = dosCall(r);
    if (failed) return failed;
    knownDirDrive_ = number;
  }
  for (uint16_t i = 0; i < kCurrentDirSize; ++i) out[i] = knownDir_[i];
  return kDosOk;
}

uint16_t Int21Dos::makeDirectory(const char* path) {
  return byName(0x3900, path);
}

uint16_t Int21Dos::removeDirectory(const char* path) {
  return byName(0x3A00, path);
}

uint16_t Int21Dos::changeDirectory(const char* path) {
  knownDirDrive_ = kNoDrive;
  return byName(0x3B00, path);
}

uint16_t Int21Dos::deleteFile(const char* path) {
  return byName(0x4100, path);
}

uint16_t Int21Dos::renameFile(const char* from, const char* to) {
  // ES:DI, ES being this program's segment as DS is.
  Registers r{.ax = 0x5600, .dx = offsetOf(from), .di = offsetOf(to)};
  return dosCall(r);
}

uint16_t Int21Dos::createFile(const char* path, uint8_t attributes, uint16_t& handle) {
  Registers r{.ax = 0x3C00, .cx = attributes, .dx = offsetOf(path)};
  const uint16_t failed = dosCall(r);
  if (!failed) handle = r.ax;
  return failed;
}

uint16_t Int21Dos::openFile(const char* path, uint8_t access, uint16_t& handle) {
  Registers r{.ax = static_cast<uint16_t>(0x3D00 | access), .dx = offsetOf(path)};
  const uint16_t failed = dosCall(r);
  if (!failed) handle = r.ax;
  return failed;
}

uint16_t Int21Dos::closeFile(uint16_t handle) {
  Registers r{.ax = 0x3E00, .bx = handle};
  return dosCall(r);
}

uint16_t Int21Dos::readFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  Registers r{.ax = 0x3F00, .bx = handle, .cx = count, .dx = offsetOf(buffer)};
  const uint16_t failed = dosCall(r);
  done = failed ? 0 : r.ax;
  return failed;
}

uint16_t Int21Dos::writeFile(uint16_t handle, const uint8_t* buffer, uint16_t count,
                             uint16_t& done) {
  Registers r{.ax = 0x4000, .bx = handle, .cx = count, .dx = offsetOf(buffer)};
  const uint16_t failed = dosCall(r);
  done = failed ? 0 : r.ax;
  return failed;
}

uint16_t Int21Dos::getFileTime(uint16_t handle, uint16_t& date, uint16_t& time) {
  Registers r{.ax = 0x5700, .bx = handle};
  const uint16_t failed = dosCall(r);
  if (!failed) {
    date = r.dx;
    time = r.cx;
  }
  return failed;
}

uint16_t Int21Dos::setFileTime(uint16_t handle, uint16_t date, uint16_t time) {
  Registers r{.ax = 0x5701, .bx = handle, .cx = time, .dx = date};
  return dosCall(r);
}

uint16_t Int21Dos::getAttributes(const char* path, uint8_t& attributes) {
  Registers r{.ax = 0x4300, .dx = offsetOf(path)};
  const uint16_t failed = dosCall(r);
  if (!failed) attributes = static_cast<uint8_t>(r.cx);
  return failed;
}

uint16_t Int21Dos::setAttributes(const char* path, uint8_t attributes) {
  Registers r{.ax = 0x4301, .cx = attributes, .dx = offsetOf(path)};
  return dosCall(r);
}

}  // namespace nuvexa::dos16
