# BREAK.COM: a resident program that raises a break (Ctrl-C) in the middle
# of a program, as a user at the keyboard would. It counts the calls of
# the program last started with an empty command line, or blanks alone (as
# the runners start the program under test, also through LOADER.COM),
# until it ends (4Ch): a program started with arguments (LOADER.COM
# itself) and the shell's calls between programs are not counted. At the
# Nth INT 21h call counted from that EXEC (4B00h):
#   BREAK N       it puts Ctrl-C into the BIOS keyboard buffer (INT 16h
#                 05h), and it sets BREAK ON, so that DOS meets it at that
#                 call or the next and calls INT 23h itself
#   BREAK N B     it presses Ctrl-Break (INT 1Bh), which DOS meets as it
#                 meets the key
#   BREAK N I     it issues INT 23h itself before DOS makes the call, as a
#                 DOS that meets the break at a call's start would: DOSBox
#                 never looks at the keyboard for one
#   BREAK N E     it issues INT 23h itself once DOS has made the call, as a
#                 DOS that meets the break at a call's end would
# A 2 after the letter (I2, E2) raises a second break by INT 23h at the end
# of the call after it, as a user who presses the keys twice: the call that
# the program's own handler then makes.
# It raises the break once (or twice), and stays resident for the rest of
# the session.
    .include "resident.inc"
    resident_start install
count: .word 0
target: .word 0
again: .word 0
counting: .byte 0
mode: .byte 0
twice: .byte 0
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
    je chain
    incw %cs:count
    pushw %ax
    movw %cs:count, %ax
    cmpw %cs:again, %ax
    je 16f
    cmpw %cs:target, %ax
    popw %ax
    jne chain
    cmpb $0, %cs:twice
    jne 17f
    movb $0, %cs:counting
17: cmpb $'E', %cs:mode
    je at_end
    cmpb $'I', %cs:mode
    jne 2f
    int $0x23
    jmp chain
2:  cmpb $'B', %cs:mode
    jne 3f
    int $0x1b
    jmp chain
3:  pushw %ax
    pushw %cx
    movb $0x05, %ah
    movw $0x2e03, %cx
    int $0x16
    popw %cx
    popw %ax
chain:
    ljmpw *%cs:old21
16: popw %ax
    movb $0, %cs:counting
    # The call made, then the break; the caller gets DOS's flags.
at_end:
    pushfw
    lcallw *%cs:old21
    int $0x23
    sti
    lretw $2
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
    movb %al, mode
    lodsb
    cmpb $'2', %al
    jne 9f
    movb $1, twice
    incw %bx
    movw %bx, again
9:  movw $0x3301, %ax
    movb $1, %dl
    int $0x21
    stay_resident handler, install
