// The turbo format of the sample cassette, for mastering recordings.
//
// One pulse per bit: a short pulse is a 0, a long pulse a 1. A block is a
// pilot of 0 bits, a single 1 bit, the sync byte $5A, a five-byte header
// (block or file number, load address, length; little-endian), the data,
// and the XOR of the header and data bytes; bytes go most significant bit
// first. A trailer of 0 bits follows, so that the loader's last pulse end
// is followed by more tape.
#pragma once

#include <cstdint>
#include <vector>

#include "sample/master/tap_format.h"

// Pulse lengths of one side, in cycles.
struct turbo_timing {
    uint32_t zero;
    uint32_t one;
};

constexpr turbo_timing side_a_timing{232, 520};  // TAP bytes $1D, $41
constexpr turbo_timing side_b_timing{208, 480};  // TAP bytes $1A, $3C
constexpr uint8_t turbo_sync = 0x5A;
constexpr int turbo_trailer_bits = 32;

// A range of pulses [begin, end) of one recording.
struct pulse_span {
    int32_t begin;
    int32_t end;
};

// Where a block landed in the recording.
struct turbo_block_span {
    int32_t pilot_begin;  // first pulse of the pilot
    int32_t data_begin;   // first pulse of the first data byte
    int32_t end;          // first pulse after the checksum byte (the trailer)
};

void turbo_append_byte(pulse_vector& out, const turbo_timing& timing, uint8_t value);
// count 0 bits; the span is recorded in pilots when given.
void turbo_append_pilot(pulse_vector& out, const turbo_timing& timing, int count,
                        std::vector<pulse_span>* pilots);
turbo_block_span turbo_append_block(pulse_vector& out, const turbo_timing& timing,
                                    int pilot_bits, uint8_t number, uint16_t address,
                                    const std::vector<uint8_t>& data,
                                    std::vector<pulse_span>* pilots);
