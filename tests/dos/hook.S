# HOOK.COM: a resident program such as a real machine may run, hooking
# INT 21h. After every call it sets the upper halves of ESI, EDI and EBP
# (DOS promises only the 16-bit halves), and returns DOS's flags. It stays
# resident for the rest of the session.
    .include "resident.inc"
    resident_start install
handler:
    pushfw
    lcallw *%cs:old21
    pushfw
    rorl $16, %esi
    movw $0x8001, %si
    rorl $16, %esi
    rorl $16, %edi
    movw $0x8002, %di
    rorl $16, %edi
    rorl $16, %ebp
    movw $0x8004, %bp
    rorl $16, %ebp
    popfw
    lretw $2
install:
    stay_resident handler, install
