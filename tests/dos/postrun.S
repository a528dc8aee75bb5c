# POSTRUN.COM: run right after a program that PRERUN.COM's bytes A5h were
# under, it shows (INT 21h 09h, four hex digits) the lowest offset at or
# above the one given on its command line (four hex digits) that no longer
# holds A5h: the deepest point that program's stack reached, when the
# offset given is the end of its .bss. It touches nothing above its own
# code but the two bytes DOS pushed at FFFEh.
    .code16
    .text
    .globl _start
_start:
    cld
    movw $stack_top, %sp
    movw $0x82, %si
    xorw %bx, %bx
    movw $4, %cx
1:  lodsb
    call digit
    shlw $4, %bx
    orb %al, %bl
    loop 1b
    movw %bx, %di
2:  cmpw $0xfff0, %di
    jae 3f
    cmpb $0xa5, (%di)
    jne 3f
    incw %di
    jmp 2b
3:  movw %di, %ax
    movw $shown, %di
    movw $4, %cx
4:  rolw $4, %ax
    movw %ax, %bx
    andw $0x0f, %bx
    movb hex(%bx), %dl
    movb %dl, (%di)
    incw %di
    loop 4b
    movb $0x09, %ah
    movw $shown, %dx
    int $0x21
    movw $0x4c00, %ax
    int $0x21
digit:
    subb $'0', %al
    cmpb $9, %al
    jbe 5f
    andb $0xdf, %al
    subb $7, %al
5:  ret
hex:
    .ascii "0123456789ABCDEF"
shown:
    .ascii "0000$"
    .space 128
stack_top:
