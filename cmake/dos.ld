/* A flat .COM image: loaded at offset 0100h of one segment, which holds
   the code, the data, .bss and, above them up to the segment's top, the
   stack. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(dos_entry)
SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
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
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.got*) *(.rel*) }
  /* At least 4 KB of stack below the top of the segment. */
  ASSERT(dos_bss_end <= 0xF000, "AUTOFILE.COM: no room left for the stack")
}
