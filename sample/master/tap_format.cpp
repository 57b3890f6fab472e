/*
 * Builds a recording as a growing list of pulse lengths and turns such a list into TAP bytes. The
 * builders only append to the caller's vector, so the order of calls is the order on tape. A ROM
 * file is made from leaders, block copies and a silence, and a block copy from byte frames.
 */
#include "sample/master/tap_format.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

void rom_append_byte(pulse_vector& out, uint8_t value) {
    out.push_back(rom_long);
    out.push_back(rom_medium);
    // Starting at 1 gives odd parity: $03 has two 1 bits, so parity ends at 1 and goes out as
    // medium, short.
    int parity = 1;
    for (int bit = 0; bit < 8; ++bit) {
        const int b = (value >> bit) & 1;
        parity ^= b;
        out.push_back(b ? rom_medium : rom_short);
        out.push_back(b ? rom_short : rom_medium);
    }
    out.push_back(parity ? rom_medium : rom_short);
    out.push_back(parity ? rom_short : rom_medium);
}

void rom_append_end_marker(pulse_vector& out) {
    out.push_back(rom_long);
    out.push_back(rom_short);
}

void rom_append_leader(pulse_vector& out, int short_pulses) {
    out.insert(out.end(), static_cast<size_t>(short_pulses), rom_short);
}

void rom_append_block_copy(pulse_vector& out, const std::vector<uint8_t>& data, bool repeat) {
    for (int i = 9; i >= 1; --i) {
        rom_append_byte(out, static_cast<uint8_t>(repeat ? i : 0x80 + i));
    }
    // The countdown stays out of the checksum, so both copies of a block end in the same byte.
    uint8_t checksum = 0;
    for (uint8_t b : data) {
        rom_append_byte(out, b);
        checksum ^= b;
    }
    rom_append_byte(out, checksum);
    rom_append_end_marker(out);
}

void rom_append_file(pulse_vector& out, const std::vector<uint8_t>& header,
                     const std::vector<uint8_t>& program) {
    rom_append_leader(out, 27136);
    rom_append_block_copy(out, header, false);
    rom_append_leader(out, 79);
    rom_append_block_copy(out, header, true);
    rom_append_leader(out, 78);
    append_silence(out, 330000);  // a third of a second between header and data
    rom_append_leader(out, 5376);
    rom_append_block_copy(out, program, false);
    rom_append_leader(out, 79);
    rom_append_block_copy(out, program, true);
    rom_append_leader(out, 78);
}

std::vector<uint8_t> boot_header_payload() {
    std::vector<uint8_t> header(192, 0x20);
    const uint8_t fixed[] = {0x03, 0x9F, 0x02, 0x3B, 0x03, 0x08};
    const char name[] = "BRISTLY GOOPS";
    std::copy(std::begin(fixed), std::end(fixed), header.begin());
    // The terminating zero is left out; the 13 characters fill offsets 6 to 18.
    std::copy(name, name + sizeof name - 1, header.begin() + sizeof fixed);
    return header;
}

void append_silence(pulse_vector& out, uint32_t cycles) {
    out.push_back(cycles);
}

std::vector<uint8_t> tap_image_v1(const pulse_vector& pulses) {
    std::vector<uint8_t> bytes = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W',
                                  1, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t p : pulses) {
        // A zero byte announces the long form, so lengths below 8 must not be divided down to it.
        // 384 becomes $30, while 330000 becomes 00 10 09 05.
        if (p % 8 == 0 && p >= 8 && p <= 2040) {
            bytes.push_back(static_cast<uint8_t>(p / 8));
        } else {
            bytes.push_back(0);
            bytes.push_back(static_cast<uint8_t>(p));
            bytes.push_back(static_cast<uint8_t>(p >> 8));
            bytes.push_back(static_cast<uint8_t>(p >> 16));
        }
    }
    // Filled in last, because each pulse takes one or four bytes; the 20 header bytes are not
    // counted.
    const uint32_t length = static_cast<uint32_t>(bytes.size() - 20);
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return bytes;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and a failed close also counts as failure.
    return std::fclose(f) == 0 && ok;
}
