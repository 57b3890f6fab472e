; the cassette motor on and the FLAG bit polled, interrupts off
* = $0314
        .word irq, irq, irq
irq     jmp $ea81
start   lda #$7f
        sta $dc0d
        lda #$07
        sta $01
loop    lda #$10
wait    bit $dc0d
        beq wait
stop    inc $0400
        ldx #4
count   dex
        bne count
        jmp loop
