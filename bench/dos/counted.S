# COUNTED.COM: runs a program between two marker instructions, for the
# instruction counter (counter.cpp), and times it by the time stamp
# counter, which under QEMU's -icount shift=0 counts instructions:
#   COUNTED PROGRAM
# EXECs PROGRAM with an empty command line; TICKS.TXT in the current
# directory then holds the counter's advance over the run (the program,
# DOS and the BIOS) as 16 hexadecimal digits. Its status is the program's,
# or 91 when DOS could not start it, 90 when TICKS.TXT could not be written.
    .include "program.inc"
    .code16
    .text
    .globl _start
_start:
    cld
    movw $stack_top, %sp
    movw $0x81, %si
1:  cmpb $' ', (%si)
    jne 2f
    incw %si
    jmp 1b
2:  copy_word path
    keep_own_memory end, fail_write
    exec_before params
    rdtsc
    movl %eax, ticks
    movl %edx, ticks + 4
    movw $0x4b00, %ax
    movw $path, %dx
    movw $params, %bx
    # The markers: the counter counts between them. The EXEC is the only
    # instruction of this program's own in between.
    .byte 0x87, 0xdb
    int $0x21
    .byte 0x87, 0xdb
    rdtsc
    exec_after
    jc fail_exec
    subl ticks, %eax
    sbbl ticks + 4, %edx
    movl %eax, ticks
    movl %edx, ticks + 4
    movw $0x4d00, %ax
    int $0x21
    movb %al, status
    # The advance in hexadecimal, the high digit first.
    movw $digits, %di
    movw $ticks + 8, %si
    movw $8, %cx
5:  decw %si
    movb (%si), %al
    movb %al, %ah
    shrb $4, %al
    call hex_digit
    movb %ah, %al
    andb $0x0f, %al
    call hex_digit
    loop 5b
    movw $0x3c00, %ax
    xorw %cx, %cx
    movw $ticks_name, %dx
    int $0x21
    jc fail_write
    movw %ax, %bx
    movw $0x4000, %ax
    movw $18, %cx
    movw $digits, %dx
    int $0x21
    jc fail_write
    cmpw $18, %ax
    jne fail_write
    movw $0x3e00, %ax
    int $0x21
    jc fail_write
    movb status, %al
    jmp quit
fail_write:
    movb $90, %al
    jmp quit
fail_exec:
    movb $91, %al
quit:
    movb $0x4c, %ah
    int $0x21

hex_digit:
    addb $'0', %al
    cmpb $'9', %al
    jbe 1f
    addb $'A' - '9' - 1, %al
1:  stosb
    ret

status: .byte 0
saved_ss: .word 0
saved_sp: .word 0
    .balign 4
ticks: .long 0, 0
params:
    .word 0
    .word empty_tail, 0
    .word 0x5c, 0
    .word 0x6c, 0
empty_tail:
    .byte 0, 0x0d
ticks_name: .asciz "TICKS.TXT"
digits: .space 16
    .byte 0x0d, 0x0a
path: .space 80
    .space 256
stack_top:
end:
