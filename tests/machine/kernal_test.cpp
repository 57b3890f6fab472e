// The sparse KERNAL image and the native routines that stand in for ROM code.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "machine/machine.h"

namespace {

// A machine as after reset with the KERNAL installed: I/O and KERNAL visible,
// no tape, and a stack holding the return address of a JSR at $1231.
void prepare_jsr_call(uint16_t routine) {
    // The reset comes first, so every case starts from the same machine, and the stale native
    // routine table is emptied before the KERNAL registers its own entries.
    reset_machine();
    clear_native_routines();
    install_kernal();
    tape_attach(nullptr, 0, 0);
    machine.sp = 0xF0;
    // The 6502 pushes the high byte first, so $12 lies above $33. Two pushes take SP from 0xF0 to
    // 0xEE, and a return has to add 1 to the pulled $1233 to reach $1234, the instruction after
    // the JSR.
    machine.ram[0x01F0] = 0x12;  // JSR $xxxx at $1231 pushes $1233
    machine.ram[0x01EF] = 0x33;
    machine.sp = 0xEE;
    machine.pc = routine;
}

// The expected runs are keyed by CPU address. Bytes outside them must be 0 in the image and marked
// absent, so a stray extra byte fails as surely as a missing one.
TEST(KernalImage, HoldsExactlyTheSeventySixRomBytes) {
    const std::map<uint16_t, std::vector<uint8_t>> runs = {
        {0xEA7E, {0xAD, 0x0D, 0xDC, 0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}},
        {0xFD30, {0x31, 0xEA, 0x66, 0xFE, 0x47, 0xFE, 0x4A, 0xF3, 0x91, 0xF2, 0x0E,
                  0xF2, 0x50, 0xF2, 0x33, 0xF3, 0x57, 0xF1, 0xCA, 0xF1, 0xED, 0xF6,
                  0x3E, 0xF1, 0x2F, 0xF3, 0x66, 0xFE, 0xA5, 0xF4, 0xED, 0xF5}},
        {0xFE43, {0x78, 0x6C, 0x18, 0x03}},
        {0xFEBC, {0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}},
        {0xFF48, {0x48, 0x8A, 0x48, 0x98, 0x48, 0xBA, 0xBD, 0x04, 0x01, 0x29, 0x10,
                  0xF0, 0x03, 0x6C, 0x16, 0x03, 0x6C, 0x14, 0x03}},
        {0xFFFA, {0x43, 0xFE, 0xE2, 0xFC, 0x48, 0xFF}},
    };
    // Filling both arrays with 0xAA first makes the test depend on build_kernal_image writing
    // every byte, the empty ones included. Zeroes left over from start-up would otherwise hide a
    // gap.
    std::memset(kernal_image, 0xAA, sizeof kernal_image);
    std::memset(kernal_present, 0xAA, sizeof kernal_present);
    build_kernal_image();

    uint8_t expected_image[8192] = {};
    uint8_t expected_present[8192] = {};
    int listed = 0;
    for (const auto& [address, bytes] : runs) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The arrays are indexed from $E000, so the run at $EA7E starts at index $0A7E.
            expected_image[address - 0xE000 + i] = bytes[i];
            expected_present[address - 0xE000 + i] = 1;
            ++listed;
        }
    }
    // This checks the table above rather than the image: 9 + 32 + 4 + 6 + 19 + 6 bytes. A run
    // edited by mistake is caught here before the comparison.
    ASSERT_EQ(listed, 76);
    for (int i = 0; i < 8192; ++i) {
        ASSERT_EQ(kernal_image[i], expected_image[i]) << "at $" << std::hex << 0xE000 + i;
        ASSERT_EQ(kernal_present[i], expected_present[i]) << "at $" << std::hex << 0xE000 + i;
    }
}

TEST(KernalImage, AnswersReadsOnlyWhileHiramIsHigh) {
    reset_machine();
    install_kernal();
    // RAM beneath the vector gets a value that differs from the ROM's 0x48, so each read shows
    // which of the two answered.
    machine.ram[0xFFFE] = 0x11;
    EXPECT_EQ(mem_read(0xFFFE), 0x48);
    EXPECT_EQ(mem_read(0xFFFF), 0xFF);
    EXPECT_EQ(mem_read(0xFD30), 0x31);
    EXPECT_EQ(mem_read(0xE000), 0x00);
    // 0x35 has bit 1 clear, which banks the KERNAL out and uncovers the RAM byte stored above.
    mem_write(0x0001, 0x35);  // HIRAM low
    EXPECT_EQ(mem_read(0xFFFE), 0x11);
}

