; KERNAL banked out: RAM vectors at $FFFA, native entries fall back to RAM
* = $0314
        .word irq, irq, irq
irq     inc $0400
        rti
start   lda #$35
        sta $01
        jsr $ff5b
        jsr $ea31
        lda #$37
        sta $01
        jsr $ff5b
        jsr $fda3
        jsr $e453
        jsr $e3bf
        jmp $e000
