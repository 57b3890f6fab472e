/*
 * Turns the registers and memory of a machine state into a picture of colour numbers or into
 * coloured terminal text. Both paths first decode the registers through video_setup_of, which
 * settles mode, bank and base addresses. The pixel path then walks the open window, takes a
 * graphics pixel, lays the sprites over it and stores the result in a buffer already filled with
 * the border colour. Its reads share one memory view, which also remembers whether the character
 * ROM was touched. The text path reads screen codes straight from RAM and ignores the glyph data.
 */
#include "inspect/screen.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

#include "inspect/font.h"
#include "inspect/records.h"

const uint32_t pal_palette[16] = {
    0x000000, 0xFFFFFF, 0x68372B, 0x70A4B2, 0x6F3D86, 0x588D43, 0x352879, 0xB8C76F,
    0x6F4F25, 0x433900, 0x9A6759, 0x444444, 0x6C6C6C, 0x9AD284, 0x6C5EB5, 0x959595,
};

// The summary writes these strings out as its video_mode value, so rewording one changes that
// output.
const char* video_mode_name(video_mode mode) {
    switch (mode) {
    case video_mode::standard_text: return "standard text";
    case video_mode::multicolour_text: return "multicolour text";
    case video_mode::extended_colour_text: return "extended background colour text";
    case video_mode::hires_bitmap: return "hires bitmap";
    case video_mode::multicolour_bitmap: return "multicolour bitmap";
    case video_mode::invalid: return "invalid";
    }
    return "invalid";
}

// Gives CPU addresses, each the bank base plus an offset. With $D018 = $14 in bank 0 the screen is
// 1 * $0400 = $0400 and the characters are 2 * $0800 = $1000, inside the ROM window. The character
// and bitmap bases are both filled in whatever the mode, so a caller has to pick the one its mode
// uses.
video_setup video_setup_of(const machine_state& state) {
    const uint8_t* vic = state.vic_regs;
    video_setup setup{};
    const bool ecm = vic[0x11] & 0x40;
    const bool bmm = vic[0x11] & 0x20;
    const bool mcm = vic[0x16] & 0x10;
    if (!ecm && !bmm) {
        setup.mode = mcm ? video_mode::multicolour_text : video_mode::standard_text;
    } else if (!ecm) {
        setup.mode = mcm ? video_mode::multicolour_bitmap : video_mode::hires_bitmap;
    } else {
        setup.mode = !bmm && !mcm ? video_mode::extended_colour_text : video_mode::invalid;
    }
    // A line set as input floats high, and the bank is the inverse of the
    // two lines' level.
    const cia_state& cia2 = state.cia2;
    // Output bits take the port latch, input bits read 1. With pra = $02 and ddra = $3F the level
    // is $C2, its low two bits are 2 and the bank is 3 - 2 = 1. With ddra = 0 the bank is 0.
    const int level = (cia2.pra & cia2.ddra) | (~cia2.ddra & 0xFF);
    setup.bank = 3 - (level & 3);
    setup.bank_base = static_cast<uint32_t>(setup.bank) * 0x4000;
    setup.screen = setup.bank_base + (vic[0x18] >> 4) * 0x0400u;
    const uint32_t character_offset = ((vic[0x18] >> 1) & 7) * 0x0800u;
    setup.characters = setup.bank_base + character_offset;
    setup.bitmap = setup.bank_base + ((vic[0x18] & 0x08) ? 0x2000u : 0u);
    setup.characters_in_rom =
        (setup.bank == 0 || setup.bank == 2) && (character_offset & 0x3000) == 0x1000;
    setup.display_enabled = vic[0x11] & 0x10;
    setup.border = vic[0x20] & 15;
    for (int i = 0; i < 4; ++i) setup.background[i] = vic[0x21 + i] & 15;
    return setup;
}

namespace {

// The video chip's view of memory: its bank of RAM, with the character ROM
// at $1000-$1FFF of banks 0 and 2.
struct video_memory {
    const machine_state& state;
    const uint8_t* rom;
    int bank;
    // Set by any read that lands in the ROM window, so screen codes, sprite pointers and sprite
    // data found there count as well as glyphs.
    bool read_rom = false;

