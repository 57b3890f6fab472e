// Tape input: TAP images read into pulse lists, and the standard ROM-loader
// blocks decoded straight from the pulses.
#pragma once

#include <cstdint>

// A TAP image as pulse durations in CPU cycles, one per recorded pulse in
// tape order. Allocated by read_tap_image, released with free_pulse_list.
struct pulse_list {
    uint32_t* pulses;
    int32_t count;
};

// Reads the image at path. Returns the newly allocated pulse array and stores
// the number of pulses in out_count; on failure returns null, leaves
// out_count untouched and formats a one-line message into error_text.
uint32_t* read_tap_image(const char* path, int32_t* out_count, char* error_text,
                         int32_t error_text_size);
void free_pulse_list(uint32_t* pulses);

// One block written by the standard ROM loader.
struct rom_block {
    int32_t start_pulse;  // the long pulse of the first byte marker
    int32_t end_pulse;    // first pulse after the last whole frame
    int32_t byte_count;   // 0..256
    uint8_t bytes[256];
};

// Finds the ROM-loader blocks of more than 8 bytes among the first 50000
// pulses and stores up to max_blocks of them in tape order; returns how many.
int32_t decode_rom_blocks(const uint32_t* pulses, int32_t count, rom_block* blocks,
                          int32_t max_blocks);
