; BRK, PLP and RTI while CIA 1's IRQ is pending and CIA 2's NMI runs: each
; sets or clears I as an interrupt waits or arrives
* = $0314
        .word irq, brkh, nmi
irq     lda $dc0d
        inc $fb
        jmp $ea81
brkh    inc $fc
        jmp $ea81
nmi     pha
        lda $dd0d
        pla
        rti
start   sei
        lda #$19
        sta $dc0e
        ldx #8
delay   dex
        bne delay
        cli
        brk
        nop
stop    sei
        lda #$19
        sta $dc0e
        ldx #8
delay2  dex
        bne delay2
        lda #0
        pha
        plp
        sei
        lda #$19
        sta $dc0e
        ldx #8
delay3  dex
        bne delay3
        lda #>back
        pha
        lda #<back
        pha
        lda #0
        pha
        rti
back    brk
        nop
        jmp start
