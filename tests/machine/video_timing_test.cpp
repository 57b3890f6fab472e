// The clock tick: raster timing, the raster interrupt, bad lines, sprite
// fetch stalls, the interrupt lines and the per-tick interrupt samples.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "machine/machine.h"

namespace {

// Drives the machine tick by tick, or puts the beam at a chosen spot, and checks what video,
// interrupts and CPU reads see there. Each test starts from a reset of the one global machine.
// Tests of frames, raster flags and bad lines count ticks, as those states change when the beam
// reaches a line or cycle; the stall scans only move the beam and ask bus_stalled(). Interrupt
// lines are mostly set by hand and read back from the samples a tick records.
constexpr int ticks_per_frame = 312 * 63;

class VideoTiming : public ::testing::Test {
protected:
    void SetUp() override { reset_machine(); }

    // Sets the counters without ticking, so nothing a tick does on the way happens, such as
    // setting bad_line or raising the raster flag. A test that needs such state sets it itself.
    void place_beam(int32_t line, int32_t cycle) {
        machine.raster_line = line;
        machine.line_cycle = cycle;
    }

    // Lines and cycles at which bus_stalled() is true, over a whole frame.
    void scan_stalls(std::set<int>& lines, std::set<int>& cycles) {
        // The two sets are filled independently: they tell which lines and which cycles stall at
        // all, not which cycle stalls on which line.
        for (int32_t line = 0; line < 312; ++line) {
            for (int32_t cycle = 0; cycle < 63; ++cycle) {
                place_beam(line, cycle);
                if (bus_stalled()) {
                    lines.insert(line);
                    cycles.insert(cycle);
                }
            }
        }
    }
};

std::set<int> range(int first, int last) {
    std::set<int> s;
    for (int i = first; i <= last; ++i) s.insert(i);
    return s;
}

std::set<int> join(std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

TEST_F(VideoTiming, AFrameIs19656Ticks) {
    // Stopping after 19655 ticks catches the beam on the last cycle of the last line, so the next
    // tick must wrap cycle and line and count the frame.
    for (int i = 0; i < ticks_per_frame - 1; ++i) clock_tick();
    EXPECT_EQ(machine.frame, 0u);
    EXPECT_EQ(machine.raster_line, 311);
    EXPECT_EQ(machine.line_cycle, 62);
    clock_tick();
    EXPECT_EQ(machine.frame, 1u);
    EXPECT_EQ(machine.raster_line, 0);
    EXPECT_EQ(machine.line_cycle, 0);
    EXPECT_EQ(machine.cycles, uint64_t{ticks_per_frame});
}

TEST_F(VideoTiming, TimeOfDayClocksAdvanceOnceEveryFiveFrames) {
    for (int i = 0; i < 5 * ticks_per_frame - 1; ++i) clock_tick();
    EXPECT_EQ(machine.cia1.tod_tenths, 0);
    clock_tick();
    EXPECT_EQ(machine.cia1.tod_tenths, 1);
    EXPECT_EQ(machine.cia2.tod_tenths, 1);
}

TEST_F(VideoTiming, RasterFlagIsRaisedOnceAtTheCompareCycle) {
    struct {
        uint8_t d011, d012;
        int32_t line, cycle;  // where the flag is raised; line -1: never
    } cases[] = {
        {0x1B, 0, 0, 2},       // line 0 compares one cycle later
        {0x1B, 100, 100, 1},
        {0x9B, 0x20, 288, 1},  // bit 8 from $D011 bit 7
        {0x9B, 0x38, -1, 0},   // 312 is never reached
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        reset_machine();
        vic_write(0x11, c.d011);
        vic_write(0x12, c.d012);
        int32_t line = -1, cycle = 0;
        // Stops at the first raised flag, or after one frame, when line is still -1 as the last
        // case expects. For $9B and $20 the compare line is 256 + 32 = 288; for $9B and $38 it is
        // 256 + 56 = 312, one past the last line.
        for (int i = 0; i < ticks_per_frame && line < 0; ++i) {
            clock_tick();
            if (machine.vic_irq_flags & 1) {
                line = machine.raster_line;
                cycle = machine.line_cycle;
            }
        }
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(cycle, c.cycle);
    }
}

TEST_F(VideoTiming, CompareWrittenLateInTheLineWaitsForTheNextFrame) {
    place_beam(100, 10);
    vic_write(0x12, 100);
    for (int i = 0; i < ticks_per_frame - 100 * 63 - 10; ++i) clock_tick();
    EXPECT_EQ(machine.vic_irq_flags, 0);
}

TEST_F(VideoTiming, InterruptRegisterReads) {
    // Bits 4 to 6 read as ones, which gives $70 with nothing pending. Bit 7 joins when a pending
    // flag is also enabled through $1A, so $71 becomes $F1.
    EXPECT_EQ(vic_read(0x19), 0x70);
    machine.vic_irq_flags = 1;
    EXPECT_EQ(vic_read(0x19), 0x71);
    vic_write(0x1A, 0x01);
    EXPECT_EQ(vic_read(0x19), 0xF1);
    EXPECT_TRUE(irq_line_asserted());
    vic_write(0x19, 0x00);
    EXPECT_EQ(machine.vic_irq_flags, 1) << "writing 0 acknowledges nothing";
    vic_write(0x19, 0x01);
    EXPECT_EQ(machine.vic_irq_flags, 0);
    EXPECT_FALSE(irq_line_asserted());
}

TEST_F(VideoTiming, RegisterReads) {
    vic_write(0x11, 0x1B);
    place_beam(300, 5);
    EXPECT_EQ(vic_read(0x11), 0x9B);
    EXPECT_EQ(vic_read(0x12), 300 - 256);
    place_beam(40, 5);
    EXPECT_EQ(vic_read(0x11), 0x1B);
    EXPECT_EQ(vic_read(0x12), 40);

    vic_write(0x1E, 0x42);
    EXPECT_EQ(vic_read(0x1E), 0x42);
    EXPECT_EQ(vic_read(0x1E), 0x00) << "collision registers clear when read";
    vic_write(0x30, 0x12);
    EXPECT_EQ(vic_read(0x30), 0xFF);
    EXPECT_EQ(machine.vic_regs[0x30], 0x12);
    vic_write(0x20, 0x0E);
    EXPECT_EQ(vic_read(0x20), 0x0E);
}

TEST_F(VideoTiming, BadLinesFollowDenAtLine48AndTheVerticalScroll) {
    struct {
        const char* name;
        int32_t den_write_line;  // line at which $D011 = $1B is written
        uint8_t scroll;
        size_t expected;
    } cases[] = {
        {"DEN before line 48", 10, 3, 25},
        {"DEN set during line 48", 48, 3, 0},
        {"scroll 0 includes line 48", 10, 0, 25},
        {"scroll 7", 10, 7, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_machine();
        std::vector<int32_t> bad;
        for (int i = 0; i < ticks_per_frame; ++i) {
            if (machine.raster_line == c.den_write_line && machine.line_cycle == 5) {
                vic_write(0x11, static_cast<uint8_t>(0x18 | c.scroll));
            }
            clock_tick();
            // Looking only at cycle 0 counts each line once. With scroll 3 the hits run 51, 59 and
            // so on up to 51 + 8 * 24 = 243.
            if (machine.line_cycle == 0 && machine.bad_line) bad.push_back(machine.raster_line);
        }
        ASSERT_EQ(bad.size(), c.expected);
        for (size_t k = 0; k < bad.size(); ++k) {
            EXPECT_EQ(bad[k], 48 + static_cast<int32_t>(c.scroll) + 8 * static_cast<int32_t>(k));
        }
    }
}

TEST_F(VideoTiming, DenSetLateGivesBadLinesFromTheNextFrame) {
    for (int i = 0; i < 50 * 63; ++i) clock_tick();
    vic_write(0x11, 0x1B);
    for (int i = 0; i < ticks_per_frame; ++i) clock_tick();  // into frame 1
    ASSERT_EQ(machine.raster_line, 50);
    EXPECT_EQ(machine.bad_line, 0);
    for (int i = 0; i < 63; ++i) clock_tick();
    EXPECT_EQ(machine.raster_line, 51);
    EXPECT_EQ(machine.bad_line, 1);
}

TEST_F(VideoTiming, ReadOnABadLineWaitsUntilCycle54) {
    struct {
        int32_t attempted_at;
        uint64_t ticks;
    } cases[] = {
        {10, 1},
        {11, 44},
        {53, 2},
        {54, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempted_at);
        reset_machine();
        vic_write(0x11, 0x1B);
        machine.den_latched = 1;
        machine.bad_line = 1;
        place_beam(51, c.attempted_at);
        // The read ticks through the stall and then once for itself: from cycle 11 it waits 43
        // ticks up to cycle 54 and takes one more, 44 in all. Cycle 10 lies before the stall and
        // costs one tick.
        cpu_read(0x0400);
        EXPECT_EQ(machine.cycles, c.ticks);
        EXPECT_EQ(machine.line_cycle, c.attempted_at + static_cast<int32_t>(c.ticks));
    }
}

TEST_F(VideoTiming, NoStallWithVideoDmaDisabled) {
    machine.vic_dma_enabled = 0;
    machine.bad_line = 1;
    vic_write(0x15, 0xFF);
    std::set<int> lines, cycles;
    scan_stalls(lines, cycles);
    EXPECT_TRUE(lines.empty());
}

TEST_F(VideoTiming, SpriteFetchWindows) {
    // A sprite stalls on 21 lines, or 42 when expanded, for five cycles. The window starts at
    // cycle 54 for sprite 0 and two cycles later for each further sprite, wrapping at 63: sprite 5
    // gives 54 + 10 = 64, thus cycle 1.
    struct {
        const char* name;
        int sprite;
        uint8_t y;
        bool expanded;
        std::set<int> lines, cycles;
    } cases[] = {
        // Sprites 0-2 compare the next line, so Y = 50 repeats from line 306.
        {"sprite 0", 0, 50, false, join(range(50, 70), range(306, 311)), range(54, 58)},
        {"sprite 0 expanded", 0, 50, true, join(range(50, 91), range(306, 311)),
         range(54, 58)},
        {"sprite 0 on the last line", 0, 40, false, join(range(40, 60), range(296, 311)),
         range(54, 58)},
        {"sprite 3 across the line end", 3, 100, false, range(101, 121),
         {0, 1, 60, 61, 62}},
        {"sprite 5 repeats 256 lines down", 5, 20, false,
         join(range(21, 41), range(277, 297)), range(1, 5)},
        {"sprite 7 expanded", 7, 200, true, range(201, 242), range(5, 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_machine();
        // Every other sprite sits where it would stall too, but is disabled.
        for (int i = 0; i < 8; ++i) vic_write(static_cast<uint8_t>(1 + 2 * i), c.y);
        vic_write(0x15, static_cast<uint8_t>(1u << c.sprite));
        vic_write(0x17, c.expanded ? 0xFF : 0x00);
        std::set<int> lines, cycles;
        scan_stalls(lines, cycles);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(cycles, c.cycles);
    }
}

TEST_F(VideoTiming, DisabledSpritesNeverStall) {
    for (int i = 0; i < 8; ++i) vic_write(static_cast<uint8_t>(1 + 2 * i), static_cast<uint8_t>(30 * i));
    vic_write(0x17, 0xFF);
    std::set<int> lines, cycles;
    scan_stalls(lines, cycles);
    EXPECT_TRUE(lines.empty());
}

TEST_F(VideoTiming, NmiIsRaisedOnTheRisingEdgeOnly) {
    machine.cia2.irq_line = 1;
    clock_tick();
    EXPECT_EQ(machine.nmi_edge, 1);
    // A sample holds 2 for the NMI, fed by CIA 2; an IRQ shows as 1 in the tests below.
    EXPECT_EQ(machine.irq_history[0], 2);
    machine.nmi_edge = 0;  // serviced by the CPU
    clock_tick();
    EXPECT_EQ(machine.nmi_edge, 0) << "a level that stays high is no new edge";
    machine.cia2.irq_line = 0;
    clock_tick();
    machine.cia2.irq_line = 1;
    clock_tick();
    EXPECT_EQ(machine.nmi_edge, 1);
}

TEST_F(VideoTiming, NmiEdgeStaysUntilServicedAfterTheLineDrops) {
    machine.cia2.irq_line = 1;
    clock_tick();
    machine.cia2.irq_line = 0;
    clock_tick();
    EXPECT_EQ(machine.nmi_edge, 1);
}

TEST_F(VideoTiming, IrqSampleHonoursTheInterruptDisableFlag) {
    vic_write(0x1A, 0x01);
    machine.vic_irq_flags = 1;
    machine.flag_i = 1;
    // The IRQ line is active for both ticks and only flag_i differs, so each tick must test the
    // flag as it stands then. A masked tick still takes an entry, holding 0.
    clock_tick();
    machine.flag_i = 0;
    clock_tick();
    EXPECT_EQ(machine.irq_history[0], 0);
    EXPECT_EQ(machine.irq_history[1], 1);
}

TEST_F(VideoTiming, CiaOneOutputDrivesTheIrqSample) {
    machine.flag_i = 0;
    machine.cia1.irq_line = 1;
    clock_tick();
    EXPECT_EQ(machine.irq_history[0], 1);
}

TEST_F(VideoTiming, HistoryKeepsCountingPastSixteenSamples) {
    machine.flag_i = 0;
    machine.cia1.irq_line = 1;
    // Twenty ticks go past the sixteen entries checked below while the length keeps counting. Each
    // sample is 1, so the check holds whether later samples overwrite entries or are dropped.
    for (int i = 0; i < 20; ++i) clock_tick();
    EXPECT_EQ(machine.history_len, 20);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(machine.irq_history[i], 1);
    EXPECT_EQ(machine.take_irq, 0);
}

}  // namespace
