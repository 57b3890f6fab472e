// Pulse lists written as TAP images (version 1, C64, PAL), the form other
// tools take a cassette in.
#pragma once

#include <cstdint>
#include <vector>

// The whole image: the 20-byte header and one byte per pulse, its length in
// units of 8 cycles rounded to the nearest, or for a pulse that one byte
// cannot hold (under 4 or from 2044 cycles on) a zero byte and the exact
// length in 24 bits, in as many such entries as it takes.
std::vector<uint8_t> encode_tap_image(const uint32_t* pulses, int32_t count);

// Writes the image to path whole or not at all (a temporary file renamed
// into place); false when the file cannot be written.
bool write_tap_image(const char* path, const uint32_t* pulses, int32_t count);
