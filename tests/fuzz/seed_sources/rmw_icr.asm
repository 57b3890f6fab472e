; read-modify-write on the interrupt registers while both sources run
* = $0314
        .word irq, irq, nmi
irq     inc $d019
        dec $dc0d
        rol $d019
        lsr $dc0d
        jmp $febc
nmi     inc $dd0d
        rti
start   lda #$7f
        sta $dc0d
        lda #$81
        sta $dc0d
        cli
loop    inc $dc0d
        dec $d019
        asl $dc0d
        ror $d019
        bit $dc0d
        bvc loop
        jmp loop
