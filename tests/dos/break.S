# BREAK.COM: a resident program that raises a break (Ctrl-C) in the middle
# of a program, as a user at the keyboard would. It counts the calls of
# the program last started with an empty command line, or blanks alone (as
# the runners start the program under test, also through LOADER.COM),
# until it ends (4Ch): a program started with arguments (LOADER.COM
# itself) and the shell's calls between programs are not counted.
#   BREAK N     at the Nth INT 21h call counted from that EXEC (4B00h)
#               it puts Ctrl-C into the BIOS keyboard buffer (INT 16h 05h),
#               and it sets BREAK ON, so that DOS meets it at that call or
#               the next and calls INT 23h itself
#   BREAK N I   at that call it issues INT 23h itself, as DOS would: DOSBox
#               never looks at the keyboard for a break
# It raises the break once, and stays resident for the rest of the session.
    .include "resident.inc"
    resident_start install
count: .word 0
target: .word 0
counting: .byte 0
direct: .byte 0
handler:
    cmpb $0x4c, %ah
    jne 10f
    movb $0, %cs:counting
10: cmpw $0x4b00, %ax
    jne 1f
    movw $0, %cs:count
    movb $1, %cs:counting
    pushw %ds
    pushw %si
    pushw %cx
    ldsw %es:2(%bx), %si
    movb (%si), %cl
    xorb %ch, %ch
    jcxz 14f
13: incw %si
    cmpb $' ', (%si)
    je 15f
    movb $0, %cs:counting
    jmp 14f
15: loop 13b
14: popw %cx
    popw %si
    popw %ds
    ljmpw *%cs:old21
1:  cmpb $0, %cs:counting
    je 3f
    incw %cs:count
    pushw %ax
    movw %cs:count, %ax
    cmpw %cs:target, %ax
    popw %ax
    jne 3f
    movb $0, %cs:counting
    cmpb $0, %cs:direct
    je 2f
    int $0x23
    jmp 3f
2:  pushw %ax
    pushw %cx
    movb $0x05, %ah
    movw $0x2e03, %cx
    int $0x16
    popw %cx
    popw %ax
3:  ljmpw *%cs:old21
install:
    cld
    movw $0x81, %si
    xorw %bx, %bx
4:  lodsb
    cmpb $' ', %al
    je 4b
5:  cmpb $'0', %al
    jb 6f
    cmpb $'9', %al
    ja 6f
    subb $'0', %al
    movb $0, %ah
    imulw $10, %bx, %bx
    addw %ax, %bx
    lodsb
    jmp 5b
6:  movw %bx, target
7:  cmpb $' ', %al
    jne 8f
    lodsb
    jmp 7b
8:  andb $0xdf, %al
    cmpb $'I', %al
    jne 9f
    movb $1, direct
9:  movw $0x3301, %ax
    movb $1, %dl
    int $0x21
    stay_resident handler, install