TEST(KernalImage, InstallRegistersTheSevenRoutinesAndClearEmptiesTheTable) {
    const std::map<uint16_t, native_routine> expected = {
        {0xE544, native_clear_screen}, {0xFDA3, native_init_io},
        {0xFF5B, native_init_screen},  {0xE453, native_basic_vectors},
        {0xE3BF, native_basic_init},   {0xEA31, native_irq},
        {0xFE47, native_nmi},
    };
    // A stray entry at $1234, which is not in the expected map, proves that clearing really
    // empties the table: if it survived, the loop below would stop at that address.
    native_routines[0x1234] = native_irq;
    clear_native_routines();
    install_kernal();
    // The counter is wider than an address because a 16-bit one would wrap from 65535 to 0 and the
    // loop would not end.
    for (uint32_t address = 0; address < 65536; ++address) {
        const auto it = expected.find(static_cast<uint16_t>(address));
        ASSERT_EQ(native_routines[address], it == expected.end() ? nullptr : it->second)
            << "at $" << std::hex << address;
    }
    clear_native_routines();
    for (native_routine entry : native_routines) ASSERT_EQ(entry, nullptr);
}

TEST(NativeReturn, PullsLikeRtsAndWrapsBothWays) {
    reset_machine();
    // A pull raises SP before it reads, so from 0xFF the low byte comes from $0100 and the high
    // byte from $0101. The pulled $FFFF plus 1 then wraps to $0000. The 0x77 at $01FF is a decoy
    // that would show up in PC if the read came before the increment.
    machine.sp = 0xFF;  // the pulls wrap to $0100 and $0101
    machine.ram[0x0100] = 0xFF;
    machine.ram[0x0101] = 0xFF;
    machine.ram[0x01FF] = 0x77;
    native_return();
    EXPECT_EQ(machine.pc, 0x0000);
    EXPECT_EQ(machine.sp, 0x01);

    machine.sp = 0xFD;
    machine.ram[0x01FE] = 0x33;
    machine.ram[0x01FF] = 0x12;
    native_return();
    EXPECT_EQ(machine.pc, 0x1234);
    EXPECT_EQ(machine.sp, 0xFF);
    // The return itself adds nothing to the clock; time passes through the charge that a routine
    // returns.
    EXPECT_EQ(machine.cycles, 0u);
}

TEST(NativeRoutines, ThoseReachedByJsrReturnPastTheJsrWithTheirCharge) {
    const struct {
        uint16_t address;
        native_routine routine;
        int32_t charge;
    } cases[] = {
        {0xE544, native_clear_screen, 2500}, {0xFDA3, native_init_io, 120},
        {0xFF5B, native_init_screen, 4000},  {0xE453, native_basic_vectors, 80},
        {0xE3BF, native_basic_init, 300},
    };
    for (const auto& c : cases) {
        prepare_jsr_call(c.address);
        // The routine is called directly, not through cpu_step, so PC and SP show its own return
        // and the clock must stand still.
        EXPECT_EQ(c.routine(), c.charge) << std::hex << c.address;
        EXPECT_EQ(machine.pc, 0x1234) << std::hex << c.address;
        EXPECT_EQ(machine.sp, 0xF0) << std::hex << c.address;
        EXPECT_EQ(machine.cycles, 0u) << "the caller lets the charge pass";
    }
}

TEST(NativeRoutines, ScreenRoutinesClearTheScreenAndSetTheLineTable) {
    prepare_jsr_call(0xE544);
    // The high nibble is set on purpose: colour cells must receive 0x07, not 0xF7.
    machine.ram[0x0286] = 0xF7;
    // Cell 1000 is the first one past the 40 by 25 screen and serves as a guard against clearing
    // too far.
    machine.color_ram[1000] = 0x05;
    native_clear_screen();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(machine.ram[0x0400 + i], 0x20);
        ASSERT_EQ(machine.color_ram[i], 0x07) << "the low nibble of $0286";
    }
    EXPECT_EQ(machine.color_ram[1000], 0x05);
    const uint8_t line_table[25] = {0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x84, 0x85, 0x85,
                                    0x85, 0x85, 0x85, 0x85, 0x86, 0x86, 0x86, 0x86, 0x86,
                                    0x86, 0x86, 0x87, 0x87, 0x87, 0x87, 0x87};
    EXPECT_EQ(std::memcmp(&machine.ram[0x00D9], line_table, 25), 0);
    // $D1 and $D2 hold a low-byte-first pointer to the top screen line, $0400.
    EXPECT_EQ(machine.ram[0x00D1], 0x00);
    EXPECT_EQ(machine.ram[0x00D2], 0x04);

    prepare_jsr_call(0xFF5B);
    machine.a = 0x99;
    machine.color_ram[1023] = 0x03;
    native_init_screen();
    EXPECT_EQ(machine.a, 0x00);
    EXPECT_EQ(machine.color_ram[999], 0x0E);
    EXPECT_EQ(machine.color_ram[1023], 0x03);
    EXPECT_EQ(std::memcmp(&machine.ram[0x00D9], line_table, 25), 0);
    EXPECT_EQ(machine.ram[0x02A6], 0x01);
    EXPECT_EQ(machine.ram[0x0286], 0x0E);
    // The video registers went through the bus: the raster compare line
    // follows $D012 and bit 7 of $D011.
    EXPECT_EQ(machine.vic_regs[0x20], 0x0E);
    EXPECT_EQ(machine.vic_regs[0x2E], 0x4C);
    EXPECT_EQ(machine.raster_compare, 0x137);
    EXPECT_EQ(machine.cia1.latch_a, 0x4025);
}

