// The bus cycles of an interrupt entry, which the per-instruction data does
// not cover: two reads at pc, three pushes, then the vector.
#include <gtest/gtest.h>

#include <vector>

#include "machine/conformance/cpu_test_data.h"

namespace {

TEST(CpuInterruptEntryBus, ReadsPcTwicePushesThreeBytesThenReadsTheVector) {
    for (const bool nmi : {false, true}) {
        SCOPED_TRACE(nmi);
        reset_flat_ram_machine();
        machine.pc = 0x1234;
        machine.sp = 0xF0;
        machine.flag_i = 0;
        machine.flag_n = machine.flag_d = machine.flag_c = 1;
        machine.ram[0x1234] = 0xEA;
        const uint16_t vector = nmi ? 0xFFFA : 0xFFFE;
        machine.ram[vector] = 0x00;
        machine.ram[vector + 1] = 0x90;
        (nmi ? machine.take_nmi : machine.take_irq) = 1;

        int32_t ticks;
        {
            bus_recorder recorder;
            ticks = cpu_step();
        }
        const std::vector<bus_cycle> want = {
            {0x1234, 0xEA, false}, {0x1234, 0xEA, false}, {0x01F0, 0x12, true},
            {0x01EF, 0x34, true},  {0x01EE, 0xA9, true},  {vector, 0x00, false},
            {static_cast<uint16_t>(vector + 1), 0x90, false},
        };
        EXPECT_EQ(ticks, 7);
        EXPECT_EQ(recorded_cycles, want) << describe(recorded_cycles);
        EXPECT_EQ(machine.pc, 0x9000);
    }
}

}  // namespace
