; waiting loops on RAM for a timer IRQ's handler, counting loops between
* = $0314
        .word irq, irq, irq
irq     inc $fb
        lda $dc0d
        jmp $ea81
start   lda #0
        sta $fb
        cli
wait    lda $fb
        beq wait
stop    ldx #20
count   dex
        bne count
        lda #0
        sta $fb
wait2   inc $fc
        lda $fb
        beq wait2
        ldy #0
count2  iny
        cpy #$30
        bne count2
        jmp start
