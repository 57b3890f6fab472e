; The loading-screen program: block 1 of side A, loaded to $c000 by the
; boot file's interrupt loader while that loader goes on in the background.
;
; It shows the loading screen that block 0 brought to $c400 (1000 screen
; codes, then 1000 colours), turns on four sprites, and then waits in a
; loop, once per frame moving the sprites and updating the progress line at
; the top of the screen. Rows 1-24 do not change. When all blocks of side A
; are in, it stops the tape interrupts and the motor and starts the game.

        .include "common.inc"

        * = main_start
start   jsr show_screen         ; $c000 holds a JSR

frame
-       lda vic_raster          ; wait for lines 248-255, below the text
        cmp #$f8
        bcc -
        inc frames
        jsr move_sprites
        jsr show_progress
-       lda vic_raster
        cmp #$f8
        bcs -
        lda ta_expect
        cmp #side_a_blocks
        bcc frame

        ; side A is in: no more tape interrupts, motor off
        sei
        lda #$7f
        sta cia1_icr
        lda cia1_icr
        lda #port_default
        sta port
        jmp game_start

show_screen
        lda #0
        sta vic_border
        sta vic_background
        ldx #0
-       lda screen_data,x
        sta screen,x
        lda screen_data+250,x
        sta screen+250,x
        lda screen_data+500,x
        sta screen+500,x
        lda screen_data+750,x
        sta screen+750,x
        lda screen_data+1000,x
        sta color_ram,x
        lda screen_data+1250,x
        sta color_ram+250,x
        lda screen_data+1500,x
        sta color_ram+500,x
        lda screen_data+1750,x
        sta color_ram+750,x
        inx
        cpx #250
        bne -

        ldx #63
-       lda shape,x
        sta sprite_data,x
        dex
        bpl -
        ldx #7                  ; sprites 0, 1, 2 and 7: pointer, colour, X
-       lda sprite_mask,x
        beq +
        lda #<(sprite_data / 64)
        sta sprite_pointers,x
        lda sprite_colour,x
        sta vic_sprite_col,x
        txa
        asl
        tay
        lda sprite_x,x
        sta vic_sprite_x,y
+       dex
        bpl -
        lda #0
        sta vic_sprite_msb
        sta frames
        jsr move_sprites
        lda #%10000111
        sta vic_sprite_on
        rts

; Each sprite goes up and down along a triangle wave, a quarter of a period
; after the one before; sprite 7 also drifts to the right.
move_sprites
        lda frames
        ldx #0
-       pha
        and #63
        tay
        lda wave,y
        sta vic_sprite_x+1,x
        pla
        clc
        adc #16
        inx
        inx
        cpx #6
        bcc -
        and #63
        tay
        lda wave,y
        sta vic_sprite_x+15
        inc vic_sprite_x+14
        rts

; The top row: one ball per block loaded, and a turning bar.
show_progress
        ldx ta_expect
        beq +
        lda #$51
-       sta screen+29,x
        dex
        bne -
+       lda frames
        lsr
        lsr
        and #3
        tax
        lda spinner,x
        sta screen+39
        rts

spinner .byte $2d, $4d, $5d, $4e
sprite_mask   .byte 1, 1, 1, 0, 0, 0, 0, 1
sprite_colour .byte 7, 13, 3, 0, 0, 0, 0, 10
sprite_x      .byte 64, 128, 192, 0, 0, 0, 0, 32
wave
        .for i = 0, i < 64, i += 1
        .byte 60 + 5 * (i < 32 ? i : 64 - i)
        .next
; A round blob, 21 rows of 24 pixels.
shape
        .for r = 0, r < 21, r += 1
        w := 2 * (r < 11 ? r : 20 - r) + 4
        v := ((1 << w) - 1) << (12 - w / 2)
        .byte (v >> 16) & 255, (v >> 8) & 255, v & 255
        .next
        .byte 0

        .cerror * > screen_data, "the program runs into the screen data"
