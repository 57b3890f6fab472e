// The boot from side A: the machine as the KERNAL leaves it after loading
// the boot file, and the frame loop that runs the game's code until it is
// ready to load its first side-B file. The boot programs here are a few
// bytes of machine code at $02A6, the address the boot file starts at.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "extraction/extraction.h"

namespace {

struct boot_fixture {
    rom_block header;
    rom_block program;
    int32_t play_pulse;
    std::vector<uint32_t> pulses;
};

// Blocks as the decoder delivers them: 9 countdown bytes, then the payload.
// The program's bytes outside the given code are a recognisable pattern.
boot_fixture make_fixture(const std::vector<uint8_t>& code) {
    boot_fixture f = {};
    f.header.byte_count = 202;
    for (int i = 0; i < 192; ++i) f.header.bytes[9 + i] = static_cast<uint8_t>(0x80 + i);
    f.program.byte_count = 166;
    for (int i = 0; i < 156; ++i) f.program.bytes[9 + i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_LE(code.size(), 0x0314u - 0x02A6u);
    std::memcpy(&f.program.bytes[9 + 0x02A6 - 0x029F], code.data(), code.size());
    f.play_pulse = 40;
    f.pulses.assign(100, 500);
    return f;
}

void emit(std::vector<uint8_t>& code, std::initializer_list<uint8_t> bytes) {
    for (uint8_t byte : bytes) code.push_back(byte);
}

// LDA #value, STA address.
void store(std::vector<uint8_t>& code, uint16_t address, uint8_t value) {
    emit(code, {0xA9, value, 0x8D, static_cast<uint8_t>(address & 0xFF),
                static_cast<uint8_t>(address >> 8)});
}

void jump(std::vector<uint8_t>& code, uint16_t address) {
    emit(code, {0x4C, static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)});
}

// Makes the game look ready: its file table at $080B filled and the LDA
// abs,X at $14D3 in place, then jumps there.
std::vector<uint8_t> ready_code() {
    std::vector<uint8_t> code;
    store(code, 0x14D3, 0xBD);
    store(code, 0x080B, 0x01);
    jump(code, 0x14D3);
    return code;
}

tape_capture capture;

struct boot_result {
    int status;
    std::string message;
};

boot_result boot(const boot_fixture& f, progress_callback progress = nullptr) {
    char message[256] = {};
    const boot_file file = {&f.header, &f.program, f.play_pulse};
    const int status = boot_side_a(f.pulses.data(), static_cast<int32_t>(f.pulses.size()), file,
                                   capture, progress, message, sizeof message);
    return {status, message};
}

TEST(BootSideA, PreparesTheMachineAsTheKernalLeavesItAfterLoading) {
    // The boot code first keeps what it reads at $0001, to show the tape.
    std::vector<uint8_t> code = {0xA5, 0x01, 0x8D, 0x00, 0x30};  // LDA $01, STA $3000
    for (uint8_t byte : ready_code()) code.push_back(byte);
    const boot_fixture f = make_fixture(code);
    loader_snapshot_taken = 1;
    stop_requested = 1;
    const boot_result r = boot(f);
    ASSERT_EQ(r.status, 0) << r.message;
    const machine_state& m = capture.base;

    // The expected RAM: the power-on pattern, then the boot layout.
    std::vector<uint8_t> ram(65536);
    for (uint32_t i = 0; i < 65536; ++i) {
        ram[i] = ((i >> 14) & 1) != ((i >> 6) & 1) ? 0xFF : 0x00;
    }
    for (int i = 0x0200; i < 0x029F; ++i) ram[i] = 0;
    ram[0x0286] = 0x0E;
    for (int i = 0; i < 156; ++i) ram[0x029F + i] = f.program.bytes[9 + i];
    ram[0x0314] = 0xA6;
    ram[0x0315] = 0x02;
    ram[0x033B] = 0;
    for (int i = 0; i < 192; ++i) ram[0x033C + i] = f.header.bytes[9 + i];
    for (int i = 0x03FC; i < 0x0400; ++i) ram[i] = 0;
    for (int i = 0x0400; i < 0x07E8; ++i) ram[i] = 0x20;
    ram[0x0000] = 0x2F;
    ram[0x0001] = 0x37;
    // What the boot code itself stored.
    ram[0x14D3] = 0xBD;
    ram[0x080B] = 0x01;
    ram[0x3000] = 0x27;  // the sense line low: a tape is in and playing
    for (uint32_t i = 0; i < 65536; ++i) {
        ASSERT_EQ(m.ram[i], ram[i]) << "at $" << std::hex << i;
    }
    EXPECT_EQ(m.ram[0x0040], 0xFF);
    EXPECT_EQ(m.ram[0x4000], 0xFF);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(m.color_ram[i], i < 1000 ? 0x0E : 0x00) << "colour cell " << i;
    }
    for (int reg = 0; reg < 64; ++reg) {
        const uint8_t expected = reg == 0x11   ? 0x1B
                                 : reg == 0x18 ? 0x15
                                 : reg == 0x20 ? 0x0E
                                 : reg == 0x21 ? 0x06
                                               : 0x00;
        EXPECT_EQ(m.vic_regs[reg], expected) << "video register " << reg;
    }
    EXPECT_EQ(m.raster_compare, 0);
    EXPECT_EQ(m.port_pins, 0x37);
    EXPECT_EQ(m.sp, 0xF0);
    EXPECT_EQ(m.flag_i, 1);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.y, 0);
    EXPECT_EQ(m.flag_c + m.flag_z + m.flag_d + m.flag_v, 0);

    // The KERNAL installed; the side-A tape detached once the game is ready
    // (where it was attached shows in the progress test below).
    EXPECT_EQ(native_routines[0xEA31], native_irq);
    EXPECT_EQ(kernal_present[0xFFFE - 0xE000], 1);
    EXPECT_EQ(tape.pulses, nullptr);
    EXPECT_NE(message_hook, nullptr);
    EXPECT_EQ(stop_requested, 0);
    EXPECT_EQ(loader_snapshot_taken, 0);
}

