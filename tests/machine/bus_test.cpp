// The address space: banking by the processor port, the I/O decode, and the
// time and write-map marking of CPU bus cycles.
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"

namespace {

// Gives $D020 and $E000 one byte in RAM and a different one in the chip or ROM behind the same
// address, so that a single read tells which of the two answered.
class Bus : public ::testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        tape_attach(nullptr, 0, 0);
        // Distinct bytes in RAM and in the chips behind the same addresses.
        machine.ram[0xD020] = 0xAA;
        machine.vic_regs[0x20] = 0x05;
        machine.ram[0xE000] = static_cast<uint8_t>(kernal_image[0] ^ 0xFF);
    }
    // write_map is a global that one test points at its own array; clearing it here keeps the
    // writes of later tests out of that array.
    void TearDown() override { write_map = nullptr; }

    bool io_answers() { return mem_read(0xD020) == 0x05; }
    bool kernal_answers() { return mem_read(0xE000) == kernal_image[0]; }
};

// With the reset direction $2F the low three port bits are outputs. In the table bit 0 or bit 1 is
// enough for I/O, bit 1 alone decides the KERNAL, and bit 2 changes nothing: $35 shows I/O but RAM
// at $E000.
TEST_F(Bus, BankingByPortWithTheResetDirection) {
    struct {
        uint8_t port;
        bool io, kernal;
    } cases[] = {
        {0x30, false, false}, {0x31, true, false}, {0x32, true, true},
        {0x33, true, true},   {0x34, false, false}, {0x35, true, false},
        {0x36, true, true},   {0x37, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.port));
        mem_write(0x0001, c.port);
        EXPECT_EQ(io_answers(), c.io);
        EXPECT_EQ(kernal_answers(), c.kernal);
        EXPECT_EQ(kernal_visible(), c.kernal ? 1 : 0);

        // Writes follow the same decode.
        mem_write(0xD021, 0x0B);
        EXPECT_EQ(machine.ram[0xD021] == 0x0B, !c.io);
        EXPECT_EQ(machine.vic_regs[0x21] == 0x0B, c.io);
        // Both places go back to 0, or this round's $0B would pass for the next round's write.
        machine.ram[0xD021] = 0;
        machine.vic_regs[0x21] = 0;
    }
}

// $30 hides both areas while the lines are outputs. Direction 0 then turns them into inputs, which
// count as high for the banking.
TEST_F(Bus, AllLinesInputsSeeIoAndKernalWithTheMotorOff) {
    mem_write(0x0001, 0x30);
    mem_write(0x0000, 0x00);
    EXPECT_TRUE(io_answers());
    EXPECT_TRUE(kernal_answers());
    EXPECT_FALSE(tape_motor_on());
}

TEST_F(Bus, PortReadsAfterReset) {
    EXPECT_EQ(mem_read(0x0000), 0x2F);
    EXPECT_EQ(mem_read(0x0001), 0x37);
    static const uint32_t pulses[] = {100};
    tape_attach(pulses, 1, 0);
    // An attached tape pulls bit 4 low, an input under direction $2F, so $37 becomes $27.
    EXPECT_EQ(mem_read(0x0001), 0x27);
    tape_attach(nullptr, 0, 0);
}

// A bit turned into an input keeps the level it last had as an output. In the first case $77
// drives bit 6 high, the direction goes back to $2F, and writing $37 no longer reaches the pin, so
// it still reads $40.
TEST_F(Bus, PortPinsRememberALineTurnedIntoAnInput) {
    struct {
        uint8_t port_bit6;
        uint8_t reads;
    } cases[] = {{0x40, 0x40}, {0x00, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.port_bit6));
        reset_machine();
        mem_write(0x0000, 0x6F);  // bit 6 an output
        mem_write(0x0001, static_cast<uint8_t>(0x37 | c.port_bit6));
        mem_write(0x0000, 0x2F);  // back to an input
        mem_write(0x0001, static_cast<uint8_t>(0x37 | (c.port_bit6 ^ 0x40)));
        EXPECT_EQ(port_read() & 0x40, c.reads);
        EXPECT_EQ(machine.port_pins & 0x40, c.reads);
    }
}

