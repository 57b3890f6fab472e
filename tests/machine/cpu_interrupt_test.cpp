// Interrupt entry and the end-of-instruction interrupt poll: which tick's
// sample decides, how flag changes by CLI/SEI/PLP/RTI shift that decision,
// and when an NMI edge takes over an IRQ entry. IRQ and NMI are raised by
// CIA 1 and CIA 2 timers set to assert their output in a chosen tick.
#include <gtest/gtest.h>

#include <vector>

#include "machine/cpu_test_machine.h"

namespace {

class CpuInterrupts : public testing::Test {
protected:
    void SetUp() override { reset_cpu_test_machine(); }

    int32_t step() {
        const uint64_t before = machine.cycles;
        const int32_t result = cpu_step();
        EXPECT_EQ(static_cast<uint64_t>(result), machine.cycles - before);
        return result;
    }
};

TEST_F(CpuInterrupts, IrqEntryPushesReturnAddressAndStatusWithBreakClear) {
    machine.take_irq = 1;
    machine.pc = 0x1234;
    machine.sp = 0xF0;
    machine.flag_n = machine.flag_d = machine.flag_c = 1;

    EXPECT_EQ(step(), 7);
    EXPECT_EQ(machine.ram[0x01F0], 0x12);
    EXPECT_EQ(machine.ram[0x01EF], 0x34);
    EXPECT_EQ(machine.ram[0x01EE], 0xA9);
    EXPECT_EQ(machine.sp, 0xED);
    EXPECT_EQ(machine.flag_i, 1);
    EXPECT_EQ(machine.flag_d, 1);
    EXPECT_EQ(machine.op_pc, 0x1234);
    EXPECT_EQ(machine.take_irq, 0);
    EXPECT_EQ(machine.pc, test_irq_handler);
    EXPECT_EQ(machine.history_len, 7);
}

TEST_F(CpuInterrupts, NmiEntryUsesItsVectorAndClearsTheEdge) {
    machine.take_nmi = 1;
    machine.take_irq = 1;  // both pending: the NMI wins, the IRQ is dropped
    machine.nmi_edge = 1;
    machine.pc = 0x1234;
    machine.sp = 0xF0;

    EXPECT_EQ(step(), 7);
    EXPECT_EQ(machine.ram[0x01EE], 0x20);
    EXPECT_EQ(machine.pc, test_nmi_handler);
    EXPECT_EQ(machine.nmi_edge, 0);
    EXPECT_EQ(machine.take_nmi, 0);
    EXPECT_EQ(machine.take_irq, 0);
}

// The entry settles its kind after the second push: an NMI edge in ticks 1-4
// turns the IRQ entry into an NMI entry, one in ticks 5-7 stays pending and
// is entered after the IRQ handler's first instruction.
TEST_F(CpuInterrupts, NmiEdgeDuringIrqEntryTakesOverOnlyUpToTheFourthTick) {
    for (int tick = 1; tick <= 7; ++tick) {
        SCOPED_TRACE(tick);
        reset_cpu_test_machine();
        machine.ram[test_irq_handler] = 0xEA;  // NOP
        machine.take_irq = 1;
        machine.pc = 0x1234;
        assert_cia_interrupt_from_tick(machine.cia2, tick);

        EXPECT_EQ(step(), 7);
        ASSERT_EQ(first_sample_with(2), tick);
        const bool taken_over = tick <= 4;
        EXPECT_EQ(machine.pc, taken_over ? test_nmi_handler : test_irq_handler);
        EXPECT_EQ(machine.nmi_edge, taken_over ? 0 : 1);
        if (!taken_over) {
            EXPECT_EQ(machine.take_nmi, 0);  // no poll after an entry
            step();
            EXPECT_EQ(machine.take_nmi, 1);
        }
    }
}

// BRK settles its vector one tick later than an interrupt entry: after the
// status push. The pushed status keeps B = 1 either way.
TEST_F(CpuInterrupts, BrkTakesTheNmiVectorForAnEdgeByItsFifthTick) {
    for (const int tick : {5, 6}) {
        SCOPED_TRACE(tick);
        reset_cpu_test_machine();
        load_program(0x1234, {0x00, 0xFF});
        machine.sp = 0xF0;
        assert_cia_interrupt_from_tick(machine.cia2, tick);

        EXPECT_EQ(step(), 7);
        ASSERT_EQ(first_sample_with(2), tick);
        EXPECT_EQ(machine.ram[0x01F0], 0x12);
        EXPECT_EQ(machine.ram[0x01EF], 0x36);
        EXPECT_EQ(machine.ram[0x01EE], 0x30);
        EXPECT_EQ(machine.flag_i, 1);
        EXPECT_EQ(machine.pc, tick == 5 ? test_nmi_handler : test_irq_handler);
        EXPECT_EQ(machine.nmi_edge, tick == 5 ? 0 : 1);
    }
}

struct poll_case {
    const char* what;
    uint16_t at;
    std::vector<uint8_t> code;
    int ticks;
    int irq_tick;   // first tick in which IRQ is asserted
    bool taken;     // take_irq set at the end of the instruction
};

// Whatever the instruction, the sample of its second-to-last tick decides;
// a taken branch that stays in its page decides on its first tick.
TEST_F(CpuInterrupts, PollUsesTheSecondToLastTickExceptForATakenBranchInItsPage) {
    const std::vector<poll_case> cases = {
        {"LDA abs, IRQ from tick 3", 0x2000, {0xAD, 0x00, 0x40}, 4, 3, true},
        {"LDA abs, IRQ from tick 4", 0x2000, {0xAD, 0x00, 0x40}, 4, 4, false},
        {"NOP, IRQ from tick 1", 0x2000, {0xEA}, 2, 1, true},
        {"NOP, IRQ from tick 2", 0x2000, {0xEA}, 2, 2, false},
        {"BEQ not taken, IRQ from tick 1", 0x2000, {0xF0, 0x10}, 2, 1, true},
        {"BNE taken in page, IRQ from tick 1", 0x2000, {0xD0, 0x10}, 3, 1, true},
        {"BNE taken in page, IRQ from tick 2", 0x2000, {0xD0, 0x10}, 3, 2, false},
        {"BNE across a page, IRQ from tick 3", 0x20FD, {0xD0, 0x7F}, 4, 3, true},
        {"BNE across a page, IRQ from tick 4", 0x20FD, {0xD0, 0x7F}, 4, 4, false},
        {"INC abs,X, IRQ from tick 6", 0x2000, {0xFE, 0x00, 0x40}, 7, 6, true},
        {"INC abs,X, IRQ from tick 7", 0x2000, {0xFE, 0x00, 0x40}, 7, 7, false},
    };
    for (const poll_case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_cpu_test_machine();
        for (size_t i = 0; i < c.code.size(); ++i) machine.ram[c.at + i] = c.code[i];
        machine.pc = c.at;
        machine.flag_z = 0;
        assert_cia_interrupt_from_tick(machine.cia1, c.irq_tick);

        EXPECT_EQ(step(), c.ticks);
        ASSERT_EQ(first_sample_with(1), c.irq_tick);
        EXPECT_EQ(machine.take_irq, c.taken ? 1 : 0);
    }
}

// CLI, SEI and PLP change I after their last tick, so their own poll still
// sees the old I; RTI changes it as soon as the status is pulled.
struct flag_timing_case {
    const char* what;
    std::vector<uint8_t> code;      // at $2000, followed by NOPs
    uint8_t flag_i;
    uint8_t pulled_status;          // on the stack for PLP and RTI
    bool taken_after_first;
    int pushed_i;                   // I in the status the entry pushes, if taken
    bool taken_after_second;        // otherwise: after the next instruction
};

TEST_F(CpuInterrupts, FlagChangesTakeEffectWhereTheInstructionMakesThem) {
    const std::vector<flag_timing_case> cases = {
        {"CLI", {0x58}, 1, 0, false, 0, true},
        {"SEI", {0x78}, 0, 0, true, 1, false},
        {"PLP clearing I", {0x28}, 1, 0x00, false, 0, true},
        {"PLP setting I", {0x28}, 0, 0x04, true, 1, false},
        {"RTI clearing I", {0x40}, 1, 0x00, true, 0, false},
        {"RTI setting I", {0x40}, 0, 0x04, false, 0, false},
    };
    for (const flag_timing_case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_cpu_test_machine();
        load_program(0x2000, {0xEA, 0xEA, 0xEA});
        for (size_t i = 0; i < c.code.size(); ++i) machine.ram[0x2000 + i] = c.code[i];
        // Stack for PLP/RTI: status, then the return address $2001.
        machine.sp = 0xF0;
        machine.ram[0x01F1] = c.pulled_status;
        machine.ram[0x01F2] = 0x01;
        machine.ram[0x01F3] = 0x20;
        machine.flag_i = c.flag_i;
        assert_cia_interrupt_from_tick(machine.cia1, 1);

        step();
        EXPECT_EQ(machine.take_irq, c.taken_after_first ? 1 : 0);
        if (c.taken_after_first) {
            // The entry pushes I as the instruction left it.
            step();
            EXPECT_EQ(machine.pc, test_irq_handler);
            EXPECT_EQ((machine.ram[0x0100 + machine.sp + 1] >> 2) & 1, c.pushed_i);
            continue;
        }
        step();
        EXPECT_EQ(machine.take_irq, c.taken_after_second ? 1 : 0);
    }
}

// A read held by a bad line: ticks waited count like any other, but only the
// first 16 samples are stored, so the poll falls back on the 16th tick.
TEST_F(CpuInterrupts, InstructionStalledPastSixteenTicksDecidesOnTheLastStoredSample) {
    for (const int irq_tick : {16, 17}) {
        SCOPED_TRACE(irq_tick);
        reset_cpu_test_machine();
        machine.vic_dma_enabled = 1;
        machine.raster_line = 100;
        machine.line_cycle = 8;
        machine.vic_regs[0x11] = 0x1C;  // DEN, vertical scroll 4 = 100 AND 7
        machine.den_latched = 1;
        machine.bad_line = 1;
        load_program(0x2000, {0xAD, 0x00, 0x40});  // LDA $4000
        assert_cia_interrupt_from_tick(machine.cia1, irq_tick);

        // Three ticks up to line cycle 11, then 43 waiting ticks, then the read.
        EXPECT_EQ(step(), 47);
        EXPECT_EQ(machine.history_len, 47);
        EXPECT_EQ(machine.line_cycle, 55);
        EXPECT_EQ(machine.take_irq, irq_tick == 16 ? 1 : 0);
    }
}

}  // namespace
