/*
 * Implements the 16-bit DOS services: the window handed out by INT 0Bh, console lines through INT
 * 21h, a free list of fixed blocks, and an idle that watches the mailbox. DosIdle reads the window
 * and anchor that WindowService16 recorded, so until window() has been called its fingerprint is
 * 0.
 */
#include "dos16/dos16_platform.h"

#include <new>

#include "dos16/int21.h"
#include "protocol/codes.h"
#include "mailbox/mailbox.h"

extern "C" {
extern volatile uint8_t dos16BreakSeen;
void dos16BreakHandler();
}

namespace nuvexa::dos16 {

Window* WindowService16::window() {
  uint32_t ax = 0x010E;
  uint16_t segment = 0;
  asm volatile(
      "pushw %%es\n\t"
      "int $0x0b\n\t"
      "movw %%es, %[segment]\n\t"
      "popw %%es"
      : "+a"(ax), [segment] "=rm"(segment)
      :
      : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
  // Getting back the program's own segment means no service answered: a window of size 0, holding
  // no mailbox.
  const uint32_t size = segment == ownSegment() ? 0 : 0x10000;
  window_ = new (storage_) SegmentWindow(segment, size);
  // Located now, while the signature is still whole.
  const Located found = locate(*window_);
  anchor_ = found.found ? found.anchor : 0;
  return window_;
}

void DosConsole::writeLine(const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  static const char kEnd[2] = {'\r', '\n'};
  Registers r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = length;
  r.dx = offsetOf(text);
  int21(r);
  // Cleared so that the first call's outputs (AX holds the count written) do not leak into the
  // second.
  r = Registers{};
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = 2;
  r.dx = offsetOf(kEnd);
  int21(r);
}

PoolHeap::PoolHeap() {
  // Linked from the top down, so blocks_[0] is the first block handed out.
  for (uint16_t i = kBlocks; i > 0; --i) {
    blocks_[i - 1].next = free_;
    free_ = &blocks_[i - 1];
  }
}

void* PoolHeap::allocate(uint16_t size) {
  if (size > kBlockSize || free_ == nullptr) return nullptr;
  Block* block = free_;
  free_ = block->next;
  return block;
}

void PoolHeap::release(void* block) {
  if (block == nullptr) return;
  Block* returned = static_cast<Block*>(block);
  returned->next = free_;
  free_ = returned;
}

uint16_t DosIdle::fingerprint() {
  Window* window = service_.current();
  if (window == nullptr) return 0;
  const uint16_t anchor = service_.anchor();
  // SlotIndex seeds the sum and each code byte is rotated in, so a change in the index or in a
  // code normally gives a different value.
  uint16_t sum = window->readCode(static_cast<uint16_t>(anchor + kSlotIndex));
  for (uint16_t i = 0; i < kRingSize; ++i) {
    const uint8_t code = window->readCode(static_cast<uint16_t>(anchor + i));
    sum = static_cast<uint16_t>((sum << 1 | sum >> 15) ^ code);
  }
  return sum;
}

void DosIdle::idle() {
  const uint16_t now = fingerprint();
  if (now != last_) {
    last_ = now;
    quiet_ = 0;
    return;
  }
  // Only after kQuietTurns (2000) unchanged turns does each further call give the time slice away.
  if (quiet_ < kQuietTurns) {
    ++quiet_;
    return;
  }
  uint32_t ax = 0x1680;
  asm volatile("int $0x2f" : "+a"(ax) : : "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
}

bool DosIdle::breakRequested() {
  return dos16BreakSeen != 0;
}

void DosIdle::catchBreak() {
  Registers r;
  r.ax = 0x2523;
  r.dx = offsetOf(reinterpret_cast<const void*>(&dos16BreakHandler));
  int21(r);
}

}  // namespace nuvexa::dos16
