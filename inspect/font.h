// This project's own 8x8 character image, drawn where the video chip would
// read the character ROM and the user gave no image of theirs.
#pragma once

#include <array>
#include <cstdint>

// The 4 KiB layout of a character ROM: the upper-case set in the first
// 2 KiB, the lower-case set in the second, 8 bytes per screen code, the top
// row first and the leftmost pixel in bit 7. Letters, digits and punctuation
// have glyphs; every other code of 0-127 is a solid cell, and codes 128-255
// repeat 0-127 in reverse video.
const std::array<uint8_t, 4096>& own_character_image();
