// The start and the end of the program on DOS, where no C library does them.
//
// DOS loads a .COM program at offset 0100h of one segment, with CS, DS, ES
// and SS all that segment, and promises nothing more: not that the block it
// gave the program reaches the top of the segment (SP may point past it),
// not the upper halves of the 386's registers, not the memory after the
// image, not even a 386. So the start first finds, with 8086 instructions
// and no stack, where the program's block ends, refuses a block too small
// for the image, .bss and the stack, and puts SP at the block's top; then
// it tells a 386 from an 8086 or a 286 by the bits 12-15 of FLAGS, which
// those two cannot change. Only then does 32-bit code run: ESP and EBP are
// made valid, .bss is zeroed, the initializers in .init_array run (standard
// output's buffering and the end-of-process passes), and main's result
// goes to exit. A refusal shows its text as the program's other messages
// are shown, with no line end, and ends with status 1.
#include <cstdint>

#include "platform/dos/runtime.h"

// The bounds that the linker script sets.
extern "C" {
extern unsigned char dos_bss_begin[];
extern unsigned char dos_bss_end[];
extern void (*const dos_init_begin[])();
extern void (*const dos_init_end[])();
}

asm(R"(
    .section .text.start, "ax"
    .code16
    .globl dos_entry
dos_entry:
    movw 0x0002, %ax
    movw %cs, %bx
    subw %bx, %ax
    cmpw $0x1000, %ax
    jae 1f
    movb $4, %cl
    shlw %cl, %ax
    movw %ax, %sp
    cmpw $dos_memory_needed, %ax
    jb dos_no_memory
    jmp 2f
1:  xorw %sp, %sp
2:  pushfw
    popw %bx
    movw %bx, %ax
    andw $0x0fff, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je dos_no_386
    movw %bx, %ax
    orw $0xf000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    pushw %bx
    popfw
    testw $0xf000, %ax
    jz dos_no_386
    jmp dos_start_386
dos_no_memory:
    movw $dos_text_memory, %dx
    jmp 3f
dos_no_386:
    movw $dos_text_cpu, %dx
3:  movb $0x09, %ah
    int $0x21
    movw $0x4c01, %ax
    int $0x21
dos_text_memory:
    .ascii "Memoria insufficiente.$"
dos_text_cpu:
    .ascii "Serve un processore 386 o successivo.$"
dos_start_386:
    .code16gcc
    cld
    movzwl %sp, %esp
    xorl %ebp, %ebp
    movw $dos_bss_begin, %di
    movw $dos_bss_end, %cx
    subw %di, %cx
    xorw %ax, %ax
    rep stosb
    call dos_run_initializers
    call main
    pushl %eax
    call exit
    .previous
)");

namespace {
// atexit's table: the program registers one function.
constinit platform::dos::exit_functions<8> at_exit;
}  // namespace

extern "C" {

void dos_run_initializers() {
    for (auto* f = dos_init_begin; f != dos_init_end; ++f) (*f)();
}

int atexit(void (*function)()) { return at_exit.add(function) ? 0 : -1; }

[[noreturn]] void exit(int status) {
    at_exit.run();
    // INT 21h 4Ch: the process ends with the status in AL.
    const std::uint32_t ax = 0x4C00 | (static_cast<std::uint32_t>(status) & 0xFF);
    asm volatile("int $0x21" : : "a"(ax));
    __builtin_unreachable();
}

}  // extern "C"
