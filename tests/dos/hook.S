# HOOK.COM: a resident program such as a real machine may run, hooking
# INT 21h. After every call it sets the upper halves of ESI, EDI and EBP
# (DOS promises only the 16-bit halves), and returns DOS's flags. It stays
# resident for the rest of the session.
    .code16
    .text
    .globl _start
_start:
    jmp install
old21:
    .long 0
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
    movw $0x3521, %ax
    int $0x21
    movw %bx, old21
    movw %es, old21 + 2
    movw $0x2521, %ax
    movw $handler, %dx
    int $0x21
    movw $0x3100, %ax
    movw $((install - _start + 0x100 + 15) / 16), %dx
    int $0x21
