// The start and the end of the program on DOS, where no C library does them.
//
// DOS loads a .COM program at offset 0100h of one segment, with CS, DS, ES
// and SS all that segment and SP near its top, and promises nothing of the
// upper halves of the 386's registers, nor of the memory behind the image.
// The code is 32-bit code run in 16-bit mode: it addresses the stack through
// ESP and EBP, so those are made valid first; then .bss is zeroed, the
// initializers in .init_array run (standard output's buffering and the
// end-of-process passes), and main's result goes to exit.
#include <cstdint>

#include "platform/dos_runtime.h"

// The bounds that the linker script sets.
extern "C" {
extern unsigned char dos_bss_begin[];
extern unsigned char dos_bss_end[];
extern void (*const dos_init_begin[])();
extern void (*const dos_init_end[])();
}

asm(R"(
    .section .text.start, "ax"
    .globl dos_entry
dos_entry:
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
