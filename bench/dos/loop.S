# LOOP.COM: a known number of instructions, for the counter's own check:
# 2 * 1000 + 3 (the count, 1,000 rounds of two, the status and the end).
    .code16
    .text
    .globl _start
_start:
    movw $1000, %cx
1:  nop
    loop 1b
    movw $0x4c00, %ax
    int $0x21
