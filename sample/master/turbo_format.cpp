/*
 * Appends bytes and whole blocks as turbo pulses and reports where they landed. Positions are
 * taken from the output's size as each part is added, so they are indices into the whole recording
 * and hold only while nothing is inserted before them.
 */
#include "sample/master/turbo_format.h"

void turbo_append_byte(pulse_vector& out, const turbo_timing& timing, uint8_t value) {
    for (int bit = 7; bit >= 0; --bit) {
        out.push_back((value >> bit) & 1 ? timing.one : timing.zero);
    }
}

void turbo_append_pilot(pulse_vector& out, const turbo_timing& timing, int count,
                        std::vector<pulse_span>* pilots) {
    const int32_t begin = static_cast<int32_t>(out.size());
    out.insert(out.end(), static_cast<size_t>(count), timing.zero);
    if (pilots) pilots->push_back({begin, static_cast<int32_t>(out.size())});
}

turbo_block_span turbo_append_block(pulse_vector& out, const turbo_timing& timing,
                                    int pilot_bits, uint8_t number, uint16_t address,
                                    const std::vector<uint8_t>& data,
                                    std::vector<pulse_span>* pilots) {
    turbo_block_span span;
    span.pilot_begin = static_cast<int32_t>(out.size());
    turbo_append_pilot(out, timing, pilot_bits, pilots);
    // The sync byte $5A starts with a 0 bit, which would blend into the pilot without this 1.
    out.push_back(timing.one);
    turbo_append_byte(out, timing, turbo_sync);
    // The header has 16 bits for the length, so data must stay below 65536 bytes.
    const uint16_t length = static_cast<uint16_t>(data.size());
    const uint8_t header[5] = {number, static_cast<uint8_t>(address),
                               static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(length),
                               static_cast<uint8_t>(length >> 8)};
    uint8_t checksum = 0;
    for (uint8_t b : header) {
        turbo_append_byte(out, timing, b);
        checksum ^= b;
    }
    // This is pilot_begin + pilot_bits + 49: one start bit, eight sync bits and forty header bits.
    span.data_begin = static_cast<int32_t>(out.size());
    for (uint8_t b : data) {
        turbo_append_byte(out, timing, b);
        checksum ^= b;
    }
    turbo_append_byte(out, timing, checksum);
    span.end = static_cast<int32_t>(out.size());
    out.insert(out.end(), static_cast<size_t>(turbo_trailer_bits), timing.zero);
    return span;
}
