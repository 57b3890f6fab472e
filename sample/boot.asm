; The boot file of side A, recorded in the standard ROM format.
;
; $029f-$033a is the program (156 bytes), $033c-$03fb the 192-byte tape
; header: its first 21 bytes are the header proper (type, start, end, name)
; and the rest holds the interrupt handler. After loading, the KERNAL jumps
; through the IRQ vector at $0314, which the program's bytes point to $02a6,
; with interrupts disabled and the stack at $01f0.
;
; The program sets up the machine as a normal start would, installs its own
; interrupt handler and loads blocks 0-7 of the turbo format from the CIA 1
; FLAG interrupt: one interrupt per pulse, with CIA 1 timer B as a one-shot
; timer restarted at every pulse end. When the timer has run out by the next
; pulse end, that pulse was a long one (a 1 bit). Once the loading-screen
; data and program (blocks 0 and 1) are in, it jumps to the program, which
; waits in its own loop while the handler loads the rest.
;
; $e453 overwrites $0300-$030b and $e3bf $0310-$0312, and $ff5b stores into
; $02a6: nothing that runs after those calls lives there.

        .include "common.inc"

; Timer B's latch: the midpoint between the two pulse lengths, less the
; cycles from the handler's read of $dc0d to the restart (6) and the
; timer's start-up and the flag's way into the register (3).
ta_threshold    = (side_a_zero + side_a_one) / 2
ta_timer        = ta_threshold - 9

; ---- $029f: the first bytes of the program: start values of the loader state
        * = $029f
state_init
        .byte 0                 ; ta_state: pilot search
        .byte 0                 ; ta_zeros
        .byte 1                 ; ta_bits
        .byte 0                 ; ta_sum
        .byte 0                 ; ta_hcount
        .byte 0                 ; ta_expect: block 0 first
        .byte 0                 ; spare

; ---- $02a6: entered through the IRQ vector after the boot file is loaded
        * = $02a6
boot    jsr kernal_init_io      ; CIAs, sound, port (motor off)
        jsr kernal_init_screen  ; video chip, screen editor, clear screen
        jsr kernal_basic_vectors
        jsr kernal_basic_init
        lda #$7f
        sta cia1_icr            ; no interrupt sources: the KERNAL's timer A
        sta cia2_icr            ; interrupt is not wanted
        lda #$08
        sta cia1_cra            ; timer A stopped
        lda cia1_icr            ; drop flags latched so far
        lda #<ta_timer
        sta cia1_tb_lo
        lda #>ta_timer
        sta cia1_tb_hi
        ldx #5
-       lda state_init,x
        sta ta_state,x
        dex
        bpl -
        lda #<tape_irq
        sta irq_vector
        lda #>tape_irq
        sta irq_vector+1
        lda #$90
        sta cia1_icr            ; interrupt at every pulse end (FLAG)
        lda #port_kernal_motor
        sta port                ; motor on: the tape moves
        cli
-       lda ta_expect           ; wait for the screen data and the program
        cmp #2
        bcc -
        jmp main_start
        .cerror * > $0300, "boot code runs into $0300, which $e453 overwrites"

; ---- $0314: the IRQ vector, set to $02a6 by the KERNAL after loading
        * = $0314
        .word boot
        .fill $033b - *, 0

; ---- $033c: the tape header
        * = $033c
        .byte 3                 ; a program loaded at its own address
        .word $029f             ; start
        .word $033b             ; end, exclusive
        .byte $08               ; name: a control byte, then the title
        .byte $42, $52, $49, $53, $54, $4c, $59, $20, $47, $4f, $4f, $50, $53
        .byte $20, $20          ; the rest of the name field

; ---- $0351: the FLAG interrupt handler (entered from $ff48 with A, X, Y saved)
tape_irq
        lda cia1_icr            ; acknowledge; bit 1: timer B ran out
        ldx #timer_restart
        stx cia1_crb            ; time the next pulse
        and #$02
        cmp #$01                ; C = this pulse's bit
        ldx ta_state
        bne in_byte
        ; pilot search: count 0 bits; a 1 bit after enough of them starts a block
        bcs pilot_one
        inc ta_zeros
        bne exit
        dec ta_zeros
        bne exit
pilot_one
        lda ta_zeros
        stx ta_zeros            ; X = 0
        cmp #pilot_min
        bcc exit
        lda #1
        sta ta_bits
        inc ta_state            ; the sync byte follows
exit    jmp kernal_irq_exit

in_byte rol ta_bits
        bcc exit                ; the byte is not full yet
        lda ta_bits
        ldy #1
        sty ta_bits
        dex
        beq got_sync
        dex
        beq got_header
        dex
        beq got_data
        ; the checksum byte: a good block counts; after a bad one the loader
        ; looks for a pilot again and accepts only the same block number
        eor ta_sum
        bne resync
        inc ta_expect
resync  ldx #0
        stx ta_state
        stx ta_zeros
        beq exit

got_sync
        cmp #sync_byte
        bne resync
        inc ta_state            ; the header follows
        lda #0
        sta ta_sum
        sta ta_hcount
        beq exit

got_header
        ldx ta_hcount
        sta ta_header,x
        eor ta_sum
        sta ta_sum
        inx
        stx ta_hcount
        cpx #5
        bcc exit
        lda ta_header           ; only the next block in order is loaded
        cmp ta_expect
        bne resync
        inc ta_state            ; the data follows
        bne exit

got_data
        ldy #0
        sta (ta_ptr),y
        eor ta_sum
        sta ta_sum
        inc ta_ptr
        bne +
        inc ta_ptr+1
+       lda ta_len
        bne +
        dec ta_len+1
+       dec ta_len
        lda ta_len
        ora ta_len+1
        bne exit
        inc ta_state            ; the checksum follows
        bne exit

        .cerror * > $03fc, "the interrupt handler does not fit into the tape header"
        .fill $03fc - *, 0
