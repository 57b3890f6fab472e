// The datasette: pulse ends as read-line edges on motor-on ticks, the motor
// line and the sense line.
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"

namespace {

constexpr uint8_t motor_on_port = 0x07;   // DDR $2F: bit 5 an output, driven low
constexpr uint8_t motor_off_port = 0x27;  // the same line driven high

class Datasette : public ::testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        mem_write(0x0001, motor_on_port);
    }
    void TearDown() override { tape_attach(nullptr, 0, 0); }

    int ticks_done = 0;

    // Runs the datasette step and returns the tick numbers (counted from 1
    // since the fixture began) at which a pulse ended.
    std::vector<int> flag_ticks(int ticks) {
        std::vector<int> seen;
        for (int i = 0; i < ticks; ++i) {
            const bool edge = datasette_step();
            ++ticks_done;
            if (edge) seen.push_back(ticks_done);
        }
        return seen;
    }
};

TEST_F(Datasette, PulseEndsFallWhereTheRunningSumsPutThem) {
    struct {
        const char* name;
        std::vector<uint32_t> pulses;
        std::vector<int> ends;
    } cases[] = {
        {"two pulses", {100, 200}, {100, 300}},
        {"a pulse of 0 in the middle", {10, 0, 5}, {10, 11, 15}},
        {"a leading 0", {0, 100, 50}, {1, 100, 150}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ticks_done = 0;
        tape_attach(c.pulses.data(), static_cast<int32_t>(c.pulses.size()), 0);
        EXPECT_EQ(flag_ticks(1000), c.ends);
        EXPECT_EQ(tape_position(), static_cast<int32_t>(c.pulses.size()));
    }
}

TEST_F(Datasette, AttachingMidwayStartsWithThePulseAtThatPosition) {
    static const uint32_t pulses[] = {1000, 30, 40};
    tape_attach(pulses, 3, 1);
    EXPECT_EQ(flag_ticks(100), (std::vector<int>{30, 70}));
    EXPECT_EQ(tape_position(), 3);
}

TEST_F(Datasette, MotorOffRestsTheCountdown) {
    struct {
        const char* name;
        uint8_t ddr, port;
    } motor_off[] = {
        {"motor line driven high", 0x2F, motor_off_port},
        {"motor line an input", 0x0F, motor_on_port},
    };
    static const uint32_t pulses[] = {100, 50};
    for (const auto& off : motor_off) {
        SCOPED_TRACE(off.name);
        ticks_done = 0;
        tape_attach(pulses, 2, 0);
        EXPECT_TRUE(flag_ticks(40).empty());
        mem_write(0x0000, off.ddr);
        mem_write(0x0001, off.port);
        EXPECT_TRUE(flag_ticks(5000).empty());
        EXPECT_EQ(tape.countdown, 60);
        mem_write(0x0000, 0x2F);
        mem_write(0x0001, motor_on_port);
        ticks_done = 0;
        EXPECT_EQ(flag_ticks(200), (std::vector<int>{60, 110}));
    }
}

TEST_F(Datasette, PlayKeyUpRestsTheTapeAndReleasesTheSenseLine) {
    static const uint32_t pulses[] = {10, 10};
    tape_attach(pulses, 2, 0);
    tape_play(0);
    EXPECT_TRUE(flag_ticks(100).empty());
    EXPECT_EQ(port_read() & 0x10, 0x10);
    tape_play(1);
    EXPECT_EQ(port_read() & 0x10, 0);
    EXPECT_EQ(flag_ticks(10), (std::vector<int>{110}));
}

TEST_F(Datasette, ATapeThatHasRunOutRaisesNothingButStillSensesPlay) {
    static const uint32_t pulses[] = {10, 20, 30};
    tape_attach(pulses, 3, 3);
    EXPECT_TRUE(flag_ticks(1000).empty());
    EXPECT_EQ(tape_position(), 3);
    EXPECT_EQ(port_read() & 0x10, 0);
}

TEST_F(Datasette, RunningOutFreezesTheCountdown) {
    static const uint32_t pulses[] = {10};
    tape_attach(pulses, 1, 0);
    EXPECT_EQ(flag_ticks(1000), (std::vector<int>{10}));
    EXPECT_EQ(tape_position(), 1);
    EXPECT_EQ(tape.countdown, 0);
}

TEST_F(Datasette, DetachedTapeRaisesNothingAndReleasesTheSenseLine) {
    tape_attach(nullptr, 0, 0);
    EXPECT_TRUE(flag_ticks(1000).empty());
    EXPECT_EQ(port_read() & 0x10, 0x10);
}

TEST_F(Datasette, SenseLineAsAnOutputReadsThePortBit) {
    static const uint32_t pulses[] = {10};
    tape_attach(pulses, 1, 0);
    mem_write(0x0000, 0x3F);  // sense line now an output
    mem_write(0x0001, 0x17);
    EXPECT_EQ(port_read() & 0x10, 0x10);
}

}  // namespace

namespace {

// The read line is wired to CIA 1's FLAG input: a pulse that ends in a tick
// sets the flag there, and CIA 2 sees nothing of it.
TEST_F(Datasette, APulseEndRaisesCia1FlagInTheSameTick) {
    static const uint32_t pulses[] = {3, 1000};
    tape_attach(pulses, 2, 0);
    for (int tick = 1; tick <= 3; ++tick) {
        EXPECT_EQ(machine.cia1.icr_data & cia_icr_flag, 0) << "before tick " << tick;
        clock_tick();
    }
    EXPECT_EQ(machine.cia1.icr_data & cia_icr_flag, cia_icr_flag);
    EXPECT_EQ(machine.cia2.icr_data & cia_icr_flag, 0);
}

}  // namespace
