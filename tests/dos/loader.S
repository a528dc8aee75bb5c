# LOADER.COM: starts a program as a real machine may, then checks that the
# program kept to its own memory.
#   LOADER Tn PROGRAM  leaves n KB free at the top of free memory, a big
#                      block below them
#   LOADER Bn PROGRAM  leaves n KB free just above itself, below a big block
#   LOADER C PROGRAM   closes handles 0 and 1 first
#   LOADER V PROGRAM   points INT 23h (Ctrl-C) at a handler of its own that
#                      lets DOS end the program, as DOS's own does, and
#                      checks afterwards that INT 23h and INT 24h are as
#                      they were before the program ran
# It then EXECs PROGRAM with an empty command line and walks the memory
# control block chain. Its status is the program's, or: 90 the memory could
# not be set up, 91 DOS could not start the program (too little memory),
# 92 the chain is broken, 93 the big block's bytes changed, 94 its control
# block changed, 95 the program left INT 23h or INT 24h changed, 96 DOS
# ended the program on a break (status 0 by DOS's own rule).
    .include "program.inc"
    .code16
    .text
    .globl _start
_start:
    cld
    movw $stack_top, %sp
    movw $0x81, %si
    call skip_blanks
    lodsb
    movb %al, mode
    xorw %bx, %bx
1:  lodsb
    cmpb $'0', %al
    jb 2f
    cmpb $'9', %al
    ja 2f
    subb $'0', %al
    movb $0, %ah
    imulw $10, %bx, %bx
    addw %ax, %bx
    jmp 1b
2:  decw %si
    movw %bx, kilobytes
    call skip_blanks
    copy_word path
    keep_own_memory end, fail_setup
    cmpb $'V', mode
    jne 11f
    movw $0x2523, %ax
    movw $end_on_break, %dx
    int $0x21
    movw $0x3523, %ax
    int $0x21
    movw %bx, vectors
    movw %es, vectors + 2
    movw $0x3524, %ax
    int $0x21
    movw %bx, vectors + 4
    movw %es, vectors + 6
    jmp run
11: cmpb $'C', mode
    jne 5f
    movw $0x3e00, %ax
    xorw %bx, %bx
    int $0x21
    movw $0x3e00, %ax
    movw $1, %bx
    int $0x21
    jmp run
5:  movw kilobytes, %ax
    shlw $6, %ax
    movw %ax, wanted
    movw $0x4800, %ax
    movw $0xffff, %bx
    int $0x21
    movw %bx, largest
    cmpb $'T', mode
    jne 6f
    # The big block first; the wanted paragraphs and their control block
    # stay free above it.
    movw largest, %bx
    subw wanted, %bx
    jbe fail_setup
    decw %bx
    movw %bx, big_size
    movw $0x4800, %ax
    int $0x21
    jc fail_setup
    movw %ax, big
    jmp 7f
    # A block of the wanted size, the big one above it, then the first freed.
6:  movw wanted, %bx
    cmpw largest, %bx
    jae fail_setup
    movw $0x4800, %ax
    int $0x21
    jc fail_setup
    movw %ax, small
    movw $0x4800, %ax
    movw $0xffff, %bx
    int $0x21
    movw %bx, big_size
    movw $0x4800, %ax
    int $0x21
    jc fail_setup
    movw %ax, big
    movw small, %es
    movw $0x4900, %ax
    int $0x21
    jc fail_setup
    # The big block filled with 5Ah, its control block kept.
7:  movw big, %dx
    movw big_size, %bp
8:  movw %dx, %es
    xorw %di, %di
    movw $8, %cx
    movw $0x5a5a, %ax
    rep stosw
    incw %dx
    decw %bp
    jnz 8b
    pushw %ds
    movw big, %ax
    decw %ax
    movw %ax, %ds
    xorw %si, %si
    pushw %cs
    popw %es
    movw $kept_mcb, %di
    movw $8, %cx
    rep movsw
    popw %ds
