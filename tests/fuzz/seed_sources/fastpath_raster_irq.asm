; raster interrupts on a bad-line screen with sprites; the handler moves the
; compare line on and the program waits for it on RAM
* = $0314
        .word irq, irq, irq
irq     lda #$01
        sta $d019
        lda $d012
        clc
        adc #$1d
        sta $d012
        inc $fb
        jmp $ea81
start   cli
loop    lda $fb
        cmp #3
        bcc loop
stop    lda #0
        sta $fb
        jmp loop
