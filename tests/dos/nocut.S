# NOCUT.COM: a resident program that makes the disk one whose write of zero
# bytes does not cut a file, as DOSBox's disk images are: such a write (40h,
# CX = 0) is answered with success and never reaches DOS. Letters after it
# refuse more, as a network or SHARE may (error 5, access denied):
#   R   an open for writing that denies writing to others (3D21h) after a
#       create (3Ch) by the same program (since the last EXEC, up to its
#       end)
#   M   a move of a handle onto another (46h) after such a create
#   D   a copy of a handle (45h) after such a create
#   C   every create (3Ch) of the program last started (up to its end)
# e.g. NOCUT, NOCUT R, NOCUT MD. It stays resident for the rest of the
# session.
    .include "resident.inc"
    resident_start install
created: .byte 0
inside: .byte 0
refuse_reopen: .byte 0
refuse_move: .byte 0
refuse_copy: .byte 0
refuse_create: .byte 0
handler:
    cmpb $0x40, %ah
    jne 1f
    jcxz cut
    # A new program (4B00h), or the end of this one (4Ch): the shell's own
    # redirections that follow are not refused.
1:  cmpw $0x4b00, %ax
    jne 10f
    movb $0, %cs:created
    movb $1, %cs:inside
    jmp chain
10: cmpb $0x4c, %ah
    jne 2f
    movb $0, %cs:created
    movb $0, %cs:inside
    jmp chain
2:  cmpb $0x3c, %ah
    jne 3f
    cmpb $0, %cs:inside
    je chain
    cmpb $0, %cs:refuse_create
    jne refuse
    movb $1, %cs:created
    jmp chain
3:  cmpb $0, %cs:created
    je chain
    cmpw $0x3d21, %ax
    jne 4f
    cmpb $0, %cs:refuse_reopen
    jne refuse
4:  cmpb $0x46, %ah
    jne 5f
    cmpb $0, %cs:refuse_move
    jne refuse
5:  cmpb $0x45, %ah
    jne chain
    cmpb $0, %cs:refuse_copy
    jne refuse
chain:
    ljmpw *%cs:old21
refuse:
    movw $5, %ax
    stc
    jmp 6f
cut:
    xorw %ax, %ax
    clc
6:  sti
    lretw $2
install:
    movw $0x81, %si
7:  lodsb
    cmpb $0x0d, %al
    je 9f
    andb $0xdf, %al
    movw $refuse_reopen, %di
    cmpb $'R', %al
    je 8f
    movw $refuse_move, %di
    cmpb $'M', %al
    je 8f
    movw $refuse_copy, %di
    cmpb $'D', %al
    je 8f
    movw $refuse_create, %di
    cmpb $'C', %al
    jne 7b
8:  movb $1, (%di)
    jmp 7b
9:  stay_resident handler, install
