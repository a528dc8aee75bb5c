# NOCUT.COM: a resident program that makes the disk one whose write of zero
# bytes does not cut a file, as DOSBox's disk images are: such a write (40h,
# CX = 0) is answered with success and never reaches DOS.
#   NOCUT       only that
#   NOCUT R     and an open for writing that denies writing to others
#               (3D21h) after a create (3Ch) by the same program (since the
#               last EXEC) is refused with error 5 (access denied), as a
#               network or SHARE may refuse it
# It stays resident for the rest of the session.
    .include "resident.inc"
    resident_start install
created: .byte 0
refuse: .byte 0
handler:
    cmpb $0x40, %ah
    jne 1f
    jcxz 3f
1:  cmpw $0x3d21, %ax
    jne 2f
    cmpb $0, %cs:refuse
    je 5f
    cmpb $0, %cs:created
    je 5f
    movw $5, %ax
    stc
    jmp 4f
2:  cmpb $0x3c, %ah
    jne 6f
    movb $1, %cs:created
6:  cmpw $0x4b00, %ax
    jne 5f
    movb $0, %cs:created
5:  ljmpw *%cs:old21
3:  xorw %ax, %ax
    clc
4:  sti
    lretw $2
install:
    movw $0x81, %si
7:  lodsb
    cmpb $' ', %al
    je 7b
    andb $0xdf, %al
    cmpb $'R', %al
    jne 8f
    movb $1, refuse
8:  stay_resident handler, install
