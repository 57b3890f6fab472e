// The picture the video chip would show for a machine state, drawn as the
// registers stand (a still frame: no raster effects).
//
// The view is 384x272 pixels, a usual PAL viewer's: the 320x200 display
// window starts 32 pixels from the left and 35 lines from the top, and
// everything around it is the border.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "machine/machine.h"

inline constexpr int view_width = 384;
inline constexpr int view_height = 272;
inline constexpr int window_left = 32;
inline constexpr int window_top = 35;

enum class video_mode {
    standard_text,
    multicolour_text,
    extended_colour_text,
    hires_bitmap,
    multicolour_bitmap,
    invalid,
};

const char* video_mode_name(video_mode mode);

// Where the video chip looks and what it shows, from the registers.
struct video_setup {
    video_mode mode;
    int bank;                 // 0-3, from CIA 2 port A
    uint32_t bank_base;
    uint32_t screen;          // CPU addresses
    uint32_t characters;      // text modes
    uint32_t bitmap;          // bitmap modes
    bool characters_in_rom;   // the character base lies on the ROM in banks 0 and 2
    bool display_enabled;     // $D011 DEN
    int border;
    int background[4];        // $D021-$D024
};

video_setup video_setup_of(const machine_state& state);

// The standard PAL palette as 0xRRGGBB.
extern const uint32_t pal_palette[16];

struct rendered_screen {
    std::vector<uint8_t> pixels;  // view_width x view_height colour numbers, row by row
    bool read_character_rom = false;  // some pixel came from the character ROM area
};

// character_rom: the 4 KiB the video chip sees at $1000-$1FFF of banks 0
// and 2; null draws the project's own font there.
rendered_screen render_screen(const machine_state& state,
                              const std::array<uint8_t, 4096>* character_rom);

// The 40x25 screen codes as text with ANSI colours, one line per row.
void print_screen_text(const machine_state& state, std::ostream& out);

// A 4 KiB character image from a file the user owns; throws inspect_error.
std::array<uint8_t, 4096> load_character_rom(const std::string& path);
