// CIA timers, interrupt control and time-of-day clock.
//
// Ticks are counted as the CPU sees them: tick 0 is the chip step that runs
// right after the register write (the write cycle's own clock tick).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/machine.h"

namespace {

class Cia : public ::testing::Test {
protected:
    void SetUp() override { reset_machine(); }

    cia_state& chip = machine.cia1;

    // Steps the chip `ticks` times and returns the ticks in which the given
    // ICR source bit was raised (the bit is cleared again after each step).
    std::vector<int> source_ticks(int ticks, uint8_t source) {
        std::vector<int> seen;
        for (int t = 0; t < ticks; ++t) {
            cia_tick(chip);
            if (chip.icr_data & source) seen.push_back(t);
            chip.icr_data = 0;
        }
        return seen;
    }

    void write_latch_a(uint16_t value) {
        cia_write(chip, 4, static_cast<uint8_t>(value));
        cia_write(chip, 5, static_cast<uint8_t>(value >> 8));
    }
    void write_latch_b(uint16_t value) {
        cia_write(chip, 6, static_cast<uint8_t>(value));
        cia_write(chip, 7, static_cast<uint8_t>(value >> 8));
    }
    // Latch writes while stopped load the counter; let that settle so the
    // timer starts from an idle pipeline.
    void settle() {
        for (int i = 0; i < 3; ++i) cia_tick(chip);
        chip.icr_data = 0;
    }
};

TEST_F(Cia, TimerAUnderflowTicks) {
    // A timer stopped from reset (idle pipeline) with the given latch and
    // counter, then started by a control-register write.
    struct {
        const char* name;
        uint16_t latch, counter;
        uint8_t cra;
        std::vector<int> underflows;  // within the first 20 ticks
    } cases[] = {
        {"continuous, forced load", 3, 0xFFFF, 0x11, {5, 9, 13, 17}},
        {"one-shot, forced load", 3, 0xFFFF, 0x19, {5}},
        {"latch 0, forced load", 0, 0xFFFF, 0x11,
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"latch 0, started on counter 0", 0, 0, 0x01,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"counting CNT never counts", 3, 0xFFFF, 0x31, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_machine();
        chip.latch_a = c.latch;
        chip.timer_a = c.counter;
        cia_write(chip, 14, c.cra);
        EXPECT_EQ(source_ticks(20, cia_icr_timer_a), c.underflows);
    }
}

// Quiet ticks taken at once (cia_advance_quiet) leave the chip exactly as
// the same number of cia_ticks, also through the underflow of a one-shot
// timer whose interrupt is masked: that one is quiet, while a seen
// underflow or a continuous timer's ends the quiet ticks.
TEST_F(Cia, QuietTicksMatchTickByTickThroughUnseenOneShotUnderflows) {
    struct {
        const char* name;
        uint8_t cra, crb, mask;
        bool quiet_through_underflow;
    } cases[] = {
        {"A one-shot, masked", 0x19, 0x00, 0x00, true},
        {"B one-shot, masked", 0x00, 0x19, 0x00, true},
        {"both one-shot, masked", 0x19, 0x19, 0x10, true},
        {"A one-shot, its interrupt enabled", 0x19, 0x00, 0x81, false},
        {"B one-shot, its interrupt enabled", 0x00, 0x19, 0x82, false},
        {"A continuous, masked", 0x11, 0x00, 0x00, false},
        {"A one-shot counted by B", 0x19, 0x51, 0x00, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t n = 0; n < 40; ++n) {
            reset_machine();
            write_latch_a(9);
            write_latch_b(12);
            settle();
            cia_write(chip, 13, static_cast<uint8_t>(c.mask | (c.mask ? 0x80 : 0)));
            cia_write(chip, 14, c.cra);
            cia_write(chip, 15, c.crb);
            const int32_t quiet = cia_quiet_ticks(chip);
            EXPECT_EQ(quiet > 30, c.quiet_through_underflow);
            if (n > quiet) break;
            const cia_state start = chip;
            const int32_t registers_hold = cia_unseen_underflow_ticks(chip);
            cia_state ticked = chip;
            for (int32_t t = 0; t < n; ++t) cia_tick(ticked);
            cia_advance_quiet(chip, n);
            EXPECT_EQ(std::memcmp(&chip, &ticked, sizeof chip), 0) << "after " << n << " ticks";
            // The data and control registers hold up to the unseen
            // underflow only.
            const bool held = chip.icr_data == start.icr_data && chip.cra == start.cra &&
                              chip.crb == start.crb;
            EXPECT_EQ(held, n <= registers_hold) << "after " << n << " ticks";
        }
    }
}

TEST_F(Cia, OneShotStopsHoldingTheLatch) {
    write_latch_a(3);
    settle();
    cia_write(chip, 14, 0x19);
    source_ticks(20, cia_icr_timer_a);
    EXPECT_EQ(cia_read(chip, 14) & 0x01, 0);
    EXPECT_EQ(chip.timer_a, 3);
}

TEST_F(Cia, LatchHighByteLoadsAStoppedTimerAtOnceAndAForcedLoadOneTickLater) {
    chip.latch_a = 0x0010;
    cia_write(chip, 5, 0x12);  // latch $1210, timer stopped
    cia_tick(chip);
    EXPECT_EQ(chip.timer_a, 0x1210) << "loaded at tick 0";

    chip.latch_a = 0x0042;
    cia_write(chip, 14, 0x10);  // forced load, still stopped
    cia_tick(chip);
    EXPECT_EQ(chip.timer_a, 0x1210) << "not yet at tick 0";
    cia_tick(chip);
    EXPECT_EQ(chip.timer_a, 0x0042) << "loaded at tick 1";
}

TEST_F(Cia, LatchHighByteDoesNotReloadARunningTimer) {
    write_latch_a(100);
    settle();
    cia_write(chip, 14, 0x01);
    for (int i = 0; i < 10; ++i) cia_tick(chip);
    const uint16_t before = chip.timer_a;
    cia_write(chip, 5, 0x40);
    cia_tick(chip);
    EXPECT_EQ(chip.timer_a, before - 1);
}

TEST_F(Cia, StartWithoutLoadAtCounterZeroUnderflowsAtTickOne) {
    chip.timer_a = 0;
    chip.latch_a = 5;
    cia_write(chip, 14, 0x01);
    EXPECT_EQ(source_ticks(14, cia_icr_timer_a), (std::vector<int>{1, 7, 13}));
}

TEST_F(Cia, StoppingARunningTimer) {
    // The decrement already in the pipeline still happens at ticks 0 and 1,
    // but only tick 0 can underflow.
    struct {
        uint16_t counter_at_stop;
        std::vector<int> underflows;
        uint16_t counter_after;
    } cases[] = {
        {5, {}, 3},
        {2, {}, 0},        // reaches 0 at tick 1 and stays there
        {1, {0}, 1000},    // underflows at tick 0 and reloads
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter_at_stop);
        reset_machine();
        write_latch_a(1000);
        settle();
        cia_write(chip, 14, 0x01);
        for (int i = 0; i < 3; ++i) cia_tick(chip);
        chip.timer_a = c.counter_at_stop;  // a running timer, pipeline full
        chip.icr_data = 0;
        cia_write(chip, 14, 0x00);
        EXPECT_EQ(source_ticks(10, cia_icr_timer_a), c.underflows);
        EXPECT_EQ(chip.timer_a, c.counter_after);
    }
}

TEST_F(Cia, TimerBCountsTimerAUnderflowsInCascade) {
    write_latch_a(3);  // A underflows at 5, 9, 13, 17, 21, 25, ...
    write_latch_b(2);
    settle();
    cia_write(chip, 15, 0x51);  // start, forced load, count A underflows
    cia_write(chip, 14, 0x11);
    std::vector<int> a_ticks, b_ticks;
    for (int t = 0; t < 30; ++t) {
        cia_tick(chip);
        if (chip.icr_data & cia_icr_timer_a) a_ticks.push_back(t);
        if (chip.icr_data & cia_icr_timer_b) b_ticks.push_back(t);
        chip.icr_data = 0;
    }
    ASSERT_EQ(a_ticks, (std::vector<int>{5, 9, 13, 17, 21, 25, 29}));
    // One tick after every third underflow of A.
    EXPECT_EQ(b_ticks, (std::vector<int>{14, 26}));
}

TEST_F(Cia, TimerBOnCntNeverCounts) {
    write_latch_a(1);
    settle();
    cia_write(chip, 15, 0x21);
    cia_write(chip, 14, 0x11);
    source_ticks(50, cia_icr_timer_a);
    EXPECT_EQ(chip.timer_b, 0xFFFF);
}

TEST_F(Cia, ControlRegisterReadsWithoutTheLoadStrobe) {
    cia_write(chip, 14, 0x11);
    EXPECT_EQ(cia_read(chip, 14), 0x01);
    cia_write(chip, 15, 0xD9);
    EXPECT_EQ(cia_read(chip, 15), 0xC9);
}

TEST_F(Cia, MaskWritesSetOrClearTheNamedBits) {
    struct {
        uint8_t before, written, after;
    } cases[] = {
        {0x1F, 0x7F, 0x00},
        {0x01, 0x90, 0x11},
        {0x13, 0x01, 0x12},
        {0x00, 0xFF, 0x1F},
    };
    for (const auto& c : cases) {
        chip.icr_mask = c.before;
        cia_write(chip, 13, c.written);
        EXPECT_EQ(chip.icr_mask, c.after) << std::hex << int(c.before) << " " << int(c.written);
    }
}

TEST_F(Cia, UnderflowAssertsTheOutputOneTickLateAndAReadClearsIt) {
    write_latch_a(3);
    settle();
    cia_write(chip, 13, 0x81);
    cia_write(chip, 14, 0x11);
    for (int t = 0; t <= 5; ++t) cia_tick(chip);  // underflow at tick 5
    EXPECT_EQ(chip.irq_line, 0);
    EXPECT_EQ(chip.irq_pending, 1);
    cia_tick(chip);
    EXPECT_EQ(chip.irq_line, 1);
    EXPECT_EQ(cia_read(chip, 13), 0x81);
    EXPECT_EQ(chip.irq_line, 0);
    EXPECT_EQ(cia_read(chip, 13), 0x00);
}

TEST_F(Cia, ReadWhilePendingCancelsTheAssertion) {
    write_latch_a(3);
    settle();
    cia_write(chip, 13, 0x81);
    cia_write(chip, 14, 0x19);  // one underflow only
    for (int t = 0; t <= 5; ++t) cia_tick(chip);
    ASSERT_EQ(chip.irq_pending, 1);
    EXPECT_EQ(cia_read(chip, 13), 0x01) << "flags without bit 7";
    for (int t = 0; t < 5; ++t) cia_tick(chip);
    EXPECT_EQ(chip.irq_line, 0);
    EXPECT_EQ(chip.icr_data, 0);
}

TEST_F(Cia, FlagAlreadySetIsAssertedTheTickAfterTheMaskWrite) {
    chip.icr_data = cia_icr_flag;
    cia_write(chip, 13, 0x90);
    cia_tick(chip);  // tick 0
    EXPECT_EQ(chip.irq_line, 0);
    cia_tick(chip);  // tick 1
    EXPECT_EQ(chip.irq_line, 1);
    EXPECT_EQ(chip.icr_data, 0x90);
}

TEST_F(Cia, ClearingTheMaskDoesNotDropAnAssertedOutput) {
    chip.icr_data = cia_icr_flag;
    cia_write(chip, 13, 0x90);
    cia_tick(chip);
    cia_tick(chip);
    ASSERT_EQ(chip.irq_line, 1);
    cia_write(chip, 13, 0x10);
    cia_tick(chip);
    EXPECT_EQ(chip.irq_line, 1);
}

TEST_F(Cia, DatasetteFlagAssertsTheIrqTwoTicksAfterThePulseEnd) {
    static const uint32_t pulses[] = {10};
    tape_attach(pulses, 1, 0);
    mem_write(0x0001, 0x07);  // motor on
    cia_write(machine.cia1, 13, 0x90);
    uint64_t flag_at = 0, irq_at = 0;
    while (machine.cycles < 20) {
        clock_tick();
        if (!flag_at && (machine.cia1.icr_data & cia_icr_flag)) flag_at = machine.cycles;
        if (!irq_at && machine.cia1.irq_line) irq_at = machine.cycles;
    }
    EXPECT_EQ(flag_at, 10u);
    EXPECT_EQ(irq_at, 12u);
    EXPECT_TRUE(irq_line_asserted());
}

TEST_F(Cia, PortsAfterReset) {
    machine.cia1.prb = 0x00;
    machine.cia1.ddrb = 0xFF;
    EXPECT_EQ(cia_read(machine.cia1, 0), 0x7F);
    EXPECT_EQ(cia_read(machine.cia2, 0), 0xD7);
    EXPECT_EQ(cia_read(machine.cia1, 1), 0xFF);
}

struct tod_time {
    uint8_t tenths, sec, min, hr;
    bool operator==(const tod_time&) const = default;
};

tod_time tod_of(const cia_state& c) { return {c.tod_tenths, c.tod_sec, c.tod_min, c.tod_hr}; }

TEST_F(Cia, TimeOfDayAdvancesOneTenthEveryFiveFrames) {
    struct {
        tod_time before, after;
    } cases[] = {
        {{0, 0x00, 0x00, 0x00}, {1, 0x00, 0x00, 0x00}},
        {{9, 0x09, 0x00, 0x00}, {0, 0x10, 0x00, 0x00}},
        {{9, 0x59, 0x09, 0x01}, {0, 0x00, 0x10, 0x01}},
        {{9, 0x59, 0x59, 0x09}, {0, 0x00, 0x00, 0x10}},
        {{9, 0x59, 0x59, 0x91}, {0, 0x00, 0x00, 0x80}},  // $11 wraps, PM stays
        {{9, 0x59, 0x59, 0x11}, {0, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        reset_machine();
        chip.tod_tenths = c.before.tenths;
        chip.tod_sec = c.before.sec;
        chip.tod_min = c.before.min;
        chip.tod_hr = c.before.hr;
        for (int f = 0; f < 4; ++f) cia_tod_tick(chip);
        EXPECT_EQ(tod_of(chip), c.before);
        cia_tod_tick(chip);
        EXPECT_EQ(tod_of(chip), c.after) << std::hex << int(c.before.hr);
        EXPECT_EQ(chip.tod_divider, 0);
    }
}

TEST_F(Cia, TimeOfDayWriteRestartsTheFiveFrameCount) {
    for (int f = 0; f < 3; ++f) cia_tod_tick(chip);
    cia_write(chip, 9, 0x30);
    for (int f = 0; f < 4; ++f) cia_tod_tick(chip);
    EXPECT_EQ(chip.tod_tenths, 0);
    cia_tod_tick(chip);
    EXPECT_EQ(chip.tod_tenths, 1);
    EXPECT_EQ(chip.tod_sec, 0x30);
}

TEST_F(Cia, AlarmBitBlocksTimeOfDayWrites) {
    cia_write(chip, 15, 0x80);
    for (int f = 0; f < 3; ++f) cia_tod_tick(chip);
    for (uint8_t reg = 8; reg <= 11; ++reg) cia_write(chip, reg, 0x05);
    EXPECT_EQ(tod_of(chip), (tod_time{0, 0, 0, 0}));
    EXPECT_EQ(chip.tod_divider, 3);
}

}  // namespace
