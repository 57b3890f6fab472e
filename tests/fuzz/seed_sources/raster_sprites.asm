; raster IRQ on a bad-line screen with all sprites on; RMW acknowledge
* = $0314
        .word irq, irq, irq
irq     asl $d019
        inc $d012
        lda $d012
        and #$07
        ora #$18
        sta $d011
        jmp $ea81
start   cli
loop    lda $d012
        sta $0400
        ldy #0
copy    lda ($fb),y
        sta ($fd),y
        iny
        bne copy
        jmp loop
