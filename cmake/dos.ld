/* AUTOFILE.COM, linked as an ELF file whose unused sections are dropped and
   then copied out as a flat image: loaded at offset 0100h of one segment,
   after the PSP, it holds the code and the data; .bss and, above them, the
   stack follow in the program's own block. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(dos_entry)
/* The stack the program may use. The deepest it was measured to go is 384
   bytes (tests/dos/machine.sh: a whole copy, one under a resident INT 21h
   hook, one that a break ends, on FreeDOS and DOSBox); the reserve keeps
   more than twice that, for resident programs and interrupt handlers that
   take more of it than the test's, and the test fails when the use passes
   half of it. */
dos_stack_reserve = 0x400;
SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { KEEP(*(.rodata.autofile_version)) *(.rodata .rodata.*) }
  .init_array : {
    dos_init_begin = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    dos_init_end = .;
  }
  .data : { *(.data .data.*) }
  dos_image_end = .;
  .bss (NOLOAD) : {
    dos_bss_begin = .;
    *(.bss .bss.*) *(COMMON)
    dos_bss_end = .;
  }
  /* The least block that DOS must give the program, the PSP included; the
     start refuses a smaller one. */
  dos_memory_needed = ALIGN(dos_bss_end, 16) + dos_stack_reserve;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.got*) *(.rel*) }
  ASSERT(dos_memory_needed <= 0x10000, "AUTOFILE.COM: no room left for the stack")
}
