// The KERNAL as this machine carries it: no ROM copy, but a sparse image of
// $E000-$FFFF and seven routines done natively.
//
// The image holds only the bytes that the game's code and the interrupt
// paths actually execute or read: the hardware vectors, the interrupt entry
// at $FF48 and the NMI entry at $FE43, the two register-restore exits and the
// table of default RAM vectors at $FD30. A presence map marks those bytes so
// that the CPU step refuses to run anything else of the KERNAL area while it
// is mapped in.
//
// A native routine stands in for a ROM routine at its entry address. It
// applies the routine's whole effect at once, with plain stores that take no
// time and never pass a CPU bus cycle (so they are not marked in the side-B
// write map), and returns the cycles the ROM code would have taken; the CPU
// step lets those ticks pass afterwards. When the KERNAL is banked out, the
// entry address is plain RAM and the routine runs the instruction found there
// instead.
#include <cstring>

#include "machine/machine.h"

namespace {

struct image_bytes {
    uint16_t address;
    uint8_t count;
    uint8_t bytes[32];
};

// The 76 bytes of the sparse image.
constexpr image_bytes kernal_contents[] = {
    // Default interrupt exit: acknowledge CIA 1, restore Y, X, A, return.
    {0xEA7E, 9, {0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}},
    // Default vectors for $0314-$0333.
    {0xFD30, 32, {0x31, 0xEA, 0x66, 0xFE, 0x47, 0xFE, 0x4A, 0xF3, 0x91, 0xF2, 0x0E,
                  0xF2, 0x50, 0xF2, 0x33, 0xF3, 0x57, 0xF1, 0xCA, 0xF1, 0xED, 0xF6,
                  0x3E, 0xF1, 0x2F, 0xF3, 0x66, 0xFE, 0xA5, 0xF4, 0xED, 0xF5}},
    // NMI entry: SEI, JMP ($0318).
    {0xFE43, 4, {0x78, 0x6C, 0x18, 0x03}},
    // Register-restore exit: PLA TAY PLA TAX PLA RTI.
    {0xFEBC, 6, {0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}},
    // IRQ/BRK entry: save A, X, Y, test the stacked B bit, jump through
    // $0316 (BRK) or $0314 (IRQ).
    {0xFF48, 19, {0x48, 0x8A, 0x48, 0x98, 0x48, 0xBA, 0xBD, 0x04, 0x01, 0x29,
                  0x10, 0xF0, 0x03, 0x6C, 0x16, 0x03, 0x6C, 0x14, 0x03}},
    // Hardware vectors: NMI $FE43, reset $FCE2, IRQ/BRK $FF48.
    {0xFFFA, 6, {0x43, 0xFE, 0xE2, 0xFC, 0x48, 0xFF}},
};

// The screen editor's line-link table and cursor: 25 rows of 40 cells from
// $0400, so the high bytes of the row starts run $84..$87.
void reset_screen_lines() {
    for (int row = 0; row < 25; ++row) {
        machine.ram[0x00D9 + row] = static_cast<uint8_t>(0x84 + (40 * row) / 256);
    }
    machine.ram[0x00D1] = 0x00;
    machine.ram[0x00D2] = 0x04;
    machine.ram[0x00D3] = 0;
    machine.ram[0x00D6] = 0;
}

void store_ram(uint16_t address, const uint8_t* bytes, int count) {
    std::memcpy(&machine.ram[address], bytes, static_cast<size_t>(count));
}

// With HIRAM low the entry address is RAM: run the instruction there, once,
// with the native table out of the way. Returns true when it did so.
bool ran_ram_beneath() {
    if (kernal_visible()) {
        return false;
    }
    native_bypass = 1;
    cpu_step();  // a failure there was already reported through the hook
    native_bypass = 0;
    return true;
}

}  // namespace

void build_kernal_image() {
    std::memset(kernal_image, 0, sizeof kernal_image);
    std::memset(kernal_present, 0, sizeof kernal_present);
    for (const image_bytes& run : kernal_contents) {
        for (int i = 0; i < run.count; ++i) {
            kernal_image[run.address - 0xE000 + i] = run.bytes[i];
            kernal_present[run.address - 0xE000 + i] = 1;
        }
    }
}

void install_kernal() {
    build_kernal_image();
    register_native_routine(0xE544, native_clear_screen);
    register_native_routine(0xFDA3, native_init_io);
    register_native_routine(0xFF5B, native_init_screen);
    register_native_routine(0xE453, native_basic_vectors);
    register_native_routine(0xE3BF, native_basic_init);
    register_native_routine(0xEA31, native_irq);
    register_native_routine(0xFE47, native_nmi);
}

