#include "dos16/int21_dos.h"

#include "dos16/int21.h"

namespace nuvexa::dos16 {
namespace {

// A call that fails with the carry flag set and the error code in AX.
uint16_t result(const Registers& r) {
  return r.carry ? (r.ax == 0 ? uint16_t{1} : r.ax) : kDosOk;
}

uint16_t byName(uint16_t function, const char* path) {
  Registers r;
  r.ax = function;
  r.dx = offsetOf(path);
  int21(r);
  return result(r);
}

}  // namespace

uint8_t* Int21Dos::searchRecord() {
  Registers r;
  r.ax = 0x2F00;
  int21(r);
  // The record is the program's own unless something moved it elsewhere; then make it ours
  // again at the default place, the second half of the program segment prefix.
  if (r.es != ownSegment()) {
    Registers set;
    set.ax = 0x1A00;
    set.dx = 0x80;
    int21(set);
    r.bx = 0x80;
  }
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.bx));
}

uint16_t Int21Dos::findFirst(const char* pattern, uint8_t attributeMask) {
  Registers r;
  r.ax = 0x4E00;
  r.cx = attributeMask;
  r.dx = offsetOf(pattern);
  int21(r);
  return result(r);
}

uint16_t Int21Dos::findNext() {
  Registers r;
  r.ax = 0x4F00;
  int21(r);
  return result(r);
}

DiskSpace Int21Dos::diskSpace(uint8_t drive) {
  Registers r;
  r.ax = 0x3600;
  r.dx = drive;
  int21(r);
  return {r.ax, r.bx, r.cx, r.dx};
}

uint8_t Int21Dos::currentDrive() {
  Registers r;
  r.ax = 0x1900;
  int21(r);
  return static_cast<uint8_t>(r.ax);
}

uint8_t Int21Dos::selectDrive(uint8_t drive) {
  Registers r;
  r.ax = 0x0E00;
  r.dx = drive;
  int21(r);
  return static_cast<uint8_t>(r.ax);
}

uint16_t Int21Dos::currentDirectory(uint8_t drive, char* out) {
  Registers r;
  r.ax = 0x4700;
  r.dx = drive;
  r.si = offsetOf(out);
  int21(r);
  return result(r);
}

uint16_t Int21Dos::makeDirectory(const char* path) {
  return byName(0x3900, path);
}

uint16_t Int21Dos::removeDirectory(const char* path) {
  return byName(0x3A00, path);
}

uint16_t Int21Dos::changeDirectory(const char* path) {
  return byName(0x3B00, path);
}

uint16_t Int21Dos::deleteFile(const char* path) {
  return byName(0x4100, path);
}

uint16_t Int21Dos::renameFile(const char* from, const char* to) {
  Registers r;
  r.ax = 0x5600;
  r.dx = offsetOf(from);
  r.di = offsetOf(to);  // ES:DI, ES being this program's segment as DS is
  int21(r);
  return result(r);
}

uint16_t Int21Dos::createFile(const char* path, uint8_t attributes, uint16_t& handle) {
  Registers r;
  r.ax = 0x3C00;
  r.cx = attributes;
  r.dx = offsetOf(path);
  int21(r);
  if (!r.carry) handle = r.ax;
  return result(r);
}

uint16_t Int21Dos::openFile(const char* path, uint8_t access, uint16_t& handle) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x3D00 | access);
  r.dx = offsetOf(path);
  int21(r);
  if (!r.carry) handle = r.ax;
  return result(r);
}

uint16_t Int21Dos::closeFile(uint16_t handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  int21(r);
  return result(r);
}

uint16_t Int21Dos::readFile(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = count;
  r.dx = offsetOf(buffer);
  int21(r);
  done = r.carry ? 0 : r.ax;
  return result(r);
}

uint16_t Int21Dos::writeFile(uint16_t handle, const uint8_t* buffer, uint16_t count,
                             uint16_t& done) {
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.dx = offsetOf(buffer);
  int21(r);
  done = r.carry ? 0 : r.ax;
  return result(r);
}

uint16_t Int21Dos::getFileTime(uint16_t handle, uint16_t& date, uint16_t& time) {
  Registers r;
  r.ax = 0x5700;
  r.bx = handle;
  int21(r);
  if (!r.carry) {
    date = r.dx;
    time = r.cx;
  }
  return result(r);
}

uint16_t Int21Dos::setFileTime(uint16_t handle, uint16_t date, uint16_t time) {
  Registers r;
  r.ax = 0x5701;
  r.bx = handle;
  r.cx = time;
  r.dx = date;
  int21(r);
  return result(r);
}

uint16_t Int21Dos::getAttributes(const char* path, uint8_t& attributes) {
  Registers r;
  r.ax = 0x4300;
  r.dx = offsetOf(path);
  int21(r);
  if (!r.carry) attributes = static_cast<uint8_t>(r.cx);
  return result(r);
}

uint16_t Int21Dos::setAttributes(const char* path, uint8_t attributes) {
  Registers r;
  r.ax = 0x4301;
  r.cx = attributes;
  r.dx = offsetOf(path);
  int21(r);
  return result(r);
}

}  // namespace nuvexa::dos16