    // Takes an offset within the bank, not a CPU address, and wraps it at 16 KiB, so the RAM index
    // stays below $10000 for banks 0-3. Offset $1801 in bank 0 gives ROM byte $0801; in bank 1 it
    // gives RAM at $5801.
    uint8_t read(uint32_t offset) {
        offset &= 0x3FFF;
        if ((bank == 0 || bank == 2) && (offset & 0x3000) == 0x1000) {
            read_rom = true;
            return rom[offset & 0x0FFF];
        }
        return state.ram[static_cast<uint32_t>(bank) * 0x4000 + offset];
    }
};

struct graphics_pixel {
    uint8_t colour;
    bool foreground;  // sprites behind the graphics let these show through
};

graphics_pixel graphics_at(const machine_state& state, const video_setup& setup,
                           video_memory& memory, int x, int y) {
    const uint8_t* vic = state.vic_regs;
    const int cell = (y / 8) * 40 + x / 8;
    const int line = y % 8;
    const int column = x % 8;
    const uint8_t screen_byte = memory.read(setup.screen - setup.bank_base + static_cast<uint32_t>(cell));
    const uint8_t colour_ram = state.color_ram[cell] & 15;
    const uint32_t characters = setup.characters - setup.bank_base;
    const uint32_t bitmap = setup.bitmap - setup.bank_base;
    const auto hires_bit = [&](uint8_t bits) { return (bits >> (7 - column)) & 1; };
    // Dropping the column's lowest bit makes two neighbouring pixels read the same bit pair:
    // columns 2 and 3 both shift by 4, which gives multicolour pixels their double width.
    const auto pair = [&](uint8_t bits) { return (bits >> (6 - (column & 6))) & 3; };
    switch (setup.mode) {
    case video_mode::standard_text: {
        const uint8_t bits = memory.read(characters + screen_byte * 8u + static_cast<uint32_t>(line));
        return hires_bit(bits) ? graphics_pixel{colour_ram, true}
                               : graphics_pixel{static_cast<uint8_t>(setup.background[0]), false};
    }
    case video_mode::multicolour_text: {
        const uint8_t bits = memory.read(characters + screen_byte * 8u + static_cast<uint32_t>(line));
        // Bit 3 of the colour cell chooses per character: clear keeps it hires, with colours 0-7
        // for its foreground.
        if (!(colour_ram & 8)) {
            return hires_bit(bits)
                       ? graphics_pixel{static_cast<uint8_t>(colour_ram & 7), true}
                       : graphics_pixel{static_cast<uint8_t>(setup.background[0]), false};
        }
        switch (pair(bits)) {
        case 0: return {static_cast<uint8_t>(setup.background[0]), false};
        // Pair 1 has its own colour yet counts as background, so a sprite set behind the graphics
        // still covers it.
        case 1: return {static_cast<uint8_t>(setup.background[1]), false};
        case 2: return {static_cast<uint8_t>(setup.background[2]), true};
        default: return {static_cast<uint8_t>(colour_ram & 7), true};
        }
    }
    case video_mode::extended_colour_text: {
        // The code's top two bits choose the background, which leaves 64 glyphs: $C1 draws glyph 1
        // on background 3.
        const uint8_t bits =
            memory.read(characters + (screen_byte & 0x3Fu) * 8u + static_cast<uint32_t>(line));
        return hires_bit(bits)
                   ? graphics_pixel{colour_ram, true}
                   : graphics_pixel{static_cast<uint8_t>(setup.background[screen_byte >> 6]), false};
    }
    case video_mode::hires_bitmap: {
        const uint8_t bits = memory.read(bitmap + static_cast<uint32_t>(cell * 8 + line));
        return hires_bit(bits) ? graphics_pixel{static_cast<uint8_t>(screen_byte >> 4), true}
                               : graphics_pixel{static_cast<uint8_t>(screen_byte & 15), false};
    }
    case video_mode::multicolour_bitmap: {
        const uint8_t bits = memory.read(bitmap + static_cast<uint32_t>(cell * 8 + line));
        switch (pair(bits)) {
        case 0: return {static_cast<uint8_t>(vic[0x21] & 15), false};
        case 1: return {static_cast<uint8_t>(screen_byte >> 4), false};
        case 2: return {static_cast<uint8_t>(screen_byte & 15), true};
        default: return {colour_ram, true};
        }
    }
    case video_mode::invalid: break;
    }
    return {0, false};
}

// One sprite's colour number at a pixel of the view, or -1 where it is
// transparent or absent.
int sprite_pixel(const machine_state& state, const video_setup& setup, video_memory& memory,
                 int n, int view_x, int view_y) {
    const uint8_t* vic = state.vic_regs;
    if (!(vic[0x15] & (1 << n))) return -1;
    const int x = vic[2 * n] | ((vic[0x10] >> n) & 1) << 8;
    const int y = vic[2 * n + 1];
    const bool wide = vic[0x1D] & (1 << n);
    const bool tall = vic[0x17] & (1 << n);
    // Sprite position 24, 50 is the top left corner of the display window, which the view has at
    // 32, 35; hence + 8 and - 15.
    int dx = view_x - (x + 8);
    int dy = view_y - (y - 15);
    if (dx < 0 || dy < 0 || dx >= (wide ? 48 : 24) || dy >= (tall ? 42 : 21)) return -1;
    // The size test above works in screen pixels; halving afterwards maps two of them to one data
    // pixel. A wide sprite's dx of 30 becomes 15, the last bit of the row's second byte.
    if (wide) dx /= 2;
    if (tall) dy /= 2;
    // The eight pointers fill the last bytes of the 1 KiB screen and count blocks of 64 bytes
    // within the bank: pointer 13 puts the data at offset $0340.
    const uint32_t pointer = memory.read(setup.screen - setup.bank_base + 0x03F8u + static_cast<uint32_t>(n));
    const uint8_t bits = memory.read(pointer * 64 + static_cast<uint32_t>(dy * 3 + dx / 8));
    const int own_colour = vic[0x27 + n] & 15;
    if (vic[0x1C] & (1 << n)) {
        switch ((bits >> (6 - (dx & 6))) & 3) {
        case 0: return -1;
        case 1: return vic[0x25] & 15;
        case 2: return own_colour;
        default: return vic[0x26] & 15;
        }
    }
    return (bits >> (7 - dx % 8)) & 1 ? own_colour : -1;
}

}  // namespace