void clear_native_routines() {
    for (native_routine& entry : native_routines) {
        entry = nullptr;
    }
    native_routines_from = 65536;
}

void register_native_routine(uint16_t address, native_routine routine) {
    native_routines[address] = routine;
    if (routine && address < native_routines_from) native_routines_from = address;
}

// RTS without bus cycles: JSR pushed the address of its own last byte.
void native_return() {
    const uint8_t low = mem_pull();
    const uint8_t high = mem_pull();
    machine.pc = static_cast<uint16_t>(((high << 8) | low) + 1);
}

// $E544: clear the screen at $0400 in the current text colour.
int32_t native_clear_screen() {
    if (ran_ram_beneath()) return 0;
    const uint8_t colour = machine.ram[0x0286] & 0x0F;
    for (int i = 0; i < 1000; ++i) {
        machine.ram[0x0400 + i] = 0x20;
        machine.color_ram[i] = colour;
    }
    reset_screen_lines();
    native_return();
    return 2500;
}

// $FDA3: both CIAs quiet, keyboard lines set up, timer A of CIA 1 at the
// 1/60 s jiffy rate and started, sound silenced, processor port as at reset.
int32_t native_init_io() {
    if (ran_ram_beneath()) return 0;
    mem_write(0xDC0D, 0x7F);
    mem_write(0xDD0D, 0x7F);
    mem_write(0xDC00, 0x7F);
    mem_write(0xDC0E, 0x08);
    mem_write(0xDD0E, 0x08);
    mem_write(0xDC0F, 0x08);
    mem_write(0xDD0F, 0x08);
    mem_write(0xDC03, 0x00);
    mem_write(0xDD03, 0x00);
    mem_write(0xD418, 0x00);
    mem_write(0xDC02, 0xFF);
    mem_write(0xDD00, 0x07);
    mem_write(0xDD02, 0x3F);
    mem_write(0x0001, 0xE7);
    mem_write(0x0000, 0x2F);
    mem_write(0xDC04, 0x25);
    mem_write(0xDC05, 0x40);
    mem_write(0xDC0D, 0x81);
    // The ROM sets these two with read-modify-write instructions, so the
    // values stored depend on what the chips read back.
    mem_write(0xDC0E, static_cast<uint8_t>((mem_read(0xDC0E) & 0x91) | 0x11));
    mem_write(0xDD00, static_cast<uint8_t>(mem_read(0xDD00) & 0xEF));
    machine.a = 0x00;
    machine.x = 0x07;
    native_return();
    return 120;
}

// $FF5B: video chip defaults, screen editor variables, cleared screen.
int32_t native_init_screen() {
    if (ran_ram_beneath()) return 0;
    static constexpr uint8_t vic_defaults[47] = {
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // $D000-$D007
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // $D008-$D00F
        0x00, 0x9B, 0x37, 0x00, 0x00, 0x00, 0x08, 0x00,  // $D010-$D017
        0x14, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // $D018-$D01F
        0x0E, 0x06, 0x01, 0x02, 0x03, 0x04, 0x00, 0x01,  // $D020-$D027
        0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x4C,        // $D028-$D02E
    };
    for (int reg = 0; reg < 47; ++reg) {
        mem_write(static_cast<uint16_t>(0xD000 + reg), vic_defaults[reg]);
    }
    static constexpr struct {
        uint16_t address;
        uint8_t value;
    } editor_defaults[] = {
        {0x0286, 0x0E}, {0x0287, 0x00}, {0x0289, 0x0A}, {0x028A, 0x00}, {0x028B, 0x04},
        {0x028C, 0x04}, {0x028F, 0x48}, {0x0290, 0xEB}, {0x0291, 0x00}, {0x0292, 0x00},
        {0x0293, 0x00}, {0x0294, 0x00}, {0x0099, 0x00}, {0x009A, 0x03}, {0x00C6, 0x00},
        {0x00D4, 0x00}, {0x00D8, 0x00},
    };
    for (const auto& entry : editor_defaults) {
        machine.ram[entry.address] = entry.value;
    }
    std::memset(&machine.ram[0x0400], 0x20, 1000);
    std::memset(machine.color_ram, 0x0E, 1000);
    reset_screen_lines();
    machine.ram[0x00F3] = 0x00;
    machine.ram[0x00F4] = 0xD8;
    machine.ram[0x02A6] = 0x01;
    mem_write(0xDC04, 0x25);
    mem_write(0xDC05, 0x40);
    machine.a = 0x00;
    native_return();
    return 4000;
}

