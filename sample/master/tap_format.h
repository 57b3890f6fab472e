// Writing cassette recordings: TAP version 1 images and the pulses of the
// standard ROM tape format. Used by the mastering tool and by tests that
// need small recordings of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using pulse_vector = std::vector<uint32_t>;

// Pulse lengths of the ROM format as found on real PAL tapes, in cycles.
constexpr uint32_t rom_short = 384;   // TAP byte $30
constexpr uint32_t rom_medium = 528;  // TAP byte $42
constexpr uint32_t rom_long = 688;    // TAP byte $56

// One byte frame: marker (long, medium), eight data bits least significant
// first (0 = short, medium; 1 = medium, short), then odd parity.
void rom_append_byte(pulse_vector& out, uint8_t value);
// The end-of-data marker (long, short).
void rom_append_end_marker(pulse_vector& out);
void rom_append_leader(pulse_vector& out, int short_pulses);
// One copy of a block: the countdown bytes ($89..$81, or $09..$01 for the
// repeat), the data, the XOR checksum and the end-of-data marker.
void rom_append_block_copy(pulse_vector& out, const std::vector<uint8_t>& data, bool repeat);
// A whole ROM-format file: the 192-byte header block and the program block,
// each recorded twice with the usual leaders and gaps.
void rom_append_file(pulse_vector& out, const std::vector<uint8_t>& header,
                     const std::vector<uint8_t>& program);
// The 192-byte header payload of the cassette's boot file: type 3 (loaded at
// its own address), start $029F, end $033B, the name field $08 "BRISTLY
// GOOPS" and two spaces, the rest spaces.
std::vector<uint8_t> boot_header_payload();
// A silence of the given number of cycles (one long pulse).
void append_silence(pulse_vector& out, uint32_t cycles);

// A version 1 TAP image of the pulses: a pulse of a multiple of 8 cycles up
// to 2040 is one byte, anything else a zero byte and a 24-bit cycle count.
std::vector<uint8_t> tap_image_v1(const pulse_vector& pulses);
// Writes the bytes to a file; returns false on any failure.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
