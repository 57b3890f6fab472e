// The sample cassette as mastered.
//
// Side A: the boot file in the standard ROM format (header and program,
// each recorded twice), a pause, then eight turbo blocks: the loading
// screen's data, the loading-screen program, the game in two blocks and the
// game's level data in four. Side B: eleven turbo files, each after a pause
// and a pilot, with tape left over after the last one.
//
// A worn copy has every pulse lengthened or shortened by up to 3 per cent
// and now and then a short glitch pulse in the first half of a pilot or
// leader, both from a seeded generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sample/master/sample_content.h"
#include "sample/master/tap_format.h"
#include "sample/master/turbo_format.h"

// The programs as 64tass writes them with --nostart (no load address).
struct sample_programs {
    std::vector<uint8_t> boot;  // $029F-$03FB: boot program, one spare byte, tape header
    std::vector<uint8_t> main;  // the loading-screen program from $C000
    std::vector<uint8_t> game;  // $0800-$17FF
};

// Reads boot.bin, main.bin and game.bin from dir.
bool read_sample_programs(const std::string& dir, sample_programs& programs,
                          std::string& error);

// The boot file's two ROM blocks: the 192-byte header that the KERNAL puts
// at $033C and the 156-byte program for $029F-$033A.
bool split_boot_image(const std::vector<uint8_t>& boot, std::vector<uint8_t>& header,
                      std::vector<uint8_t>& program, std::string& error);

constexpr int side_a_block_count = 8;

struct side_a_layout {
    turbo_block_span blocks[side_a_block_count];
    std::vector<pulse_span> pilots;  // leaders and pilots, where wear adds glitches
};

struct side_b_layout {
    turbo_block_span files[sample_file_count];
    std::vector<pulse_span> pilots;
};

bool master_side_a(const sample_programs& programs, pulse_vector& out, side_a_layout& layout,
                   std::string& error);
void master_side_b(pulse_vector& out, side_b_layout& layout);

// A worn copy of a recording whose pilots and leaders are the given spans.
// When new_index is given it receives, for every pulse of the original, its
// index in the copy (and one more entry for the end).
pulse_vector wear_pulses(const pulse_vector& pulses, const std::vector<pulse_span>& pilots,
                         uint32_t seed, std::vector<int32_t>* new_index);
// The layout of side B after wear_pulses.
void remap_layout(side_b_layout& layout, const std::vector<int32_t>& new_index);

// Whether the game carries the interrupt-driven side-B loader's tables
// (sample_irq_loads) right after its file table; error says what is wrong.
bool game_has_interrupt_loader(const std::vector<uint8_t>& game, std::string& error);

// The text of manifest.txt. wear_seed 0 means a clean recording; with
// interrupt_loader it also lists each file's way into the loader's handler
// and waiting loop; with busy_loader it says that the loader keeps the
// machine busy while it loads.
std::string sample_manifest(const pulse_vector& side_a, const pulse_vector& side_b,
                            const side_b_layout& layout, uint32_t wear_seed,
                            bool interrupt_loader = false, bool busy_loader = false);
