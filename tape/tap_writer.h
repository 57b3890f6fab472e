// Pulse lists written as TAP images (version 1, C64, PAL), the form other
// tools take a cassette in.
#pragma once

#include <cstdint>
#include <vector>

// What one entry of a version-1 image holds: a byte of 8-cycle units for
// pulses below tap_shortest_exact cycles (nearest unit, 1 to 255), else a
// zero byte and the exact length, at most tap_longest_entry cycles.
inline constexpr uint32_t tap_shortest_exact = 2044;
inline constexpr uint32_t tap_longest_entry = 0xFFFFFF;

// The length that a version-1 image keeps of a pulse of `cycles`: the
// nearest multiple of 8 where one byte holds it, else the exact length.
uint32_t tap_kept_length(uint32_t cycles);

// The whole image: the 20-byte header and one byte per pulse, its length in
// units of 8 cycles rounded to the nearest, or for a pulse that one byte
// cannot hold (under 4 or from 2044 cycles on) a zero byte and the exact
// length in 24 bits, in as many such entries as it takes.
std::vector<uint8_t> encode_tap_image(const uint32_t* pulses, int32_t count);

// Writes the image to path whole or not at all (a temporary file renamed
// into place); false when the file cannot be written.
bool write_tap_image(const char* path, const uint32_t* pulses, int32_t count);
