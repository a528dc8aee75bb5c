# PRERUN.COM: what a program run just before can leave behind on a real
# machine. It fills its segment from the end of its code to just below its
# stack with the bytes A5h and sets the upper halves of ESP, EBP, ESI and
# EDI, then ends; DOS loads the next program into the same memory, and the
# registers' upper halves stay as they are. A program that trusts a zeroed
# .bss or a clean ESP then fails.
    .code16
    .text
    .globl _start
_start:
    cld
    movw $end, %di
    movw %sp, %cx
    subw $64, %cx
    subw %di, %cx
    movb $0xa5, %al
    rep stosb
    orl $0x7ffe0000, %esp
    movl $0x9abc0000, %ebp
    movl $0x81230000, %esi
    movl $0x45670000, %edi
    movw $0x4c00, %ax
    int $0x21
end:
