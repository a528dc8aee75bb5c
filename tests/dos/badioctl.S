# BADIOCTL.COM: a resident program such as a real machine may run, hooking
# INT 21h. When IOCTL 4400h fails with error 6 (invalid handle), as it does
# for a closed handle, it answers error 1 (invalid function) instead, so
# that a program which asks IOCTL whether a handle is closed is told
# otherwise. Every other call goes to DOS untouched. It stays resident for
# the rest of the session.
    .include "resident.inc"
    resident_start install
handler:
    cmpw $0x4400, %ax
    je 1f
    ljmpw *%cs:old21
1:  pushfw
    lcallw *%cs:old21
    pushfw
    jnc 2f
    cmpw $6, %ax
    jne 2f
    movw $1, %ax
2:  popfw
    sti
    lretw $2
install:
    stay_resident handler, install
