// The generated contents of the sample cassette: the eleven side-B files,
// the loading screen and the game's level data on side A. Everything comes
// from a small integer generator with fixed seeds, so every build on every
// platform produces the same bytes, and tests can compute what the loads
// must deliver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extraction/fnv1a.h"

// xorshift32; the state must never be 0.
struct sample_rng {
    uint32_t state;
};
uint32_t rng_next(sample_rng& rng);
// A value in 0..bound-1 (bound > 0).
uint32_t rng_below(sample_rng& rng, uint32_t bound);

// One file of side B: where the game's table puts it and how long it is.
struct sample_file {
    uint16_t load_address;
    uint16_t length;
};

constexpr int sample_file_count = 11;
// Must agree with the game's file table (sample/game.asm).
extern const sample_file sample_files[sample_file_count];

// The interrupt-driven variant of the game (sample/irq/): for each side-B
// file, the way the FLAG interrupt reaches the loader's handler and the loop
// the main program waits in meanwhile. Must agree with the game's tables
// file_handler and file_wait (sample/game.asm), which follow its file table.
enum class irq_path : uint8_t {
    kernal = 0x00,      // $FFFE in ROM -> $FF48 -> vector at $0314, KERNAL in
    own_vector = 0x80,  // the game's own vector at $FFFE in RAM, KERNAL out
};
struct sample_irq_load {
    irq_path path;
    uint8_t wait;  // index into sample_irq_waits
};
extern const sample_irq_load sample_irq_loads[sample_file_count];
constexpr int sample_irq_wait_count = 10;
// The waiting loops by index, as the manifest names them.
extern const char* const sample_irq_waits[sample_irq_wait_count];

// The bytes of side-B file `file` (0..10).
std::vector<uint8_t> sample_file_payload(int file);

// The loading screen as the loading-screen program shows it: screen codes
// for $0400-$07E7 and colours (0..15) for the colour RAM, row by row.
struct sample_screen {
    uint8_t chars[1000];
    uint8_t colours[1000];
};
sample_screen sample_loading_screen();

// The game's level data on side A, $2000-$3DFF.
constexpr uint16_t sample_level_address = 0x2000;
std::vector<uint8_t> sample_level_data();

// The hash that the boot computes over rows 1-24: each cell's screen code,
// then its colour.
uint32_t sample_screen_hash(const uint8_t* screen_ram, const uint8_t* colour_ram);
