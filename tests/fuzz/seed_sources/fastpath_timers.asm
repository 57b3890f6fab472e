; a one-shot timer A restarted by its IRQ handler, timer B running on with
; its interrupt masked, CIA 2's timer B counting timer A's underflows
* = $0314
        .word irq, irq, irq
irq     lda $dc0d
        inc $fb
        lda #$19
        sta $dc0e
        jmp $ea81
start   cli
loop    lda $fb
        beq loop
stop    lda $dc06
        sta $0400
        lda #0
        sta $fb
        lda $dd06
        sta $0401
        jmp loop
