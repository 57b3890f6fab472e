; FLAG interrupts from the pulses with the motor on, counted by the handler
; while the program waits on RAM
* = $0314
        .word irq, irq, irq
irq     lda $dc0d
        inc $fb
        jmp $ea81
start   lda #$07
        sta $01
        cli
loop    lda $fb
        beq loop
stop    dec $fb
        jmp loop