// $E453: BASIC's six indirect vectors at $0300-$030B.
int32_t native_basic_vectors() {
    if (ran_ram_beneath()) return 0;
    static constexpr uint8_t vectors[12] = {0x8B, 0xE3, 0x83, 0xA4, 0x7C, 0xA5,
                                            0x1A, 0xA7, 0xE4, 0xA7, 0x86, 0xAE};
    store_ram(0x0300, vectors, 12);
    machine.x = 0xFF;
    native_return();
    return 80;
}

// $E3BF: BASIC's zero-page work area, the character-fetch routine copied to
// $0073, the random seed, and an empty program at $0801.
int32_t native_basic_init() {
    if (ran_ram_beneath()) return 0;
    static constexpr uint8_t jump_vectors[4] = {0xAA, 0xB1, 0x91, 0xB3};
    static constexpr uint8_t char_fetch[24] = {
        0xE6, 0x7A, 0xD0, 0x02, 0xE6, 0x7B, 0xAD, 0x60, 0xEA, 0xC9, 0x3A, 0xB0,
        0x0A, 0xC9, 0x20, 0xF0, 0xEF, 0x38, 0xE9, 0x30, 0x38, 0xE9, 0xD0, 0x60};
    static constexpr uint8_t random_seed[5] = {0x80, 0x4F, 0xC7, 0x52, 0x58};
    static constexpr uint8_t usr_jump[3] = {0x4C, 0x48, 0xB2};
    store_ram(0x0003, jump_vectors, 4);
    machine.ram[0x0013] = 0x00;
    machine.ram[0x0016] = 0x19;
    machine.ram[0x0018] = 0x00;
    machine.ram[0x002B] = 0x01;
    machine.ram[0x002C] = 0x08;
    machine.ram[0x0033] = 0x00;
    machine.ram[0x0034] = 0xA0;
    machine.ram[0x0037] = 0x00;
    machine.ram[0x0038] = 0xA0;
    machine.ram[0x0054] = 0x4C;
    machine.ram[0x0068] = 0x00;
    store_ram(0x0073, char_fetch, 24);
    store_ram(0x008B, random_seed, 5);
    store_ram(0x0310, usr_jump, 3);
    machine.ram[0x0800] = 0x00;
    native_return();
    return 300;
}

// $EA31: the default interrupt handler, reduced to what a loader notices:
// the jiffy clock, the cassette motor and a keyboard that shows no key.
int32_t native_irq() {
    if (ran_ram_beneath()) return 0;
    uint8_t* const jiffy = &machine.ram[0x00A0];  // high, middle, low
    if (++jiffy[2] == 0 && ++jiffy[1] == 0) {
        ++jiffy[0];
    }
    // The clock wraps after 24 hours of 60 ticks a second.
    if (jiffy[0] == 0x4F && jiffy[1] == 0x1A && jiffy[2] == 0x01) {
        jiffy[0] = jiffy[1] = jiffy[2] = 0;
    }
    // The motor follows the sense line unless a loader has taken it over
    // ($00C0 non-zero): no key pressed stops it, a pressed key starts it.
    const uint8_t port = mem_read(0x0001);
    if (port & 0x10) {
        machine.ram[0x00C0] = 0;
        mem_write(0x0001, static_cast<uint8_t>(machine.ram[0x0001] | 0x20));
    } else if (machine.ram[0x00C0] == 0) {
        mem_write(0x0001, static_cast<uint8_t>(machine.ram[0x0001] & 0x1F));
    }
    machine.ram[0x00CB] = 0x40;  // no key
    machine.ram[0x00C5] = 0x40;
    mem_write(0xDC00, 0x7F);
    machine.pc = 0xEA7E;  // acknowledge CIA 1 and return from the interrupt
    return 120;
}

// $FE47: the default NMI handler. Switches CIA 2's interrupts off, clears its
// flags by reading them, and returns from the interrupt: the entry at $FE43
// pushed nothing, so the stack holds just what the CPU pushed.
int32_t native_nmi() {
    if (ran_ram_beneath()) return 0;
    mem_write(0xDD0D, 0x7F);
    (void)mem_read(0xDD0D);
    set_status_byte(mem_pull());
    const uint8_t low = mem_pull();
    const uint8_t high = mem_pull();
    machine.pc = static_cast<uint16_t>((high << 8) | low);
    return 40;
}
