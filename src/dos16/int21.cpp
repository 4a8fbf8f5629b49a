/*
 * Runs INT 21h through inline assembly, loading Registers into the general registers and copying
 * them back with the carry taken by SETC. It also reads CS as the program's own segment.
 */
#include "dos16/int21.h"

namespace nuvexa::dos16 {

void int21(Registers& r) {
  uint32_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx, si = r.si, di = r.di;
  uint16_t es = 0;
  uint8_t carry = 0;
  // ES is pushed and popped around the call so that it equals DS again afterwards; the value the
  // interrupt left is stored before the pop.
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "setc %[carry]\n\t"
      "movw %%es, %[es]\n\t"
      "popw %%es"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si),
        "+D"(di), [carry] "=qm"(carry), [es] "=rm"(es)
      :
      : "memory", "cc");
  r.ax = static_cast<uint16_t>(ax);
  r.bx = static_cast<uint16_t>(bx);
  r.cx = static_cast<uint16_t>(cx);
  r.dx = static_cast<uint16_t>(dx);
  r.si = static_cast<uint16_t>(si);
  r.di = static_cast<uint16_t>(di);
  r.es = es;
  r.carry = carry != 0;
}

uint16_t ownSegment() {
  uint16_t segment = 0;
  asm volatile("movw %%cs, %0" : "=rm"(segment));
  return segment;
}

}  // namespace nuvexa::dos16
