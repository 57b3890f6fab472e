; CIA 1 timer A IRQ through the KERNAL entry, handler chains to the native IRQ
* = $0314
        .word irq, brkh, nmi
irq     inc $0400
        lda $dc0d
        jmp $ea31
brkh     jmp $ea81
nmi     rti
start   cli
loop    inc $d020
        lda $0400
        cmp #$20
        bne loop
        sei
        jsr $e544
        cli
        jmp loop
