; waiting for raster lines on a bad-line screen with sprites, then for the
; raster register to change
* = $0314
        .word irq, irq, irq
irq     jmp $ea81
start   lda $d012
        cmp #$80
        bne start
stop    lda $d012
        cmp #$a0
        bcc stop
        lda $d012
same    cmp $d012
        beq same
wait    bit $d011
        bpl wait
        inc $d020
        jmp start
