// NVXWIN.COM: the window service for NUVEXA.COM on a real DOS machine, as a resident
// program. It keeps a 16 KiB window, zeroed, with the signature at its offset 0, at a
// physical address that is a multiple of 4 KiB (so that a host sharing the machine's RAM can
// map exactly its pages), answers INT 0Bh AX = 010Eh with the window's segment in ES, and
// publishes a discovery record 16 bytes before its INT 0Bh handler, so that a host finds
// the window from the RAM alone by following IVT[0Bh] (docs/protocol.md, "A window inside a
// machine's memory").
//
// It also makes an idle agent cheap: INT 2Fh AX = 1680h, when no handler that was there
// before answers it, halts until the next interrupt; the timer runs faster so that the halt
// is short, and ticks reach the BIOS at its own 18.2 Hz on average: each fast tick adds its
// divisor to a 16-bit count, and the tick at which the count carries goes on to the BIOS
// (65536 being the BIOS's own divisor, its clock stays exact).
//
//   NVXWIN       install (exit 1 when it is installed already)
//   NVXWIN /U    remove it, when its vectors are still the ones it set (else exit 1)
//   any other option: one line, exit 2
  .code16
  .set kWindowBytes, 16384
  .set kWindowParagraphs, kWindowBytes / 16
  // Each wake of a halted machine costs the emulator's host about 0.17 ms of a core, mostly
  // its own threads handing over: about 239 wakes a second keep an idle machine near 4 % of
  // a core (FreeDOS in QEMU) and a first answer within 4.2 ms.
  .set kTimerDivisor, 5000
  .set kRecordVersion, 1

  .text
  .globl _start
_start:
  jmp install

// ---------------------------------------------------------------- the resident part
  .balign 4
old0B: .word 0, 0
old2F: .word 0, 0
old08: .word 0, 0
// Where the tick count (a word) lives: the paragraph right after the window, a page with no
// code in it. An emulator that translates code throws away what it translated from a page
// at every write there, and the count changes at every tick.
ticksAt: .word 0

// The discovery record: 16 bytes that end where the INT 0Bh handler begins.
  .balign 16
record:
  .ascii "NVXW"                 // +0  magic
  .word kRecordVersion          // +4  version
recordSegment: .word 0          // +6  the window's segment
  .long kWindowBytes            // +8  the window's size in bytes
recordPhysical: .long 0         // +12 the window's physical address (segment * 16)
int0B:
  pushf
  cmpw $0x010E, %ax
  jne 1f
  // INT 0Bh is also IRQ3's vector: when IRQ3 is in service this is no call for us.
  pushw %ax
  movb $0x0B, %al               // OCW3: read the in-service register
  outb %al, $0x20
  inb $0x20, %al
  testb $0x08, %al
  movb $0x0A, %al               // OCW3: back to the request register, as the BIOS expects
  outb %al, $0x20
  popw %ax
  jnz 1f
  popf
  movw %cs:recordSegment, %es
  iret                          // every flag as the caller had it
1:
  popf
  ljmp *%cs:old0B

int2F:
  cmpw $0x1680, %ax
  je 1f
  ljmp *%cs:old2F
1:
  pushf                         // the handler that was there first stays in charge
  lcall *%cs:old2F
  testb %al, %al
  jz 2f
  sti                           // nobody answered: wait for the next interrupt
  hlt
  xorb %al, %al
2:
  iret

int08:
  pushw %bx
  movw %cs:ticksAt, %bx
  addw $kTimerDivisor, %cs:(%bx)
  jc 1f
  popw %bx
  pushw %ax
  movb $0x20, %al               // end of interrupt for a tick the BIOS does not see
  outb %al, $0x20
  popw %ax
  iret
1:
  popw %bx
  ljmp *%cs:old08
residentEnd:

// ---------------------------------------------------------------- installing, removing
install:
  cld
  movw $0x81, %si
1:
  lodsb
  cmpb $' ', %al
  je 1b
  cmpb $'\t', %al
  je 1b
  cmpb $'\r', %al
  je doInstall
  cmpb $'/', %al
  jne badOption
  lodsb
  orb $0x20, %al
  cmpb $'u', %al
  jne badOption
2:
  lodsb
  cmpb $' ', %al
  je 2b
  cmpb $'\t', %al
  je 2b
  cmpb $'\r', %al
  je doRemove
badOption:
  movw $msgUsage, %dx
  movb $2, %al
  jmp quit

// ES:BX = IVT[0Bh]; ZF set when a copy of this service is there.
findInstalled:
  movw $0x350B, %ax
  int $0x21
  cmpw $int0B, %bx
  jne 1f
  cmpl $0x5758564E, %es:record  // "NVXW"
  jne 1f
  cmpw $kRecordVersion, %es:record+4
1:
  ret

doInstall:
  call findInstalled
  jne 1f
  movw $msgTwice, %dx
  movb $1, %al
  jmp quit
1:
  // The window: the first 4 KiB boundary after the resident code.
  xorl %eax, %eax
  movw %cs, %ax
  shll $4, %eax
  addl $residentEnd + 4095, %eax
  andl $0xFFFFF000, %eax
  movl %eax, recordPhysical
  shrl $4, %eax
  movw %ax, recordSegment
  addw $kWindowParagraphs, %ax
  jc 2f
  movw %ax, %bx                 // the tick count's paragraph, as an offset from CS
  movw %cs, %cx
  subw %cx, %bx
  shlw $4, %bx
  movw %bx, ticksAt
  incw %ax
  jz 2f
  cmpw 2, %ax                   // PSP:2, the first segment past our memory
  jbe 3f