TEST(BootSideA, GameIsReadyBeforeTheStepAtItsLoadEntryOnceTheFileTableIsSet) {
    // $14D3: LDA $080B,X; INC $080B; JMP $14D3. The first visit finds the
    // table empty and runs the loop once; the second is the ready moment.
    std::vector<uint8_t> code;
    const uint8_t loop[] = {0xBD, 0x0B, 0x08, 0xEE, 0x0B, 0x08, 0x4C, 0xD3, 0x14};
    for (int i = 0; i < 9; ++i) store(code, static_cast<uint16_t>(0x14D3 + i), loop[i]);
    emit(code, {0xA9, 0x77});  // LDA #$77
    jump(code, 0x14D3);
    const boot_result r = boot(make_fixture(code));
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(capture.base.pc, 0x14D3);
    EXPECT_EQ(capture.base.ram[0x080B], 0x01);
    EXPECT_EQ(capture.base.a, 0x00) << "the LDA ran once, on the first visit";
    EXPECT_EQ(capture.base.take_irq, 0);
    EXPECT_EQ(capture.base.take_nmi, 0);
}

TEST(BootSideA, FailuresNameTheirCauseAndDetachTheTape) {
    std::vector<uint8_t> other_file = {0xA2, 0x03};  // LDX #$03
    for (uint8_t byte : ready_code()) other_file.push_back(byte);

    // Out of the KERNAL into RAM beneath it, onto a native routine's address
    // that holds an illegal opcode: the routine's fallback step fails, and
    // only the hook's stop request ends the run, at the next frame.
    std::vector<uint8_t> fallback_trap;
    store(fallback_trap, 0xE544, 0x02);
    store(fallback_trap, 0x0001, 0x35);
    jump(fallback_trap, 0xE544);

    const struct {
        std::vector<uint8_t> code;
        const char* message;
    } cases[] = {
        {other_file, "side A: the game asked for file 3 first"},
        {{0xEA, 0x02}, "side A: emulation trap at $02A7"},
        {fallback_trap, "side A: boot did not reach the game (frame 1, $E544)"},
    };
    for (const auto& c : cases) {
        const boot_result r = boot(make_fixture(c.code));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(tape.pulses, nullptr) << c.message;
    }
}

std::vector<int> progress_percents;

void record_progress(const char* label, int percent) {
    EXPECT_STREQ(label, "Loading side A");
    progress_percents.push_back(percent);
}

// A loading screen: code at $C000 (a JSR there marks it) that idles for
// about 16.7 frames per round with the screen standing still, then hands
// over to the game. The boot copies it from $02C0 and sets the game up.
std::vector<uint8_t> loading_screen_code(uint8_t rounds) {
    std::vector<uint8_t> code = {
        0xA2, 0x17,        // $02A6 LDX #23
        0xBD, 0xC0, 0x02,  // $02A8 LDA $02C0,X
        0x9D, 0x00, 0xC0,  // $02AB STA $C000,X
        0xCA,              // $02AE DEX
        0x10, 0xF7,        // $02AF BPL $02A8
    };
    store(code, 0x14D3, 0xBD);
    store(code, 0x080B, 0x01);
    jump(code, 0xC003);
    while (code.size() < 0x02C0 - 0x02A6) code.push_back(0xEA);
    emit(code, {
        0x20, 0x00, 0x00,  // $C000 the marker
        0xA9, rounds,      // $C003 LDA #rounds
        0x85, 0xFB,        // $C005 STA $FB
        0xA0, 0x00,        // $C007 LDY #0
        0xA2, 0x00,        // $C009 LDX #0
        0xCA,              // $C00B DEX
        0xD0, 0xFD,        // $C00C BNE $C00B
        0x88,              // $C00E DEY
        0xD0, 0xF8,        // $C00F BNE $C009
        0xC6, 0xFB,        // $C011 DEC $FB
        0xD0, 0xF2,        // $C013 BNE $C007
        0x4C, 0xD3, 0x14,  // $C015 JMP $14D3
    });
    return code;
}

TEST(BootSideA, SnapshotsTheLoadingScreenOnceItHasStoodStillFor150Frames) {
    progress_percents.clear();
    boot_result r = boot(make_fixture(loading_screen_code(18)), record_progress);
    ASSERT_EQ(r.status, 0) << r.message;
    ASSERT_GT(capture.base.frame, 250u);
    ASSERT_LT(capture.base.frame, 500u);
    // The first counted frame sets the previous hash, the next 150 count:
    // the snapshot is taken at the end of the 151st frame.
    ASSERT_EQ(loader_snapshot_taken, 1);
    EXPECT_EQ(loader_snapshot.frame, 151u);
    EXPECT_GE(loader_snapshot.pc, 0xC000);
    EXPECT_LE(loader_snapshot.pc, 0xC3FF);
    // Progress at frames 0 and 250; the motor is off, so the tape stands
    // where it was attached: at the boot file's play position.
    EXPECT_EQ(progress_percents, (std::vector<int>{40 * 60 / 100, 40 * 60 / 100}));

    // A game that is ready sooner leaves no snapshot and still succeeds.
    r = boot(make_fixture(loading_screen_code(6)));
    ASSERT_EQ(r.status, 0) << r.message;
    ASSERT_LT(capture.base.frame, 151u);
    EXPECT_EQ(loader_snapshot_taken, 0);
}

}  // namespace
