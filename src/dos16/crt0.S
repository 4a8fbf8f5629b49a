// Start-up of NUVEXA.COM. DOS loads the program at 100h of its segment with CS = DS = ES
// = SS and SP near the top; nothing else about the registers or the memory is promised.
  .code16
  .section .text.start, "ax"
  .globl _start
_start:
  cld
  movzwl %sp, %esp            // the compiled code uses ESP: its top half must be clear
  // DOS does not clear memory: the BSS holds whatever was there.
  movw $__bss_start, %di
  movw $__bss_end, %cx
  subw %di, %cx
  xorb %al, %al
  rep stosb
  // Global constructors (esi is preserved across calls).
  movl $__init_array_start, %esi
1:
  cmpl $__init_array_end, %esi
  jae 2f
  calll *(%esi)
  addl $4, %esi
  jmp 1b
2:
  calll main
  movb $0x4c, %ah             // exit with main's result in AL
  int $0x21
  hlt

// INT 23h (Ctrl-C): note it and go on; the agent ends with exit code 255 at its next turn.
  .globl dos16BreakHandler
dos16BreakHandler:
  movb $1, %cs:dos16BreakSeen
  iret

  .section .data
  .globl dos16BreakSeen
dos16BreakSeen:
  .byte 0

  .section .note.GNU-stack, "", @progbits