run:
    pushw %cs
    popw %es
    exec_before params
    movw $0x4b00, %ax
    movw $path, %dx
    movw $params, %bx
    int $0x21
    exec_after
    jc fail_exec
    movw $0x4d00, %ax
    int $0x21
    movb %al, status
    cmpb $'V', mode
    je vectors_kept
    cmpb $'C', mode
    je chain
    movw big, %ax
    decw %ax
    movw %ax, %es
    xorw %di, %di
    movw $kept_mcb, %si
    movw $8, %cx
    repe cmpsw
    jne fail_mcb
    # DOSBox puts SP at FFFEh of the program's segment whatever its block,
    # and writes three words below it as it starts the program (the word 0
    # and a far return to PSP:0100h): past a small block, they lie in the
    # big one, and are DOSBox's, not the program's. They are let pass once:
    # the last six bytes of a paragraph 0FFFh above one of the free
    # block's, holding 0100h, that segment and 0, the paragraph's other
    # bytes kept.
    movw big, %dx
    movw big_size, %bp
9:  movw %dx, %es
    xorw %di, %di
    movw $8, %cx
    movw $0x5a5a, %ax
    repe scasw
    je 13f
    cmpb $0, dosbox_word
    jne fail_bytes
    movb $1, dosbox_word
    xorw %di, %di
    movw $5, %cx
    repe scasw
    jne fail_bytes
    cmpw $0x100, %es:10
    jne fail_bytes
    cmpw $0, %es:14
    jne fail_bytes
    movw %dx, %ax
    subw $0xfff, %ax
    cmpw %ax, %es:12
    jne fail_bytes
    cmpw small, %ax
    jb fail_bytes
    subw small, %ax
    cmpw wanted, %ax
    ja fail_bytes
13:
    incw %dx
    decw %bp
    jnz 9b
    jmp chain
vectors_kept:
    cmpb $0, broke
    je 12f
    movb $96, status
12: movw $0x3523, %ax
    int $0x21
    cmpw %bx, vectors
    jne fail_vectors
    movw %es, %ax
    cmpw %ax, vectors + 2
    jne fail_vectors
    movw $0x3524, %ax
    int $0x21
    cmpw %bx, vectors + 4
    jne fail_vectors
    movw %es, %ax
    cmpw %ax, vectors + 6
    jne fail_vectors
chain:
    movb $0x52, %ah
    int $0x21
    movw %es:-2(%bx), %ax
    movw $4096, %cx
10: movw %ax, %es
    movb %es:0, %dl
    cmpb $'Z', %dl
    je done
    cmpb $'M', %dl
    jne fail_chain
    addw %es:3, %ax
    incw %ax
    loop 10b
fail_chain:
    movb $92, %al
    jmp quit
fail_setup:
    movb $90, %al
    jmp quit
fail_exec:
    movb $91, %al
    jmp quit
fail_bytes:
    movb $93, %al
    jmp quit
fail_mcb:
    movb $94, %al
    jmp quit
fail_vectors:
    movb $95, %al
    jmp quit
done:
    movb status, %al
quit:
    movb $0x4c, %ah
    int $0x21

# INT 23h in V mode: it ends the program with status 0, as DOS's own
# handler does, and notes that it did.
end_on_break:
    movb $1, %cs:broke
    movw $0x4c00, %ax
    int $0x21

skip_blanks:
    cmpb $' ', (%si)
    jne 1f
    incw %si
    jmp skip_blanks
1:  ret

mode: .byte 0
broke: .byte 0
status: .byte 0
kilobytes: .word 0
wanted: .word 0
largest: .word 0
big: .word 0
big_size: .word 0
small: .word 0
dosbox_word: .byte 0
saved_ss: .word 0
saved_sp: .word 0
params:
    .word 0
    .word empty_tail, 0
    .word 0x5c, 0
    .word 0x6c, 0
empty_tail:
    .byte 0, 0x0d
vectors: .space 8
kept_mcb: .space 16
path: .space 80
    .space 256
stack_top:
end:
