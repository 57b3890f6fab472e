// Dummy reads and the first write of a read-modify-write reach the I/O chips
// like any other access: a dummy read of a CIA's interrupt control register
// acknowledges it, and an RMW of $D019 writes the value it read back before
// the result, which already acknowledges the video interrupt.
#include <gtest/gtest.h>

#include <vector>

#include "machine/cpu_test_machine.h"

namespace {

struct icr_case {
    const char* what;
    std::vector<uint8_t> code;
    uint8_t x;
    bool cia1_acknowledged;
    bool cia2_acknowledged;
};

TEST(CpuBusCycles, ReadsOfTheInterruptControlRegisterAcknowledgeTheCia) {
    const std::vector<icr_case> cases = {
        {"NOP $DC0D", {0x0C, 0x0D, 0xDC}, 0x00, true, false},
        {"LDA $DC0C,X without crossing", {0xBD, 0x00, 0xDC}, 0x0C, false, false},
        {"LDA $DCFE,X crossing into $DD0D", {0xBD, 0xFE, 0xDC}, 0x0F, true, true},
        {"NOP $DCFE,X crossing into $DD0D", {0xFC, 0xFE, 0xDC}, 0x0F, true, true},
        {"STA $DC00,X, the unfixed read", {0x9D, 0x00, 0xDC}, 0x0D, true, false},
    };
    for (const icr_case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_cpu_test_machine();
        machine.a = 0x00;  // STA of $00 to the ICR leaves its mask alone
        machine.x = c.x;
        load_program(0x2000, {});
        for (size_t i = 0; i < c.code.size(); ++i) machine.ram[0x2000 + i] = c.code[i];
        machine.cia1.icr_mask = 0x01;
        machine.cia1.icr_data = 0x81;
        machine.cia1.irq_line = 1;
        machine.cia2.icr_data = 0x02;  // a flag with its interrupt disabled

        cpu_step();
        EXPECT_EQ(machine.cia1.irq_line, c.cia1_acknowledged ? 0 : 1);
        EXPECT_EQ(machine.cia1.icr_data, c.cia1_acknowledged ? 0x00 : 0x81);
        EXPECT_EQ(machine.cia2.icr_data, c.cia2_acknowledged ? 0x00 : 0x02);
        if (c.code[0] == 0xBD && c.cia2_acknowledged) {
            EXPECT_EQ(machine.a, 0x02);  // the second read is the real one
        }
    }
}

// INC $D019 reads $F1 (raster flag, enabled), writes $F1 back, which clears
// the flag, then writes $F2. A single write of $F2 would leave it set.
TEST(CpuBusCycles, ReadModifyWriteOfD019AcknowledgesWithItsFirstWrite) {
    reset_cpu_test_machine();
    load_program(0x2000, {0xEE, 0x19, 0xD0});
    machine.raster_compare = 0x1FF;  // no new raster flag meanwhile
    machine.vic_regs[0x1A] = 0x01;
    machine.vic_irq_flags = 0x01;
    ASSERT_TRUE(irq_line_asserted());

    EXPECT_EQ(cpu_step(), 6);
    EXPECT_EQ(machine.vic_irq_flags, 0x00);
    EXPECT_EQ(machine.vic_regs[0x19], 0xF2);
    EXPECT_FALSE(irq_line_asserted());
}

}  // namespace
