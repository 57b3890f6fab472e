; The game: blocks 2 and 3 of side A, $0800-$17ff.
;
; The loading-screen program starts it at $0810 with interrupts disabled
; and the tape motor off. It asks for file 0 of side B through its loader
; at $14d3, which takes the file number in X (and in $12a2), looks up the
; load address in the game's file table and reads side B. When the file is
; in, the loader arrives at $1566 with the motor still running. Every byte
; is stored with all RAM banked in, so files can go beneath the I/O area
; and the KERNAL.
;
; The game comes with one of two side-B loaders (64tass -D irq_loader=1
; picks the second):
;
; - a polling loader: CIA 1 timer B is a one-shot timer restarted at every
;   pulse end, and a pulse is a 1 bit when the timer has stopped by the
;   next pulse end;
; - an interrupt-driven loader: every pulse end is a FLAG interrupt whose
;   handler reads and restarts timer B, assembles the bits and bytes,
;   stores them and at the end sets flags in RAM, while the main program
;   waits in a loop on those flags. Per file a table picks how the
;   interrupt reaches the handler (through the KERNAL's entry at $ff48 and
;   the vector at $0314 with the KERNAL visible, or straight through the
;   game's own vector at $fffe with the KERNAL banked out) and which loop
;   the main program waits in.
;
; The space between the pieces of code holds the game's data: here bytes of
; a fixed pseudo-random sequence.

        .include "common.inc"

        .weak
irq_loader = 0                  ; 1: the interrupt-driven side-B loader
busy_loader = 0                 ; 1: the busy side-B loader (loader_busy.inc)
        .endweak

; Timer B's latch: the midpoint between the two pulse lengths, less the
; cycles from the poll's read of $dc0d to the restart (16) and the timer's
; start-up (2), plus the cycles from that read to the read of CRB (6), less
; one since an underflow shows in CRB only in the tick after it.
tb_threshold    = (side_b_zero + side_b_one) / 2
tb_timer        = tb_threshold - 13

; count bytes of a linear congruential sequence seeded by the address
filler  .macro count
fill_count := \count
fill_seed := * * 20241
        .for i = 0, i < fill_count, i += 1
fill_seed := (fill_seed * 1103515245 + 12345) & $7fffffff
        .byte (fill_seed >> 16) & $ff
        .next
        .endm

        * = $0800
        ; the title in screen codes: QUORLINGS
        .byte $11, $15, $0f, $12, $0c, $09, $0e, $07, $13, $20, $20, $20, $20, $20, $20, $20

        * = game_start
start   ldx #$ff
        txs
        lda #6
        sta vic_border
        lda #0                  ; the first file
        sta file_number
        ldx file_number
        jsr load_file
        jmp *                   ; the game itself would go on from here
        #filler file_number - *

        * = file_number
        .byte 0
        #filler file_table_lo - *

; Load addresses of the eleven side-B files.
file_table_lo
        .byte <$2000, <$3000, <$4000, <$d000, <$e000, <$8800, <$a000, <$c000, <$1800, <$5000, <$d800
file_table_hi
        .byte >$2000, >$3000, >$4000, >$d000, >$e000, >$8800, >$a000, >$c000, >$1800, >$5000, >$d800
        .if irq_loader
; Per file: how the FLAG interrupt reaches the handler (irq_kernal: the
; KERNAL's $ff48 and the vector at $0314; irq_own: the game's own vector at
; $fffe, KERNAL banked out) and which loop the main program waits in (an
; index into wait_lo/wait_hi). File 4 fills $e000-$ffff, the vectors
; included, so it must keep the KERNAL's vector in view.
file_handler
        .byte irq_kernal, irq_own, irq_kernal, irq_own, irq_kernal, irq_own
        .byte irq_kernal, irq_own, irq_kernal, irq_own, irq_kernal
file_wait
        .byte 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 3
        .endif
        #filler load_file - *

        .if irq_loader
        .include "loader_irq.inc"
        .elsif busy_loader
        .include "loader_busy.inc"
        .else
; ---- $14d3: load file X of side B
        * = load_file
        lda file_table_lo,x
        sta tb_dest
        lda file_table_hi,x
        sta tb_dest+1
        sei
        lda #$7f
        sta cia1_icr            ; the loader polls: no CIA 1 interrupts
        lda #<tb_timer
        sta cia1_tb_lo
        lda #>tb_timer
        sta cia1_tb_hi
        lda #port_io_motor
        sta port                ; motor on, I/O visible, KERNAL banked out

find_pilot
        ldx #0                  ; 0 bits seen (stays at 255)
-       jsr get_bit
        bcs +
        inx
        bne -
        dex
        bne -
+       cpx #pilot_min
        bcc find_pilot
        jsr get_byte
        cmp #sync_byte
        bne find_pilot

        ldx #0
        stx tb_sum
-       jsr get_byte            ; file number, load address, length
        sta tb_header,x
        eor tb_sum
        sta tb_sum
        inx
        cpx #5
        bcc -
        lda tb_header
        cmp file_number         ; another file: wait for the next pilot
        bne find_pilot

        ldy #0
store   jsr get_byte
        ldx #port_ram_motor
        stx port                ; all RAM, also beneath I/O and KERNAL
        sta (tb_dest),y
        ldx #port_io_motor
        stx port
        eor tb_sum
        sta tb_sum
        inc tb_dest
        bne +
        inc tb_dest+1
+       lda tb_len
        bne +
        dec tb_len+1
+       dec tb_len
        lda tb_len
        ora tb_len+1
        bne store
        jsr get_byte
        cmp tb_sum
        beq load_done
        ldx file_number         ; a bad checksum: start over from the table
        jmp load_file
        .cerror * > load_done, "the loader runs into $1566"
        #filler load_done - *

; ---- $1566: the file is in
        * = load_done
        lda #port_default       ; motor off, KERNAL back
        sta port
        rts

; One byte, most significant bit first.
get_byte
        lda #1
        sta tb_bits
-       jsr get_bit
        rol tb_bits
        bcc -
        lda tb_bits
        rts

; Waits for the next pulse end and returns its bit in C. Keeps X and Y.
get_bit lda #$10
-       bit cia1_icr            ; FLAG: a pulse has ended
        beq -
        lda cia1_crb            ; bit 0 is still 1 while the timer runs: a short pulse
        eor #$01
        lsr
        lda #timer_restart
        sta cia1_crb            ; time the next pulse
        rts
        #filler $1800 - *
        .endif
