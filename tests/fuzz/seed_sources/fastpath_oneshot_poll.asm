; one-shot timers whose interrupts are masked, polled through their control
; and data registers until they stop, then started again
* = $0314
        .word irq, irq, irq
irq     jmp $ea81
start   lda #$19
        sta $dd0e
wait    lda $dd0e
        lsr
        bcs wait
stop    lda #$19
        sta $dc0f
wait2   lda $dc06
        cmp #$08
        bcs wait2
        lda $dc0f
        and #$01
        bne wait2
        jmp start