rendered_screen render_screen(const machine_state& state,
                              const std::array<uint8_t, 4096>* character_rom) {
    const video_setup setup = video_setup_of(state);
    video_memory memory{state, character_rom ? character_rom->data() : own_character_image().data(),
                        setup.bank};
    const uint8_t* vic = state.vic_regs;
    const int x_scroll = vic[0x16] & 7;
    const int y_scroll = (vic[0x11] & 7) - 3;
    // The open part of the window: 38 columns and 24 rows narrow it.
    const int open_left = window_left + ((vic[0x16] & 0x08) ? 0 : 7);
    const int open_right = window_left + 320 - ((vic[0x16] & 0x08) ? 0 : 9);
    const int open_top = window_top + ((vic[0x11] & 0x08) ? 0 : 4);
    const int open_bottom = window_top + 200 - ((vic[0x11] & 0x08) ? 0 : 4);

    rendered_screen out;
    out.pixels.assign(static_cast<size_t>(view_width) * view_height, static_cast<uint8_t>(setup.border));
    if (!setup.display_enabled) return out;
    for (int vy = open_top; vy < open_bottom; ++vy) {
        for (int vx = open_left; vx < open_right; ++vx) {
            const int gx = vx - window_left - x_scroll;
            const int gy = vy - window_top - y_scroll;
            graphics_pixel pixel{static_cast<uint8_t>(setup.background[0]), false};
            // Scrolling uncovers strips without graphics, which keep background 0. gx needs no
            // upper test: vx ends at 351, so gx is at most 319.
            if (gx >= 0 && gy >= 0 && gy < 200) {
                pixel = graphics_at(state, setup, memory, gx, gy);
            }
            // Blackens the uncovered strips too, where graphics_at was not asked.
            if (setup.mode == video_mode::invalid) pixel.colour = 0;
            // The lowest-numbered sprite with a pixel here wins; its priority
            // bit then decides against the graphics.
            for (int n = 0; n < 8; ++n) {
                const int colour = sprite_pixel(state, setup, memory, n, vx, vy);
                if (colour < 0) continue;
                if (!((vic[0x1B] >> n) & 1) || !pixel.foreground) {
                    pixel.colour = static_cast<uint8_t>(colour);
                }
                // Stops even when foreground graphics hid the sprite, so a higher-numbered sprite
                // with a pixel here does not show in its place.
                break;
            }
            out.pixels[static_cast<size_t>(vy) * view_width + static_cast<size_t>(vx)] = pixel.colour;
        }
    }
    out.read_character_rom = memory.read_rom;
    return out;
}

