// The loading-screen renderer: each video mode draws what its mode must
// from a small synthetic machine, sprites land and layer where they should,
// the bank and bases come from CIA 2 and $D018, and the sample's screen is
// pinned as a decoded PNG.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <memory>

#include "inspect/output.h"
#include "inspect/records.h"
#include "inspect/screen.h"
#include "inspect_support.h"
#include "support/sha256.h"

namespace {

// Bank 0, screen at $0400, characters or bitmap at $2000, 40x25 window
// without scrolling, border 14, backgrounds 6, 7, 8, 9.
std::unique_ptr<machine_state> plain_machine() {
    auto m = std::make_unique<machine_state>();
    std::memset(m.get(), 0, sizeof *m);
    m->cia2.ddra = 0x03;
    m->cia2.pra = 0x03;
    m->vic_regs[0x11] = 0x1B;
    m->vic_regs[0x16] = 0x08;
    m->vic_regs[0x18] = 0x18;
    m->vic_regs[0x20] = 14;
    for (int i = 0; i < 4; ++i) m->vic_regs[0x21 + i] = static_cast<uint8_t>(6 + i);
    return m;
}

// The colour at a pixel of the 320x200 window.
int at(const rendered_screen& s, int x, int y) {
    return s.pixels[static_cast<size_t>(window_top + y) * view_width + static_cast<size_t>(window_left + x)];
}

struct mode_case {
    const char* name;
    uint8_t d011, d016;
    uint8_t screen_byte, colour, data;  // cell 0's screen byte, colour RAM and first graphics byte
    video_mode mode;
    int pixels[4];  // the colours of pixels 0, 2, 4 and 6 of the cell's top row
    int pixel_1;    // the colour of pixel 1
};

TEST(ScreenRender, EachModeDrawsItsCell) {
    const mode_case cases[] = {
        // 1 = colour RAM, 0 = $D021
        {"standard text", 0x1B, 0x08, 0x01, 0x05, 0x96, video_mode::standard_text, {5, 6, 6, 5}, 6},
        // colour RAM bit 3 set: pairs 01 $D022, 10 $D023, 11 colour RAM bits 0-2, 00 $D021
        {"multicolour text", 0x1B, 0x18, 0x01, 0x0D, 0x6C, video_mode::multicolour_text, {7, 8, 5, 6}, 7},
        // colour RAM bit 3 clear: hires with colour RAM bits 0-2
        {"multicolour text, hires cell", 0x1B, 0x18, 0x01, 0x05, 0x96, video_mode::multicolour_text, {5, 6, 6, 5}, 6},
        // code $41 is char 1 on background 1 ($D022)
        {"extended background", 0x5B, 0x08, 0x41, 0x05, 0x96, video_mode::extended_colour_text, {5, 7, 7, 5}, 7},
        // 1 = screen high nibble, 0 = low nibble
        {"hires bitmap", 0x3B, 0x08, 0x52, 0x09, 0x96, video_mode::hires_bitmap, {5, 2, 2, 5}, 2},
        // 00 $D021, 01 screen high, 10 screen low, 11 colour RAM
        {"multicolour bitmap", 0x3B, 0x18, 0x52, 0x0B, 0x1B, video_mode::multicolour_bitmap, {6, 5, 2, 11}, 6},
        {"invalid", 0x7B, 0x08, 0x01, 0x05, 0xFF, video_mode::invalid, {0, 0, 0, 0}, 0},
    };
    for (const mode_case& c : cases) {
        auto m = plain_machine();
        m->vic_regs[0x11] = c.d011;
        m->vic_regs[0x16] = c.d016;
        m->ram[0x0400] = c.screen_byte;
        m->color_ram[0] = c.colour;
        // The cell's first graphics byte, for a text mode (char 1 at $2008)
        // and for a bitmap mode ($2000).
        m->ram[0x2008] = c.data;
        m->ram[0x2000] = c.data;
        EXPECT_EQ(video_setup_of(*m).mode, c.mode) << c.name;
        const rendered_screen s = render_screen(*m, nullptr);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(at(s, 2 * i, 0), c.pixels[i]) << c.name << " pixel " << 2 * i;
        EXPECT_EQ(at(s, 1, 0), c.pixel_1) << c.name;
        EXPECT_EQ(at(s, -1, 0), 14) << c.name << ": border";
        EXPECT_EQ(at(s, 0, 200), 14) << c.name << ": border";
        EXPECT_FALSE(s.read_character_rom) << c.name;
    }
}

TEST(ScreenRender, SpritesTakePositionColourExpansionAndPriority) {
    auto m = plain_machine();
    // Sprite 0 at window pixel (16, 8), data at $0C00 (pointer $30), its top
    // row %10000000 %00000000 %00000001, colour 2.
    m->ram[0x07F8] = 0x30;
    m->ram[0x0C00] = 0x80;
    m->ram[0x0C02] = 0x01;
    m->vic_regs[0x15] = 0x03;
    m->vic_regs[0x00] = 24 + 16;
    m->vic_regs[0x01] = 50 + 8;
    m->vic_regs[0x27] = 2;
    // Sprite 1 on the same spot, multicolour: its first pair 01 is $D025.
    m->ram[0x07F9] = 0x31;
    m->ram[0x0C40] = 0x40;
    m->vic_regs[0x02] = 24 + 16;
    m->vic_regs[0x03] = 50 + 8;
    m->vic_regs[0x1C] = 0x02;
    m->vic_regs[0x25] = 10;
    m->vic_regs[0x28] = 3;

    rendered_screen s = render_screen(*m, nullptr);
    EXPECT_EQ(at(s, 16, 8), 2) << "sprite 0 in front of sprite 1";
    EXPECT_EQ(at(s, 17, 8), 10) << "sprite 1's pair 01";
    EXPECT_EQ(at(s, 16 + 23, 8), 2) << "the last pixel of the row";
    EXPECT_EQ(at(s, 16, 9), 6) << "below the sprite's one set row: background";

    // Doubled width and height: every pixel twice across and down.
    m->vic_regs[0x15] = 0x01;
    m->vic_regs[0x1D] = 0x01;
    m->vic_regs[0x17] = 0x01;
    s = render_screen(*m, nullptr);
    EXPECT_EQ(at(s, 17, 9), 2);
    EXPECT_EQ(at(s, 16 + 47, 8), 2);
    EXPECT_EQ(at(s, 16, 10), 6);

    // Bit 8 of X from $D010 moves the sprite 256 pixels right.
    m->vic_regs[0x10] = 0x01;
    s = render_screen(*m, nullptr);
    EXPECT_EQ(at(s, 16, 8), 6);
    EXPECT_EQ(at(s, 16 + 256, 8), 2);
    m->vic_regs[0x10] = 0x00;

    // Behind the graphics: a foreground pixel of char 1 hides the sprite, a
    // background pixel does not.
    m->ram[0x0400 + 42] = 0x01;       // cell 42 covers pixels 16-23 of rows 8-15
    m->color_ram[42] = 5;
    m->ram[0x2008] = 0x80;            // char 1's rows: only the left pixel set
    m->vic_regs[0x1D] = 0;
    m->vic_regs[0x17] = 0;
    m->ram[0x0C00] = 0xC0;
    m->vic_regs[0x1B] = 0x01;
    s = render_screen(*m, nullptr);
    EXPECT_EQ(at(s, 16, 8), 5) << "the foreground in front";
    EXPECT_EQ(at(s, 17, 8), 2) << "the sprite in front of background";
    m->vic_regs[0x1B] = 0x00;
    s = render_screen(*m, nullptr);
    EXPECT_EQ(at(s, 16, 8), 2) << "the sprite in front";
}

TEST(ScreenRender, BankAndBasesComeFromCia2AndD018) {
    struct bank_case {
        uint8_t pra, ddra;
        int bank;
    };
    // The bank is the inverse of the two lines' level; lines set as inputs
    // read high.
    const bank_case cases[] = {{0x03, 0x03, 0}, {0x00, 0x03, 3}, {0x01, 0x03, 2},
                               {0x00, 0x00, 0}, {0x02, 0x01, 1}, {0xFC, 0xFF, 3}};
    for (const bank_case& c : cases) {
        auto m = plain_machine();
        m->cia2.pra = c.pra;
        m->cia2.ddra = c.ddra;
        m->vic_regs[0x18] = 0x2A;  // screen + $0800, characters + $2800
        const video_setup setup = video_setup_of(*m);
        EXPECT_EQ(setup.bank, c.bank) << int(c.pra) << "/" << int(c.ddra);
        EXPECT_EQ(setup.screen, c.bank * 0x4000u + 0x0800);
        EXPECT_EQ(setup.characters, c.bank * 0x4000u + 0x2800);
        EXPECT_EQ(setup.bitmap, c.bank * 0x4000u + 0x2000);
    }
}

TEST(ScreenRender, CharacterRomAreaTakesTheGivenImageOrTheOwnFont) {
    auto m = plain_machine();
    m->vic_regs[0x18] = 0x14;  // characters at $1000: the ROM in bank 0
    m->ram[0x0400] = 0x20;     // space
    m->ram[0x0401] = 0xA0;     // reversed space
    m->color_ram[0] = 5;
    m->color_ram[1] = 5;
    m->ram[0x1100] = 0xFF;     // the RAM beneath, which the video chip never sees

    rendered_screen s = render_screen(*m, nullptr);
    EXPECT_TRUE(s.read_character_rom);
    EXPECT_EQ(at(s, 0, 0), 6) << "the own font's space is empty";
    EXPECT_EQ(at(s, 8, 0), 5) << "and reversed, full";

    std::array<uint8_t, 4096> rom{};
    rom[0x20 * 8] = 0x80;
    s = render_screen(*m, &rom);
    EXPECT_EQ(at(s, 0, 0), 5);
    EXPECT_EQ(at(s, 1, 0), 6);
    EXPECT_EQ(at(s, 8, 0), 6) << "the given image's code $A0 is empty";

    // In bank 1 the same base is RAM.
    m->cia2.pra = 0x02;
    m->ram[0x4400] = 0x20;
    m->ram[0x5100] = 0x80;
    m->color_ram[0] = 3;
    s = render_screen(*m, &rom);
    EXPECT_FALSE(s.read_character_rom);
    EXPECT_EQ(at(s, 0, 0), 3);
}

TEST(ScreenRender, SampleLoadingScreenPng) {
    const auto loader = load_loader(sample_extraction(""));
    const std::vector<uint8_t> png = encode_png(render_screen(*loader, nullptr));
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGB;
    EXPECT_EQ(image.width, 384u);
    EXPECT_EQ(image.height, 272u);
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(sha256_hex(rgb), "01a07942756df202fbead97ec3076524d97aa5f749555da1683ee4570ab3ca30");
}

}  // namespace
