#include "sample/master/sample_content.h"

#include <cstring>

uint32_t rng_next(sample_rng& rng) {
    uint32_t x = rng.state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    rng.state = x;
    return x;
}

uint32_t rng_below(sample_rng& rng, uint32_t bound) {
    return static_cast<uint32_t>((static_cast<uint64_t>(rng_next(rng)) * bound) >> 32);
}

// Mixed sizes; three files go beneath the I/O area or the KERNAL and one
// over the loading-screen program, which is no longer needed by then.
const sample_file sample_files[sample_file_count] = {
    {0x2000, 4000},  {0x3000, 1100}, {0x4000, 18000}, {0xD000, 4096},
    {0xE000, 8192},  {0x8800, 6000}, {0xA000, 7800},  {0xC000, 3000},
    {0x1800, 2048},  {0x5000, 12000}, {0xD800, 2000},
};

// Both ways into the handler alternate; file 4 fills $E000-$FFFF, the
// vectors included, so it keeps the KERNAL's ROM vector. File 10 waits in
// the same loop as file 3 but through the other way.
const sample_irq_load sample_irq_loads[sample_file_count] = {
    {irq_path::kernal, 0}, {irq_path::own_vector, 1}, {irq_path::kernal, 2},
    {irq_path::own_vector, 3}, {irq_path::kernal, 4}, {irq_path::own_vector, 5},
    {irq_path::kernal, 6}, {irq_path::own_vector, 7}, {irq_path::kernal, 8},
    {irq_path::own_vector, 9}, {irq_path::kernal, 3},
};

const char* const sample_irq_waits[sample_irq_wait_count] = {
    "lda-zp/beq",          "lda-abs/bne",           "lda-zp/cmp#/bne",
    "bit-zp/bpl",          "bit-abs/bmi",           "inx/lda-zp/beq",
    "inc-zp/bit-zp/bpl",   "dey/lda-abs/cmp#/beq",  "inc-zp16/lda-zp/beq",
    "lda-zp/cmp#/bcc,bit-abs/bmi",
};

// Data of a plausible mixture: stretches of noise, with runs of one byte
// value now and then (zero runs included, which a loader must take as data
// and not as a pilot).
static std::vector<uint8_t> mixed_data(uint32_t seed, size_t length) {
    sample_rng rng{seed};
    std::vector<uint8_t> out;
    out.reserve(length);
    while (out.size() < length) {
        const uint32_t r = rng_next(rng);
        if ((r & 7) == 0) {
            const size_t run = 4 + ((r >> 8) & 63);
            const uint8_t value = (r & 0x10000000u) ? static_cast<uint8_t>(r >> 16) : 0;
            for (size_t i = 0; i < run && out.size() < length; ++i) out.push_back(value);
        } else {
            const size_t stretch = 1 + ((r >> 8) & 31);
            for (size_t i = 0; i < stretch && out.size() < length; ++i) {
                out.push_back(static_cast<uint8_t>(rng_next(rng) >> 24));
            }
        }
    }
    return out;
}

std::vector<uint8_t> sample_file_payload(int file) {
    const uint32_t seed = 0x51A7E5EDu ^ (static_cast<uint32_t>(file + 1) * 0x9E3779B9u);
    return mixed_data(seed, sample_files[file].length);
}

std::vector<uint8_t> sample_level_data() {
    return mixed_data(0x1E7E1DA7u, 0x3E00 - sample_level_address);
}

static uint8_t screen_code(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 1);
    return static_cast<uint8_t>(c);  // space, digits and punctuation keep their codes
}

static void put_text(sample_screen& s, int row, int column, const char* text, uint8_t colour) {
    for (int i = 0; text[i] != 0; ++i) {
        s.chars[row * 40 + column + i] = screen_code(text[i]);
        s.colours[row * 40 + column + i] = colour;
    }
}

static void put_centred(sample_screen& s, int row, const char* text, uint8_t colour) {
    put_text(s, row, (40 - static_cast<int>(std::strlen(text))) / 2, text, colour);
}

sample_screen sample_loading_screen() {
    sample_screen s;
    std::memset(s.chars, 0x20, sizeof s.chars);
    std::memset(s.colours, 14, sizeof s.colours);

    // Row 0 is the progress line: one dot per block, turned into a ball by
    // the program as the block arrives, and a turning bar at the end.
    std::memset(s.colours, 1, 40);
    put_text(s, 0, 1, "LOADING", 1);
    put_text(s, 0, 30, "........ -", 1);

    // A frame around rows 1-24.
    constexpr uint8_t frame_colour = 14;
    for (int column = 0; column < 40; ++column) {
        s.chars[40 + column] = 0x40;
        s.chars[24 * 40 + column] = 0x40;
    }
    for (int row = 2; row < 24; ++row) {
        s.chars[row * 40] = 0x5D;
        s.chars[row * 40 + 39] = 0x5D;
    }
    s.chars[40] = 0x70;
    s.chars[79] = 0x6E;
    s.chars[24 * 40] = 0x6D;
    s.chars[24 * 40 + 39] = 0x7D;
    for (int i = 40; i < 1000; ++i) s.colours[i] = frame_colour;

    // A scattering of stars, in the rows the texts leave free.
    sample_rng rng{0x0C0FFEE5u};
    static const uint8_t stars[] = {0x2E, 0x2A, 0x51, 0x57};
    for (int n = 0; n < 90; ++n) {
        const int row = 2 + static_cast<int>(rng_below(rng, 22));
        const int column = 1 + static_cast<int>(rng_below(rng, 38));
        const int cell = row * 40 + column;
        s.chars[cell] = stars[rng_below(rng, 4)];
        s.colours[cell] = static_cast<uint8_t>(1 + rng_below(rng, 15));
    }

    // A band of colour with the title across it.
    for (int row = 8; row <= 12; ++row) {
        for (int column = 1; column < 39; ++column) {
            s.chars[row * 40 + column] = 0xA0;
            s.colours[row * 40 + column] = static_cast<uint8_t>((column / 3 + row) % 15 + 1);
        }
    }
    for (int column = 1; column < 39; ++column) s.chars[10 * 40 + column] = 0x20;
    put_centred(s, 10, "Q U O R L I N G S", 7);
    put_centred(s, 15, "A SAMPLE CASSETTE", 3);
    put_centred(s, 17, "BOOT, TURBO LOADER AND ELEVEN FILES", 15);
    put_centred(s, 21, "PLEASE WAIT", 13);
    return s;
}

uint32_t sample_screen_hash(const uint8_t* screen_ram, const uint8_t* colour_ram) {
    uint32_t hash = fnv1a_offset_basis;
    for (int cell = 40; cell < 1000; ++cell) {
        hash = fnv1a_byte(hash, screen_ram[cell]);
        hash = fnv1a_byte(hash, colour_ram[cell]);
    }
    return hash;
}
