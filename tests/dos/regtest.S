// REGTEST.COM: NVXWIN's INT 0Bh, seen from a DOS program. For AX = 010Eh, with the carry
// and direction flags set and clear, only ES may change (to the window's segment); for any
// other AX the call goes on to the handler that was there before NVXWIN (found through the
// copy it keeps 2Ch bytes before its handler, swapped for a counting one for the test).
// One line per case on stdout: "ok NAME" or "FAIL NAME".
  .code16
  .text
  .globl _start
_start:
  cld
  xorw %bp, %bp                 // case number
cases:
  // case bits: 1 = carry, 2 = direction
  movw %bp, %ax
  movw %ax, flagBits
  movw $0x1111, %bx
  movw $0x2222, %cx
  movw $0x3333, %dx
  movw $0x4444, %si
  movw $0x5555, %di
  pushw %bp
  movw $0x6666, %bp
  pushf
  popw %ax
  andw $0xFBFE, %ax             // CF and DF clear
  testw $1, flagBits
  jz 1f
  orw $0x0001, %ax
1:
  testw $2, flagBits
  jz 2f
  orw $0x0400, %ax
2:
  pushw %ax
  popf
  pushf
  popw before
  movw %sp, spBefore
  movw $0x010E, %ax
  int $0x0B
  pushf
  popw after
  cld
  movw %es, gotEs
  pushw %ds
  popw %es
  cmpw $0x010E, %ax
  jne bad
  cmpw $0x1111, %bx
  jne bad
  cmpw $0x2222, %cx
  jne bad
  cmpw $0x3333, %dx
  jne bad
  cmpw $0x4444, %si
  jne bad
  cmpw $0x5555, %di
  jne bad
  cmpw $0x6666, %bp
  jne bad
  cmpw spBefore, %sp
  jne bad
  movw before, %ax
  cmpw after, %ax
  jne bad
  movw %cs, %ax
  cmpw gotEs, %ax
  je bad                        // ES must name the window, not stay ours
  movw $msgOk, %dx
  jmp 3f
bad:
  movw $msgFail, %dx
3:
  popw %bp
  call say
  movw %bp, %ax
  addb $'0', %al
  movb %al, caseDigit
  movw $caseLine, %dx
  call say
  incw %bp
  cmpw $4, %bp
  jb cases

  // Chaining: any other AX reaches the previous handler, registers untouched.
  movw $0x350B, %ax
  int $0x21                     // ES:BX = NVXWIN's handler
  movw %es:-0x2C(%bx), %ax
  movw %ax, saved
  movw %es:-0x2A(%bx), %ax
  movw %ax, saved+2
  cli
  movw $counting, %es:-0x2C(%bx)
  movw %cs, %es:-0x2A(%bx)
  sti
  pushw %es
  pushw %bx
  movw $0x1234, %ax
  pushw %ds
  popw %es
  int $0x0B
  movw %es, %cx
  popw %bx
  popw %es
  cli
  movw saved, %dx
  movw %dx, %es:-0x2C(%bx)
  movw saved+2, %dx
  movw %dx, %es:-0x2A(%bx)
  sti
  movw $msgFail, %dx
  cmpw $1, count
  jne 4f
  cmpw $0x1234, %ax
  jne 4f
  movw %ds, %ax
  cmpw %ax, %cx
  jne 4f
  movw $msgOk, %dx
4:
  call say
  movw $chainLine, %dx
  call say
  movw $0x4C00, %ax
  int $0x21

counting:
  incw %cs:count
  iret

say:
  movb $0x09, %ah
  int $0x21
  ret

flagBits: .word 0
before: .word 0
after: .word 0
spBefore: .word 0
gotEs: .word 0
saved: .word 0, 0
count: .word 0
msgOk: .ascii "ok $"
msgFail: .ascii "FAIL $"
caseLine: .ascii "010E case "
caseDigit: .ascii "0\r\n$"
chainLine: .ascii "chained\r\n$"

  .section .note.GNU-stack, "", @progbits
