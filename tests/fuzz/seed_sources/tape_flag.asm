; the datasette's pulse ends as FLAG interrupts, timed with timer B
* = $0314
        .word irq, irq, irq
irq     pha
        lda $dc0d
        and #$10
        beq done
        lda $dc06
        sta $0400,x
        lda #$19
        sta $dc0f
        inx
done    pla
        rti
start   lda #$27
        sta $01
        cli
wait    cpx #$10
        bne wait
        lda #$37
        sta $01
        jmp wait
