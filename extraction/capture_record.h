// The records of one extraction: the capture of side B with the machine
// state it started from, and the loading-screen snapshot. Their layout is the
// body of the two output files (record_files.h), so every field sits at a
// fixed offset, checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/machine.h"

constexpr int side_b_file_count = 11;
constexpr int max_file_writes = 24000;

// Everything the loader wrote while loading one side-B file.
struct file_capture {
    uint32_t write_count;            // entries used in addresses and values
    int32_t side_b_pulse;            // side-B pulse index where the load began
    uint16_t addresses[24000];       // ascending
    uint8_t values[24000];           // byte at each address at the end
    uint8_t a_after;
    uint8_t x_after;
    uint8_t y_after;
    uint8_t p_after;                 // N V 1 0 D I Z C
    uint8_t sp_after;
    uint8_t color_after[1024];
    uint8_t spare[3];
    cia_state cia1_before;
    cia_state cia1_after;
    cia_state cia2_before;
    cia_state cia2_after;
    uint8_t vic_before[64];
    uint8_t vic_after[64];
    uint8_t sid_before[32];
    uint8_t sid_after[32];
    uint8_t color_before[1024];
};

static_assert(sizeof(file_capture) == 74384);
static_assert(offsetof(file_capture, write_count) == 0);
static_assert(offsetof(file_capture, side_b_pulse) == 4);
static_assert(offsetof(file_capture, addresses) == 8);
static_assert(offsetof(file_capture, values) == 48008);
static_assert(offsetof(file_capture, a_after) == 72008);
static_assert(offsetof(file_capture, x_after) == 72009);
static_assert(offsetof(file_capture, y_after) == 72010);
static_assert(offsetof(file_capture, p_after) == 72011);
static_assert(offsetof(file_capture, sp_after) == 72012);
static_assert(offsetof(file_capture, color_after) == 72013);
static_assert(offsetof(file_capture, spare) == 73037);
static_assert(offsetof(file_capture, cia1_before) == 73040);
static_assert(offsetof(file_capture, cia1_after) == 73072);
static_assert(offsetof(file_capture, cia2_before) == 73104);
static_assert(offsetof(file_capture, cia2_after) == 73136);
static_assert(offsetof(file_capture, vic_before) == 73168);
static_assert(offsetof(file_capture, vic_after) == 73232);
static_assert(offsetof(file_capture, sid_before) == 73296);
static_assert(offsetof(file_capture, sid_after) == 73328);
static_assert(offsetof(file_capture, color_before) == 73360);

// The body of the tape file.
struct tape_capture {
    machine_state base;  // the machine when the game asked for its first file
    file_capture files[side_b_file_count];
};

static_assert(sizeof(tape_capture) == 885064);
static_assert(offsetof(tape_capture, base) == 0);
static_assert(offsetof(tape_capture, files) == 66840);

// The machine while the loading screen stood still, and whether the current
// attempt took it.
extern machine_state loader_snapshot;
extern int32_t loader_snapshot_taken;