namespace {

// A screen code as the terminal's character: the letters and signs of the
// chosen set, a shaded block for graphics.
std::string code_text(int code, bool lower_case_set) {
    code &= 0x7F;
    if (code == 0) return "@";
    if (code <= 26) return std::string(1, static_cast<char>((lower_case_set ? 'a' : 'A') + code - 1));
    switch (code) {
    case 27: return "[";
    case 28: return "\u00A3";
    case 29: return "]";
    case 30: return "\u2191";
    case 31: return "\u2190";
    default: break;
    }
    if (code < 64) return std::string(1, static_cast<char>(code));
    if (lower_case_set && code >= 65 && code <= 90) return std::string(1, static_cast<char>('A' + code - 65));
    return "\u2592";
}

std::string ansi_colour(int layer, int colour) {
    const uint32_t rgb = pal_palette[colour & 15];
    return "\x1b[" + std::to_string(layer) + ";2;" + std::to_string(rgb >> 16) + ";" +
           std::to_string((rgb >> 8) & 0xFF) + ";" + std::to_string(rgb & 0xFF) + "m";
}

}  // namespace

void print_screen_text(const machine_state& state, std::ostream& out) {
    const video_setup setup = video_setup_of(state);
    // Bank bases are multiples of $4000, so this bit comes from the character offset alone: $1000
    // gives capitals, $1800 lower case.
    const bool lower_case_set = (setup.characters & 0x0800) != 0;
    for (int row = 0; row < 25; ++row) {
        // -1 matches no colour, so the first cell of a row sends both colour sequences; the reset
        // that ends the previous row cleared them.
        int shown_foreground = -1;
        int shown_background = -1;
        for (int column = 0; column < 40; ++column) {
            const int cell = row * 40 + column;
            const uint8_t code = state.ram[(setup.screen + static_cast<uint32_t>(cell)) & 0xFFFF];
            int foreground = state.color_ram[cell] & 15;
            int background = setup.background[0];
            if (setup.mode == video_mode::extended_colour_text) {
                background = setup.background[code >> 6];
            }
            // Reversed characters swap their colours. In extended colour mode bit 7 is part of the
            // background choice, so it must not swap them.
            if (code & 0x80 && setup.mode != video_mode::extended_colour_text) {
                std::swap(foreground, background);
            }
            // Colours only where they change along the row.
            if (foreground != shown_foreground) out << ansi_colour(38, foreground);
            if (background != shown_background) out << ansi_colour(48, background);
            shown_foreground = foreground;
            shown_background = background;
            out << code_text(setup.mode == video_mode::extended_colour_text ? code & 0x3F : code,
                             lower_case_set);
        }
        out << "\x1b[0m\n";
    }
}

std::array<uint8_t, 4096> load_character_rom(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw inspect_error(path + ": cannot open");
    // One byte more than an image tells a longer stream without reading the
    // rest of it (a device such as /dev/zero never ends); the stream is read
    // in order and never sought, so a pipe serves too.
    std::array<uint8_t, 4097> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
        const size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file);
        if (n == 0) break;
        got += n;
    }
    // A zero count ends the loop at the end of the file and on an error alike. ferror tells them
    // apart and must be asked before fclose; closing before the throws leaves no handle open.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw inspect_error(path + ": cannot read");
    if (got != 4096) {
        throw inspect_error(path + ": a character image has 4096 bytes, " +
                            (got > 4096 ? std::string("this file is longer")
                                        : "this file " + std::to_string(got)));
    }
    std::array<uint8_t, 4096> image{};
    std::copy(bytes.begin(), bytes.begin() + 4096, image.begin());
    return image;
}
