; CIA 2 timer A and B (B counting A underflows) drive the NMI
* = $0314
        .word irq, irq, nmi
irq     jmp $ea7e
nmi     pha
        inc $0401
        lda $dd0d
        pla
        jmp $fe47
start   cli
        ldx #0
loop    inx
        stx $0402
        lda $dd04
        sta $0403,x
        brk
        nop
        jmp loop
