/* NUVEXA.COM: code, data, BSS and stack in one 64 KiB segment, the entry at 100h.
 *
 * No code shares a 4 KiB page of memory with anything written while the agent runs: the
 * program segment prefix (DOS writes it on every INT 21h call), the data, the BSS and the
 * stack. An emulator that translates code watches every page holding translated code and
 * throws the translation away at each write there, which made every DOS call cost a
 * retranslation of the agent's own loops. The segment may start anywhere in a page, so the
 * code keeps 4 KiB from the last written byte before it and the first one after it. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS {
  . = 0x100;
  /* Run once, at the start: it may share the page of the segment prefix. */
  .start : { *(.text.start) }
  .data : { *(.data .data.*) }
  __written_end = .;
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array)) KEEP(*(.ctors))
    __init_array_end = .;
  }
  . = MAX(., __written_end + 0x1000);
  .text : { *(.text .text.*) }
  . = . + 0x1000;
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.got*) *(.rel*) }
}
