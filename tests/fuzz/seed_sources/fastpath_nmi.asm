; CIA 2 timer NMIs counted while the program counts and waits on RAM
* = $0314
        .word irq, irq, nmi
irq     jmp $ea81
nmi     pha
        lda $dd0d
        inc $fb
        pla
        rti
start   ldx #0
loop    inx
        bne loop
wait    lda $fb
        beq wait
stop    lda #0
        sta $fb
        jmp loop