// Only four bits are stored and the upper four read as ones: $A5 is kept as $05 and read as $F5.
TEST_F(Bus, ColourRamKeepsTheLowNibble) {
    struct {
        uint8_t written, reads;
    } cases[] = {{0x1F, 0xFF}, {0xA5, 0xF5}, {0x00, 0xF0}};
    for (const auto& c : cases) {
        mem_write(0xD800, c.written);
        EXPECT_EQ(mem_read(0xD800), c.reads);
        EXPECT_EQ(machine.color_ram[0], c.written & 0x0F);
    }
    mem_write(0xDBFF, 0x07);
    EXPECT_EQ(machine.color_ram[1023], 0x07);
}

TEST_F(Bus, IoDecode) {
    machine.vic_regs[0x11] = 0x1B;
    // Bit 7 of $D011 reads as bit 8 of the raster line, so a line below 256 leaves the $1B
    // unchanged.
    machine.raster_line = 40;
    struct {
        uint16_t addr;
        uint8_t reads;
    } cases[] = {
        {0xD011, 0x1B},
        {0xD051, 0x1B},  // the 64 video registers repeat through $D3FF
        {0xD3D1, 0x1B},
        {0xD41B, 0x00},  // the sound chip reads nothing
        {0xDC12, 0xFF},  // CIA 1 ddra, registers repeat every 16 bytes
        {0xDD02, 0x3F},  // CIA 2 ddra
        {0xDE00, 0xFF},
        {0xDFFF, 0xFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mem_read(c.addr), c.reads) << std::hex << c.addr;
    }
}

TEST_F(Bus, IoWritesReachTheChipsAndNotTheRamBeneath) {
    mem_write(0xD418, 0x0F);
    EXPECT_EQ(machine.sid_regs[0x18], 0x0F);
    mem_write(0xDC02, 0x12);
    EXPECT_EQ(machine.cia1.ddra, 0x12);
    mem_write(0xDD12, 0x34);
    EXPECT_EQ(machine.cia2.ddra, 0x34);
    mem_write(0xDE00, 0x55);
    mem_write(0xDFFF, 0x55);
    for (uint16_t addr : {0xD418, 0xDC02, 0xDD12, 0xDE00, 0xDFFF}) {
        EXPECT_EQ(machine.ram[addr], 0) << std::hex << addr;
    }
}

TEST_F(Bus, WriteUnderTheKernalLandsInRam) {
    const uint8_t value = static_cast<uint8_t>(kernal_image[0] ^ 0x5A);
    mem_write(0xE000, value);
    EXPECT_EQ(machine.ram[0xE000], value);
    EXPECT_EQ(mem_read(0xE000), kernal_image[0]);
    mem_write(0x0001, 0x35);  // HIRAM low
    EXPECT_EQ(mem_read(0xE000), value);
}

TEST_F(Bus, ReadWaitsOutAStallButAWriteDoesNot) {
    machine.vic_regs[0x11] = 0x1B;
    machine.den_latched = 1;
    machine.bad_line = 1;
    machine.raster_line = 51;
    machine.line_cycle = 20;
    cpu_read(0x1000);
    // The read waits 34 cycles, from 20 to 54, and then takes its own: 35.
    EXPECT_EQ(machine.cycles, uint64_t{54 - 20 + 1});

    machine.cycles = 0;
    machine.line_cycle = 20;
    cpu_write(0x1000, 0x42);
    EXPECT_EQ(machine.cycles, 1u);
    EXPECT_EQ(machine.ram[0x1000], 0x42);
}

TEST_F(Bus, OnlyCpuWritesMarkTheWriteMap) {
    static std::vector<uint8_t> map(65536);
    write_map = map.data();
    mem_write(0x2000, 1);
    mem_write(0xDC0E, 0);
    for (uint16_t addr : {0x0001, 0x2001, 0xDC04, 0xD020, 0xE000}) {
        // $0001 comes first and gets $37, its value after reset, so the banking stays the same for
        // the writes that follow.
        cpu_write(addr, 0x37);
    }
    std::vector<uint16_t> marked;
    for (uint32_t a = 0; a < map.size(); ++a) {
        if (map[a]) marked.push_back(static_cast<uint16_t>(a));
    }
    EXPECT_EQ(marked, (std::vector<uint16_t>{0x0001, 0x2001, 0xD020, 0xDC04, 0xE000}));
    cpu_read(0x3000);
    EXPECT_EQ(map[0x3000], 0);
}

}  // namespace