TEST(NativeRoutines, InitIoReadModifyWritesFollowWhatTheChipsReadBack) {
    prepare_jsr_call(0xFDA3);
    machine.cia1.cra = 0xFF;
    native_init_io();
    // $DC0E reads back $08 after step 4, so $11 is written: running, with a
    // forced load (the LOAD strobe is not stored).
    EXPECT_EQ(machine.cia1.cra, 0x01);
    // The load strobe is missing from the stored register, so the pending load in the timer's
    // pipeline is the evidence that bit 4 was written.
    EXPECT_TRUE(machine.cia1.pipe_a & cia_pipe_load0);
    // $DD00 reads (NOT $3F) OR $07 = $C7; bit 4 is already clear.
    EXPECT_EQ(machine.cia2.pra, 0xC7);
    EXPECT_EQ(machine.cia1.latch_a, 0x4025);
    EXPECT_EQ(machine.cia1.icr_mask, 0x01);
    EXPECT_EQ(machine.ram[0x0000], 0x2F);
    EXPECT_EQ(machine.ram[0x0001], 0xE7);
    EXPECT_EQ(machine.a, 0x00);
    EXPECT_EQ(machine.x, 0x07);
}

TEST(NativeIrq, CountsTheJiffyClockWithItsDailyReset) {
    // The clock is three bytes, high byte first. 0x4F1A00 is 5,184,000, which is 24 hours at 60
    // counts a second. The step from that value gives zero instead of 0x4F1A01, and the test is
    // for that one value, so a clock already beyond it, such as 0x4F1A05, simply counts on.
    const struct {
        uint8_t before[3];
        uint8_t after[3];
    } cases[] = {
        {{0x4F, 0x1A, 0x00}, {0x00, 0x00, 0x00}},  // 24 hours reached
        {{0x4F, 0x1A, 0x05}, {0x4F, 0x1A, 0x06}},  // past it: keeps counting
        {{0x4F, 0x1A, 0x01}, {0x4F, 0x1A, 0x02}},
        {{0x00, 0xFF, 0xFF}, {0x01, 0x00, 0x00}},
        {{0x00, 0x00, 0xFF}, {0x00, 0x01, 0x00}},
        {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        prepare_jsr_call(0xEA31);
        std::memcpy(&machine.ram[0x00A0], c.before, 3);
        machine.a = 1;
        machine.x = 2;
        machine.y = 3;
        EXPECT_EQ(native_irq(), 120);
        EXPECT_EQ(std::memcmp(&machine.ram[0x00A0], c.after, 3), 0)
            << std::hex << int(c.before[0]) << " " << int(c.before[1]) << " "
            << int(c.before[2]);
        // The routine does not return by itself. It goes on at $EA7E, whose ROM bytes acknowledge
        // CIA 1, pull Y, X and A and end in RTI. SP must therefore be untouched here, or that tail
        // would pull the wrong bytes.
        EXPECT_EQ(machine.pc, 0xEA7E);
        EXPECT_EQ(machine.sp, 0xEE);
        EXPECT_EQ(machine.a, 1);
        EXPECT_EQ(machine.x, 2);
        EXPECT_EQ(machine.y, 3);
        EXPECT_EQ(machine.ram[0x00CB], 0x40);
        EXPECT_EQ(machine.ram[0x00C5], 0x40);
    }
}

TEST(NativeIrq, RunsTheMotorFromTheSenseLineUnlessALoaderOwnsIt) {
    static const uint32_t pulses[] = {1000, 1000};
    // Bit 5 of the port is the motor, on when clear. Masking 0x37 with 0x1F gives 0x17, and
    // setting bit 5 in 0x17 gives 0x37 again. A nonzero $C0 keeps the routine from starting the
    // motor while a key is pressed.
    const struct {
        bool tape_playing;
        uint8_t c0_before;
        uint8_t port_before;
        uint8_t port_after;
        uint8_t c0_after;
    } cases[] = {
        {true, 0, 0x37, 0x17, 0},   // key pressed: motor on, bits 5-7 cleared
        {true, 1, 0x37, 0x37, 1},   // a loader owns the motor: left alone
        {false, 1, 0x17, 0x37, 0},  // no key: motor off, ownership dropped
        {false, 0, 0x37, 0x37, 0},
    };
    for (const auto& c : cases) {
        prepare_jsr_call(0xEA31);
        if (c.tape_playing) {
            tape_attach(pulses, 2, 0);
            tape_play(1);
        }
        machine.ram[0x00C0] = c.c0_before;
        // The port is set through the bus so that port_pins follows it; the check on the pins
        // below relies on that.
        mem_write(0x0001, c.port_before);
        machine.cia1.pra = 0x00;
        native_irq();
        EXPECT_EQ(machine.ram[0x0001], c.port_after) << c.tape_playing << int(c.c0_before);
        EXPECT_EQ(machine.port_pins & 0x20, c.port_after & 0x20);
        EXPECT_EQ(machine.ram[0x00C0], c.c0_after);
        EXPECT_EQ(machine.cia1.pra, 0x7F) << "keyboard columns released";
        tape_attach(nullptr, 0, 0);
    }
}

TEST(NativeNmi, SwitchesCia2OffAndReturnsFromTheInterrupt) {
    const struct {
        uint8_t status;
        uint8_t flag;  // expected value of all six flags
    } cases[] = {{0xFF, 1}, {0x30, 0}};
    for (const auto& c : cases) {
        reset_machine();
        install_kernal();
        // Three bytes were pushed, so SP goes from 0xEF to 0xEC. RTI takes the pulled address as
        // it stands, without the 1 that RTS adds.
        machine.sp = 0xEC;  // the CPU pushed $12 $34 and the status
        machine.ram[0x01EF] = 0x12;
        machine.ram[0x01EE] = 0x34;
        machine.ram[0x01ED] = c.status;
        machine.pc = 0xFE47;
        machine.a = 0x5A;
        // CIA 2 starts with its interrupt enabled, flagged and asserted, so the routine has to
        // clear the mask, the pending data and the line alike.
        machine.cia2.icr_mask = 0x01;
        machine.cia2.icr_data = 0x81;
        machine.cia2.irq_line = 1;
        EXPECT_EQ(native_nmi(), 40);
        EXPECT_EQ(machine.pc, 0x1234) << "the pushed address itself";
        EXPECT_EQ(machine.sp, 0xEF);
        EXPECT_EQ(machine.a, 0x5A);
        for (uint8_t flag : {machine.flag_n, machine.flag_v, machine.flag_d, machine.flag_i,
                             machine.flag_z, machine.flag_c}) {
            EXPECT_EQ(flag, c.flag) << std::hex << int(c.status);
        }
        EXPECT_EQ(machine.cia2.icr_mask, 0x00);
        EXPECT_EQ(machine.cia2.icr_data, 0x00);
        EXPECT_EQ(machine.cia2.irq_line, 0);
    }
}

TEST(NativeRoutines, StoresAreNeverMarkedInTheWriteMap) {
    static uint8_t map[65536];
    std::memset(map, 0, sizeof map);
    const struct {
        uint16_t address;
        native_routine routine;
    } cases[] = {
        {0xE544, native_clear_screen}, {0xFDA3, native_init_io},
        {0xFF5B, native_init_screen},  {0xE453, native_basic_vectors},
        {0xE3BF, native_basic_init},   {0xEA31, native_irq},
    };
    for (const auto& c : cases) {
        prepare_jsr_call(c.address);
        // The map is attached after the preparation and detached right after the call, so stores
        // made by the set-up cannot be mistaken for the routine's.
        write_map = map;
        c.routine();
        write_map = nullptr;
    }
    // The stack prepared for a JSR does not suit an interrupt return, but PC and the flags are not
    // examined here, just the stores.
    prepare_jsr_call(0xFE47);
    write_map = map;
    native_nmi();
    write_map = nullptr;
    for (uint32_t address = 0; address < 65536; ++address) {
        ASSERT_EQ(map[address], 0) << "at $" << std::hex << address;
    }
}

// Runs a JSR $E544 at $1000 with the given port value, then the step at
// $E544; returns that step's ticks and result.
struct jsr_result {
    uint64_t cycles;
    int32_t routine_result;
};

jsr_result run_jsr_to_clear_screen(uint8_t port) {
    reset_machine();
    clear_native_routines();
    install_kernal();
    tape_attach(nullptr, 0, 0);
    machine.vic_dma_enabled = 0;  // no bus stalls: exact cycle counts
    mem_write(0x0001, port);
    const uint8_t jsr[] = {0x20, 0x44, 0xE5};
    std::memcpy(&machine.ram[0x1000], jsr, 3);
    // The RAM code has an effect unlike the native routine's: it raises X and leaves the screen
    // alone, so the caller can tell which one ran.
    machine.ram[0xE544] = 0xE8;  // INX, in the RAM beneath the KERNAL
    machine.ram[0xE545] = 0x60;  // RTS
    machine.ram[0x0286] = 0x03;
    machine.ram[0x0400] = 0x00;
    machine.sp = 0xF0;
    machine.pc = 0x1000;
    EXPECT_EQ(cpu_step(), 6);  // the JSR
    // Time is measured from the clock as well as taken from cpu_step's result, because the two
    // differ when the KERNAL is banked out: the INX takes 2 cycles while the step returns 0.
    const uint64_t before = machine.cycles;
    const int32_t result = cpu_step();
    EXPECT_EQ(native_bypass, 0);
    return {machine.cycles - before, result};
}

TEST(NativeRoutines, JsrToTheScreenClearRunsNativelyOnlyWhileTheKernalIsVisible) {
    const jsr_result visible = run_jsr_to_clear_screen(0x37);
    EXPECT_EQ(visible.routine_result, 2500);
    // Through cpu_step the charge does reach the clock, unlike in a direct call of the routine.
    EXPECT_EQ(visible.cycles, 2500u);
    EXPECT_EQ(machine.pc, 0x1003);
    EXPECT_EQ(machine.sp, 0xF0);
    EXPECT_EQ(machine.ram[0x0400], 0x20);
    EXPECT_EQ(machine.color_ram[999], 0x03);
    EXPECT_EQ(machine.x, 0);

    // HIRAM low: the INX in RAM runs instead, and the step returns 0.
    const jsr_result banked_out = run_jsr_to_clear_screen(0x35);
    EXPECT_EQ(banked_out.routine_result, 0);
    EXPECT_EQ(banked_out.cycles, 2u);
    EXPECT_EQ(machine.pc, 0xE545);
    EXPECT_EQ(machine.x, 1);
    EXPECT_EQ(machine.ram[0x0400], 0x00);
    // One RAM instruction has run and the RTS has not, so the return address is still on the
    // stack.
    EXPECT_EQ(machine.sp, 0xEE);
}

TEST(NativeRoutines, DefaultInterruptPathReturnsToTheInterruptedCode) {
    reset_machine();
    clear_native_routines();
    install_kernal();
    tape_attach(nullptr, 0, 0);
    machine.ram[0x0314] = 0x31;  // the default IRQ vector
    machine.ram[0x0315] = 0xEA;
    machine.ram[0x1000] = 0xEA;  // NOP
    machine.pc = 0x1000;
    machine.sp = 0xF0;
    machine.flag_i = 0;
    machine.a = 0x11;
    machine.x = 0x22;
    machine.y = 0x33;
    // The interrupt is taken at the next step. The stub at $FF48 saves A, X and Y, finds the break
    // bit clear in the pushed status and jumps through $0314 to $EA31.
    machine.take_irq = 1;
    bool reached_native = false;
    // PC already equals $1000 at the start, so the exit test waits until one step has run. The
    // limit of 40 steps ends the loop if the handler does not come back.
    for (int i = 0; i < 40 && !(i > 0 && machine.pc == 0x1000); ++i) {
        if (machine.pc == 0xEA31) reached_native = true;
        ASSERT_GE(cpu_step(), 0) << "at $" << std::hex << machine.pc;
    }
    EXPECT_TRUE(reached_native);
    EXPECT_EQ(machine.pc, 0x1000);
    EXPECT_EQ(machine.sp, 0xF0);
    EXPECT_EQ(machine.a, 0x11);
    EXPECT_EQ(machine.x, 0x22);
    EXPECT_EQ(machine.y, 0x33);
    // Taking the interrupt sets I, so a 0 here comes from the status that RTI pulled.
    EXPECT_EQ(machine.flag_i, 0);
    EXPECT_EQ(machine.ram[0x00A2], 1) << "one jiffy";
}

}  // namespace
