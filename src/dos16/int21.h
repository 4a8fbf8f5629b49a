// Software interrupts as a 16-bit DOS program makes them: the registers in, the registers
// and the carry flag out. DS and ES are the program's own segment throughout (the compiler
// relies on it), so a call that returns a segment in ES restores ES before going on.
#pragma once

#include <cstdint>

namespace nuvexa::dos16 {

struct Registers {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t si = 0;
  uint16_t di = 0;
  uint16_t es = 0;  // out only: ES as the interrupt left it
  bool carry = false;
};

// INT 21h.
void int21(Registers& r);

// The offset of an object of this program inside its segment, as DOS takes it in DX, SI, ...
inline uint16_t offsetOf(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// The program's own segment.
uint16_t ownSegment();

}  // namespace nuvexa::dos16
