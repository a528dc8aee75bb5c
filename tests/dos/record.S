# RECORD.COM: a resident program that records every INT 21h call made
# after it, AX, BX and CX as the caller gave them, up to 1024 calls.
#   RECORD      installs it; it stays resident for the rest of the session
#   RECORD D    shows what the resident copy recorded, one call a line as
#               "AAAA BBBB CCCC" in hex; status 1 when none is resident
# The resident copy answers AX = DD00h itself, with its signature in DX,
# the records at ES:BX and their count in CX.
    .include "resident.inc"
    resident_start main
count:
    .word 0
handler:
    cmpw $0xdd00, %ax
    jne 1f
    pushw %cs
    popw %es
    movw $records, %bx
    movw %cs:count, %cx
    movw $0x5245, %dx
    clc
    sti
    lretw $2
1:  cmpw $1024, %cs:count
    jae 2f
    pushw %di
    movw %cs:count, %di
    imulw $6, %di, %di
    movw %ax, %cs:records(%di)
    movw %bx, %cs:records + 2(%di)
    movw %cx, %cs:records + 4(%di)
    incw %cs:count
    popw %di
2:  ljmpw *%cs:old21
main:
    cld
    movw $0x81, %si
3:  lodsb
    cmpb $' ', %al
    je 3b
    andb $0xdf, %al
    cmpb $'D', %al
    je show
    stay_resident handler, records_end
show:
    movw $0xdd00, %ax
    xorw %dx, %dx
    int $0x21
    cmpw $0x5245, %dx
    jne none
    movw %bx, %si
    jcxz done
4:  pushw %cx
    movw $3, %cx
5:  movw %es:(%si), %ax
    addw $2, %si
    call hex_word
    movb $' ', %dl
    cmpw $1, %cx
    jne 6f
    movb $0x0d, %dl
6:  call put
    loop 5b
    movb $0x0a, %dl
    call put
    popw %cx
    loop 4b
done:
    movw $0x4c00, %ax
    int $0x21
none:
    movw $0x4c01, %ax
    int $0x21
# Shows AX as four hex digits; keeps CX, SI and ES.
hex_word:
    pushw %cx
    movw $4, %cx
7:  rolw $4, %ax
    pushw %ax
    andw $0x0f, %ax
    movw %ax, %bx
    movb %cs:hex(%bx), %dl
    call put
    popw %ax
    loop 7b
    popw %cx
    ret
# Shows the character in DL (INT 21h 02h).
put:
    pushw %ax
    movb $0x02, %ah
    int $0x21
    popw %ax
    ret
hex:
    .ascii "0123456789ABCDEF"
# The records lie past the end of the file, in the memory the resident copy
# keeps.
records:
    .set records_end, records + 6 * 1024