2:
  movw $msgMemory, %dx
  movb $1, %al
  jmp quit
3:
  pushw %es
  movw recordSegment, %es
  xorw %di, %di
  movw $kWindowBytes / 2, %cx
  xorw %ax, %ax
  rep stosw
  xorw %di, %di
  movw $signature, %si
  movw $signatureEnd - signature, %cx
  rep movsb
  popw %es
  movw ticksAt, %bx
  movw $0, (%bx)

  movw $0x350B, %ax
  int $0x21
  movw %bx, old0B
  movw %es, old0B+2
  movw $0x352F, %ax
  int $0x21
  movw %bx, old2F
  movw %es, old2F+2
  movw $0x3508, %ax
  int $0x21
  movw %bx, old08
  movw %es, old08+2
  pushw %cs
  popw %es
  movw $0x250B, %ax
  movw $int0B, %dx
  int $0x21
  movw $0x252F, %ax
  movw $int2F, %dx
  int $0x21
  cli
  movw $0x2508, %ax
  movw $int08, %dx
  int $0x21
  movb $0x36, %al               // timer 0, mode 3, the faster rate
  outb %al, $0x43
  movw $kTimerDivisor, %ax
  outb %al, $0x40
  movb %ah, %al
  outb %al, $0x40
  sti

  // The environment is not needed resident.
  movw 0x2C, %es
  movb $0x49, %ah
  int $0x21
  movw $0, 0x2C

  movw recordSegment, %ax
  movw $msgSegment, %di
  call hex4
  movl recordPhysical, %eax
  shrl $4, %eax
  movw $msgPhysical, %di
  call hex4
  movw $msgInstalled, %dx
  movb $0x09, %ah
  int $0x21
  movw recordSegment, %dx
  addw $kWindowParagraphs + 1, %dx  // the window and the tick count's paragraph
  movw %cs, %ax
  subw %ax, %dx
  movw $0x3100, %ax
  int $0x21

doRemove:
  call findInstalled
  je 1f
  movw $msgAbsent, %dx
  movb $1, %al
  jmp quit
1:
  movw %es, %bp                 // the resident copy's segment
  movw $0x352F, %ax
  int $0x21
  movw $msgHooked2F, %dx
  cmpw $int2F, %bx
  jne 2f
  movw %es, %ax
  cmpw %bp, %ax
  jne 2f
  movw $0x3508, %ax
  int $0x21
  movw $msgHooked08, %dx
  cmpw $int08, %bx
  jne 2f
  movw %es, %ax
  cmpw %bp, %ax
  je 3f
2:
  movb $1, %al
  jmp quit
3:
  cli
  movb $0x36, %al               // timer 0 back to 18.2 Hz
  outb %al, $0x43
  xorb %al, %al
  outb %al, $0x40
  outb %al, $0x40
  pushw %ds
  movw %bp, %ds
  movw $0x2508, %ax
  ldsw old08, %dx
  int $0x21
  movw %bp, %ds
  movw $0x252F, %ax
  ldsw old2F, %dx
  int $0x21
  movw %bp, %ds
  movw $0x250B, %ax
  ldsw old0B, %dx
  int $0x21
  popw %ds
  sti
  movw %bp, %es
  movb $0x49, %ah
  int $0x21
  movw $msgRemoved, %dx
  xorb %al, %al

// DX: a '$'-terminated line; AL: the exit code.
quit:
  pushw %ax
  movb $0x09, %ah
  int $0x21
  popw %ax
  movb $0x4C, %ah
  int $0x21

// AX as four hex digits at DS:DI.
hex4:
  movw $4, %cx
1:
  rolw $4, %ax
  movb %al, %bl
  andb $0x0F, %bl
  addb $'0', %bl
  cmpb $'9', %bl
  jbe 2f
  addb $'A' - '9' - 1, %bl
2:
  movb %bl, (%di)
  incw %di
  loop 1b
  ret

signature:
  .byte 13
  .ascii "Nuvexa V3.2.5"
signatureEnd:
msgInstalled:
  .ascii "NVXWIN: window service installed, window at "
msgSegment:
  .ascii "0000:0000 (physical "
msgPhysical:
  .ascii "00000h), 16 KiB\r\n$"
msgTwice:
  .ascii "NVXWIN: the window service is installed already\r\n$"
msgAbsent:
  .ascii "NVXWIN: not removed: the window service is not installed, or another program hooked INT 0Bh after it\r\n$"
msgHooked2F:
  .ascii "NVXWIN: not removed: another program hooked INT 2Fh after it\r\n$"
msgHooked08:
  .ascii "NVXWIN: not removed: another program hooked INT 08h after it\r\n$"
msgRemoved:
  .ascii "NVXWIN: window service removed\r\n$"
msgMemory:
  .ascii "NVXWIN: not enough memory for the window\r\n$"
msgUsage:
  .ascii "NVXWIN: unknown option; usage: NVXWIN [/U]\r\n$"

  .section .note.GNU-stack, "", @progbits
