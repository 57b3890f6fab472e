// cpu_step and cpu_run hand their ticks to the chips late and take quiet
// ticks in one go, and cpu_run sits out waiting loops; clock_exact_steps = 1 makes cpu_step tick every bus cycle
// at once through cpu_read/cpu_write, the literal path. Random programs that
// program both CIAs' timers and interrupts, read and acknowledge the video
// chip's raster interrupt, switch sprites and bad lines on and off, run the
// cassette motor over a tape, take IRQs and NMIs, and change I with BRK, PLP
// and RTI while an interrupt is pending, run on both paths, and
// the whole record and the tape must agree after every step (cpu_step) and
// at every return (cpu_run).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "machine/cpu_test_machine.h"

namespace {

constexpr uint16_t program_start = 0x1000;
constexpr uint16_t run_stop_pc = 0x1000;  // cpu_run stops where the program loops back

struct machine_copy {
    machine_state record;
    tape_feed feed;
};

machine_copy save() { return {machine, tape}; }

void load(const machine_copy& copy) {
    machine = copy.record;
    tape = copy.feed;
}

// The first differing field, for the failure message.
std::string first_difference(const machine_copy& a, const machine_copy& b) {
    const auto* pa = reinterpret_cast<const uint8_t*>(&a.record);
    const auto* pb = reinterpret_cast<const uint8_t*>(&b.record);
    const bool same_record = std::memcmp(pa, pb, sizeof(machine_state)) == 0;
    for (size_t i = 0; !same_record && i < sizeof(machine_state); ++i) {
        if (pa[i] != pb[i]) {
            return "record byte " + std::to_string(i) + ": " + std::to_string(pa[i]) +
                   " vs " + std::to_string(pb[i]);
        }
    }
    if (a.feed.pulse_index != b.feed.pulse_index || a.feed.countdown != b.feed.countdown) {
        return "tape at pulse " + std::to_string(a.feed.pulse_index) + "/" +
               std::to_string(a.feed.countdown) + " vs " + std::to_string(b.feed.pulse_index) +
               "/" + std::to_string(b.feed.countdown);
    }
    return "";
}

// Waiting loops on the RAM flag $F0 that the handlers count up, in the
// shapes programs use: a load or BIT and a branch, a compare, counting in a
// register or in RAM, a JMP back with the exit in the middle.
const std::vector<std::vector<uint8_t>>& ram_wait_loops() {
    static const std::vector<std::vector<uint8_t>> loops = {
        {0xA5, 0xF0, 0xF0, 0xFC},                          // LDA $F0 / BEQ
        {0xAD, 0xF0, 0x00, 0xF0, 0xFB},                    // LDA $00F0 / BEQ
        {0xA5, 0xF0, 0xC9, 0x01, 0x90, 0xFA},              // LDA / CMP #1 / BCC
        {0xA9, 0xFF, 0x24, 0xF0, 0xF0, 0xFC},              // BIT $F0 / BEQ
        {0xE8, 0xA5, 0xF0, 0xF0, 0xFB},                    // INX / LDA / BEQ
        {0xE6, 0xF1, 0xA5, 0xF0, 0xF0, 0xFA},              // INC $F1 / LDA / BEQ
        {0x88, 0xAD, 0xF0, 0x00, 0xC9, 0x00, 0xF0, 0xF8},  // DEY / LDA / CMP #0 / BEQ
        {0xA5, 0xF0, 0xD0, 0x06, 0xCE, 0xF2, 0x00, 0x4C},  // LDA / BNE out / DEC $F2 / JMP
    };
    return loops;
}

// Builds a random program of short pieces at $1000 that ends by jumping back
// to its start, and interrupt handlers that acknowledge (or, now and then,
// do not acknowledge) their sources.
class program_builder {
public:
    explicit program_builder(uint32_t seed) : rng_(seed) {}

    void build() {
        uint16_t at = program_start;
        while (at < 0x1F00) {
            const std::vector<uint8_t> piece = random_piece(at);
            for (uint8_t b : piece) machine.ram[at++] = b;
        }
        machine.ram[at++] = 0x4C;  // JMP $1000
        machine.ram[at++] = program_start & 0xFF;
        machine.ram[at++] = program_start >> 8;
        // The handlers count their entries in $F0, the flag that the waiting
        // loops on RAM wait for.
        write_handler(test_irq_handler, {0x48, 0xAD, 0x0D, 0xDC, 0xA9, 0xFF, 0x8D, 0x19, 0xD0,
                                         0xE6, 0xF0, 0x68, 0x40});
        write_handler(test_nmi_handler, {0x48, 0xAD, 0x0D, 0xDD, 0xE6, 0xF0, 0x68, 0x40});
        machine.pc = program_start;
    }

private:
    std::mt19937 rng_;

    uint8_t byte() { return static_cast<uint8_t>(rng_()); }
    uint8_t pick(std::initializer_list<uint8_t> values) {
        return values.begin()[rng_() % values.size()];
    }

    void write_handler(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) machine.ram[at++] = b;
    }

    std::vector<uint8_t> store(uint8_t value, uint16_t address) {
        return {0xA9, value, 0x8D, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
    }

    std::vector<uint8_t> random_piece(uint16_t at) {
        const uint16_t cia = (rng_() & 1) ? 0xDC00 : 0xDD00;
        switch (rng_() % 33) {
        case 0:  // a timer latch byte, small values underflow often
            return store(static_cast<uint8_t>(byte() & 0x3F), cia + 4 + (rng_() % 4));
        case 1:  // start, stop, one-shot, forced load, B counting A
            return store(pick({0x01, 0x11, 0x19, 0x09, 0x00, 0x10, 0x41, 0x51}),
                         cia + 14 + (rng_() % 2));
        case 2:  // interrupt mask
            return store(pick({0x81, 0x82, 0x83, 0x90, 0x7F, 0x01, 0x9F}), cia + 13);
        case 3: return {0xAD, 0x0D, static_cast<uint8_t>(cia >> 8)};  // LDA ICR
        case 4: return {0x2C, 0x0D, static_cast<uint8_t>(cia >> 8)};  // BIT ICR
        case 5: return {0xAD, static_cast<uint8_t>(4 + rng_() % 4), static_cast<uint8_t>(cia >> 8)};
        case 6: return store(byte(), 0xD012);                              // raster compare
        case 7: return store(pick({0x1B, 0x0B, 0x9B, 0x18, 0x1F}), 0xD011);  // DEN, scroll
        case 8: return store(pick({0x01, 0x00, 0x0F}), 0xD01A);            // raster IRQ mask
        case 9: return {0xEE, 0x19, 0xD0};                                 // INC $D019 acks
        case 10: return {0xAD, 0x12, 0xD0};                                // LDA $D012
        case 11: return store(pick({0x00, 0x87, 0xFF, 0x01}), 0xD015);     // sprites
        case 12: return store(byte(), static_cast<uint16_t>(0xD001 + 2 * (rng_() % 8)));
        case 13: return store(pick({0x15, 0x35, 0x05}), 0x0001);           // motor on/off
        case 14: return {pick({0x78, 0x58, 0x58})};                        // SEI / CLI
        case 15: return {0x08, 0x28};                                      // PHP PLP
        case 16: return {0xA2, static_cast<uint8_t>(1 + rng_() % 40), 0xCA, 0xD0, 0xFD};
        case 17:  // poll the tape FLAG with a bound
            return {0xA2, static_cast<uint8_t>(1 + rng_() % 60), 0xA9, 0x10, 0x2C, 0x0D, 0xDC,
                    0xD0, 0x03, 0xCA, 0xD0, 0xF8};
        case 18: return {0xEA, 0xE8, 0x88, 0xC8};
        case 21:  // wait for any CIA flag: a loop cpu_run may sit out
            return {0xA9, 0xFF, 0x2C, 0x0D, static_cast<uint8_t>(cia >> 8), 0xF0, 0xFB};
        case 22:  // wait for a raster line
            return {0xAD, 0x12, 0xD0, 0xC9, static_cast<uint8_t>(byte() | 1), pick({0x90, 0xB0}), 0xF9};
        case 23:  // wait for the raster register to change
            return {0xAD, 0x12, 0xD0, 0xCD, 0x12, 0xD0, 0xF0, 0xFB};
        case 24:
        case 25: {  // wait on RAM for an interrupt handler, with CIA 1 timer A set to interrupt
            std::vector<uint8_t> piece = {0xA9, 0x81, 0x8D, 0x0D, 0xDC,  // enable timer A
                                          0xA9, 0x11, 0x8D, 0x0E, 0xDC,  // start it, loaded
                                          0xA9, 0x00, 0x85, 0xF0, 0x58};  // flag 0, CLI
            const std::vector<uint8_t> loop = ram_wait_loops()[rng_() % ram_wait_loops().size()];
            const uint16_t head = static_cast<uint16_t>(at + piece.size());
            piece.insert(piece.end(), loop.begin(), loop.end());
            if (loop.back() == 0x4C) {  // JMP back to the head
                piece.push_back(static_cast<uint8_t>(head));
                piece.push_back(static_cast<uint8_t>(head >> 8));
            }
            return piece;
        }
        case 27:  // CIA 1 timer A asserting IRQ soon, with I set: pending for what follows
            return {0x78, 0xA9, 0x81, 0x8D, 0x0D, 0xDC, 0xA9, static_cast<uint8_t>(byte() & 0x1F),
                    0x8D, 0x04, 0xDC, 0xA9, 0x00, 0x8D, 0x05, 0xDC, 0xA9, 0x19, 0x8D, 0x0E, 0xDC};
        case 28: return {pick({0xEA, 0x58}), 0x00, 0xEA};  // NOP or CLI, BRK and the byte it skips
        case 29: return {0xA9, pick({0x00, 0x04, 0x20, 0x24}), 0x48, 0x28};  // PLP, I clear or set
        case 30: {  // RTI to the next piece, with I clear or set
            const uint16_t next = static_cast<uint16_t>(at + 10);
            return {0xA9, static_cast<uint8_t>(next >> 8), 0x48, 0xA9, static_cast<uint8_t>(next), 0x48,
                    0xA9, pick({0x00, 0x04, 0x20, 0x24}), 0x48, 0x40};
        }
        case 19: return store(byte(), 0xD800);                             // colour RAM
        case 31: return store(byte(), static_cast<uint16_t>(0xD400 + rng_() % 0x19));  // sound chip
        case 32: {  // the RAM beneath the I/O area, banked in for a moment
            std::vector<uint8_t> piece = store(0x34, 0x0001);
            const uint16_t addresses[] = {0xD011, 0xD019, 0xDC0D, 0xDD0E, 0xD800, 0xDE00};
            const std::vector<uint8_t> beneath = store(byte(), addresses[rng_() % 6]);
            piece.insert(piece.end(), beneath.begin(), beneath.end());
            const std::vector<uint8_t> back = store(0x35, 0x0001);
            piece.insert(piece.end(), back.begin(), back.end());
            return piece;
        }
        case 20: return store(pick({0x00, 0x01, 0xFF}), 0xD017);           // sprite height
        default: {  // zero page above the processor port
            const auto zp = [this] { return static_cast<uint8_t>(2 + rng_() % 250); };
            return {0xA5, zp(), 0x85, zp(), 0xE6, zp()};
        }
        }
    }
};

uint32_t pick_pulse(std::mt19937& rng) {
    switch (rng() % 8) {
    case 0: return 0;       // an empty pulse ends in the next tick
    case 1: return 1 + rng() % 4;
    default: return 150 + rng() % 400;
    }
}

void prepare(uint32_t seed, std::vector<uint32_t>& pulses) {
    reset_cpu_test_machine();
    machine.vic_dma_enabled = 1;
    std::mt19937 rng(seed * 7919u + 1);
    pulses.resize(4000);
    for (uint32_t& p : pulses) p = pick_pulse(rng);
    tape_attach(pulses.data(), static_cast<int32_t>(pulses.size()), 0);
    program_builder(seed).build();
}

// One cpu_run from fast, and the same stretch tick by tick from exact: until
// the step that leaves pc at stop_pc, completes a frame or moves the tape on
// to stop_pulse (by one pulse, by default).
void run_both_ways(machine_copy& exact, machine_copy& fast, uint16_t stop_pc,
                   int32_t stop_pulse = cpu_run_next_pulse) {
    load(fast);
    clock_exact_steps = 0;
    ASSERT_EQ(cpu_run(stop_pc, stop_pulse), 0);
    fast = save();

    load(exact);
    clock_exact_steps = 1;
    const uint64_t frame = machine.frame;
    const int32_t stop_at = stop_pulse == cpu_run_next_pulse ? tape.pulse_index + 1 : stop_pulse;
    do {
        ASSERT_GE(cpu_step(), 0);
    } while (machine.pc != stop_pc && machine.frame == frame && tape.pulse_index < stop_at);
    exact = save();
    clock_exact_steps = 0;
}

// One cpu_step each way: the tick counts and the whole record agree.
void step_both_ways(machine_copy& exact, machine_copy& fast) {
    load(exact);
    clock_exact_steps = 1;
    const int32_t exact_ticks = cpu_step();
    exact = save();

    load(fast);
    clock_exact_steps = 0;
    const int32_t fast_ticks = cpu_step();
    fast = save();

    ASSERT_EQ(fast_ticks, exact_ticks);
    ASSERT_EQ(first_difference(exact, fast), "") << "at $" << std::hex << exact.record.op_pc;
}

class DeferredClock : public testing::TestWithParam<uint32_t> {
protected:
    void TearDown() override {
        clock_exact_steps = 0;
        tape_attach(nullptr, 0, 0);
    }

    // The random program run `runs` times both ways, each run stopping on
    // the pulse that stop_pulse(run, fast) names; the whole record agrees
    // at every return.
    template <typename StopPulse>
    void expect_runs_agree(int runs, StopPulse stop_pulse) {
        std::vector<uint32_t> pulses;
        prepare(GetParam(), pulses);
        machine_copy exact = save();
        machine_copy fast = save();
        for (int run = 0; run < runs; ++run) {
            ASSERT_NO_FATAL_FAILURE(
                run_both_ways(exact, fast, run_stop_pc, stop_pulse(run, fast)));
            const std::string difference = first_difference(exact, fast);
            ASSERT_EQ(difference, "") << "run " << run << " at $" << std::hex
                                      << exact.record.op_pc;
        }
    }
};

TEST_P(DeferredClock, CpuStepMatchesTheTickByTickPathAfterEveryStep) {
    std::vector<uint32_t> pulses;
    prepare(GetParam(), pulses);
    machine_copy exact = save();
    machine_copy fast = save();
    for (int step = 0; step < 6000; ++step) {
        ASSERT_NO_FATAL_FAILURE(step_both_ways(exact, fast)) << "step " << step;
    }
}

TEST_P(DeferredClock, CpuRunMatchesTheTickByTickPathAtEveryReturn) {
    expect_runs_agree(1500, [](int, const machine_copy&) { return cpu_run_next_pulse; });
}

// The same with runs that the tape does not stop, or stops only some pulses
// on: the passes of waiting loops, the chips' events and the interrupts
// then meet pulse ends within one run.
TEST_P(DeferredClock, CpuRunMatchesTheTickByTickPathWhenPulsesDoNotStopIt) {
    expect_runs_agree(300, [](int run, const machine_copy& fast) {
        return run % 2 ? cpu_run_no_pulse : fast.feed.pulse_index + 7;
    });
}

INSTANTIATE_TEST_SUITE_P(RandomPrograms, DeferredClock, testing::Range(1u, 25u));

constexpr uint16_t wait_loop_head = 0x1000;

// A screen with bad lines and two sprites, a waiting loop at $1000 with a
// JMP * after it, and an IRQ handler that acknowledges CIA 1 and counts $F0
// up. Returns where the loop exits.
uint16_t place_wait_loop(const std::vector<uint8_t>& code) {
    const uint16_t exit_pc = static_cast<uint16_t>(wait_loop_head + code.size());
    reset_cpu_test_machine();
    machine.vic_dma_enabled = 1;
    machine.vic_regs[0x11] = 0x1B;  // display on: bad lines
    machine.vic_regs[0x15] = 0x05;  // two sprites
    machine.vic_regs[0x01] = 0x60;
    machine.vic_regs[0x05] = 0x90;
    for (size_t i = 0; i < code.size(); ++i) machine.ram[wait_loop_head + i] = code[i];
    machine.ram[exit_pc] = 0x4C;  // JMP * once out
    machine.ram[exit_pc + 1] = exit_pc & 0xFF;
    machine.ram[exit_pc + 2] = exit_pc >> 8;
    load_program(test_irq_handler, {0x48, 0xAD, 0x0D, 0xDC, 0xE6, 0xF0, 0x68, 0x40});
    machine.pc = wait_loop_head;
    return exit_pc;
}

// One of the RAM waiting loops, waiting for the handler to count $F0 up.
uint16_t place_ram_wait_loop(size_t shape) {
    std::vector<uint8_t> code = ram_wait_loops()[shape];
    if (code.back() == 0x4C) {
        code.push_back(wait_loop_head & 0xFF);
        code.push_back(wait_loop_head >> 8);
    }
    const uint16_t exit_pc = place_wait_loop(code);
    machine.ram[0xF0] = 0;
    machine.a = 0xFF;
    return exit_pc;
}

// cpu_run and the tick-by-tick path from the present machine agree at every
// return, for at most `runs` runs; with `leaves`, both have left the loop.
void expect_same_way_out(uint16_t exit_pc, int runs = 200, bool leaves = true) {
    machine_copy exact = save();
    machine_copy fast = save();
    for (int run = 0; run < runs && fast.record.pc != exit_pc; ++run) {
        ASSERT_NO_FATAL_FAILURE(run_both_ways(exact, fast, exit_pc));
        ASSERT_EQ(first_difference(exact, fast), "") << "run " << run;
    }
    if (leaves) {
        EXPECT_EQ(fast.record.pc, exit_pc);
    }
}

// Each shape of waiting loop on RAM, with CIA 1's interrupt landing on each
// tick of a stretch longer than two passes: cpu_run sits the passes out.
TEST(WaitLoopsOnRam, MatchTheTickByTickPathWhereverTheInterruptLands) {
    for (size_t shape = 0; shape < ram_wait_loops().size(); ++shape) {
        for (int delay = 300; delay < 330; ++delay) {
            SCOPED_TRACE("loop " + std::to_string(shape) + ", interrupt after " +
                         std::to_string(delay) + " ticks");
            const uint16_t exit_pc = place_ram_wait_loop(shape);
            assert_cia_interrupt_from_tick(machine.cia1, delay);
            machine.cia1.cra = 0x09;  // one shot
            expect_same_way_out(exit_pc);
        }
    }
}

// The same loops while CIA 1's timer B runs on with its interrupt left off,
// so that its underflows, which the loops cannot see, fall at every place
// of a pass; the end of a tape pulse (the FLAG interrupt) ends the wait.
// cpu_run takes the passes over those underflows whole.
TEST(WaitLoopsOnRam, MatchTheTickByTickPathThroughTimerUnderflowsTheyDoNotSee) {
    std::vector<uint32_t> pulses;
    for (size_t shape = 0; shape < ram_wait_loops().size(); ++shape) {
        for (int period = 17; period < 30; ++period) {
            SCOPED_TRACE("loop " + std::to_string(shape) + ", timer B every " +
                         std::to_string(period + 1) + " ticks");
            const uint16_t exit_pc = place_ram_wait_loop(shape);
            machine.cia1.icr_mask = cia_icr_flag;
            machine.cia1.latch_b = static_cast<uint16_t>(period);
            machine.cia1.timer_b = static_cast<uint16_t>(period);
            machine.cia1.crb = 0x01;  // continuous, counting ticks
            machine.cia1.pipe_b = cia_pipe_count0 | cia_pipe_count1;
            pulses = {static_cast<uint32_t>(900 + 7 * period), 100000};
            tape_attach(pulses.data(), static_cast<int32_t>(pulses.size()), 0);
            mem_write(0x0001, 0x15);  // motor on
            expect_same_way_out(exit_pc);
            tape_attach(nullptr, 0, 0);
        }
    }
}

// Loops that poll CIA 1's interrupt data register for the tape's FLAG while
// its timer B, one-shot with its interrupt left off, underflows at every
// place of a pass; the read that finds the timer's flag clears it. Where
// that flag leaves the pass as the others (BIT with A = $10, AND #$10),
// cpu_run sits the passes out across the underflow; where it ends the wait
// (BIT with A = $12, a load tested whole) the loop must leave there.
TEST(WaitLoopsOnTheInterruptRegister, MatchTheTickByTickPathAcrossUnseenUnderflows) {
    struct loop_case {
        std::vector<uint8_t> code;
        uint8_t a;
    };
    const std::vector<loop_case> loops = {
        {{0x2C, 0x0D, 0xDC, 0xF0, 0xFB}, 0x10},                    // BIT $DC0D / BEQ
        {{0x2C, 0x0D, 0xDC, 0xF0, 0xFB}, 0x12},                    // ... the timer's flag too
        {{0xAD, 0x0D, 0xDC, 0x29, 0x10, 0xF0, 0xF9}, 0x00},        // LDA / AND #$10 / BEQ
        {{0xAD, 0x0D, 0xDC, 0xF0, 0xFB}, 0x00},                    // LDA $DC0D / BEQ
        {{0x2C, 0x0D, 0xDC, 0xD0, 0x03, 0x4C, 0x00, 0x10}, 0x10},  // BIT / BNE out / JMP
    };
    std::vector<uint32_t> pulses;
    for (size_t shape = 0; shape < loops.size(); ++shape) {
        for (int period = 300; period < 316; ++period) {
            SCOPED_TRACE("loop " + std::to_string(shape) + ", timer B after " +
                         std::to_string(period) + " ticks");
            const uint16_t exit_pc = place_wait_loop(loops[shape].code);
            machine.a = loops[shape].a;
            machine.cia1.icr_mask = 0;
            machine.cia1.latch_b = static_cast<uint16_t>(period);
            machine.cia1.timer_b = static_cast<uint16_t>(period);
            machine.cia1.crb = 0x09;  // one shot, counting ticks
            machine.cia1.pipe_b = cia_pipe_count0 | cia_pipe_count1;
            pulses = {static_cast<uint32_t>(period + 150), 100000};
            tape_attach(pulses.data(), static_cast<int32_t>(pulses.size()), 0);
            mem_write(0x0001, 0x15);  // motor on
            expect_same_way_out(exit_pc);
            tape_attach(nullptr, 0, 0);
        }
    }
}

// A loop polling CIA 1's interrupt data register for the tape's FLAG over
// many lines of a screen with bad lines and sprites waits for one pulse;
// then a register is written that moves the bus stalls under the loop (a
// sprite turned on, moved or stretched, the vertical scroll that places the
// bad lines, the display turned off) or restarts the one-shot timer whose
// unseen underflow the loop reads across, and the same loop waits for the
// next pulse from the same place. The pass timings worked out in the first
// wait must not be used where the stalls are no longer the same.
TEST(WaitLoopsOnTheInterruptRegister, MatchTheTickByTickPathWhenTheStallsMoveBetweenWaits) {
    struct write_case {
        const char* what;
        uint16_t address;
        uint8_t value;
    };
    const std::vector<write_case> writes = {
        {"all sprites on", 0xD015, 0xFF},
        {"sprite 0 moved down", 0xD001, 0x70},
        {"sprites stretched", 0xD017, 0x05},
        {"vertical scroll moved", 0xD011, 0x1E},
        {"display off", 0xD011, 0x0B},
        {"timer B restarted", 0xDC0F, 0x19},
    };
    std::vector<uint32_t> pulses;
    for (const write_case& w : writes) {
        for (uint32_t pulse : {2900u, 4451u}) {
            SCOPED_TRACE(std::string(w.what) + ", pulses of " + std::to_string(pulse) + " ticks");
            const uint16_t exit_pc = place_wait_loop({0x2C, 0x0D, 0xDC, 0xF0, 0xFB});
            machine.a = 0x10;
            machine.cia1.icr_mask = 0;
            machine.cia1.latch_b = 1999;
            machine.cia1.timer_b = 1999;
            machine.cia1.crb = 0x09;  // one shot, counting ticks
            machine.cia1.pipe_b = cia_pipe_count0 | cia_pipe_count1;
            pulses = {pulse, pulse, 100000};
            tape_attach(pulses.data(), static_cast<int32_t>(pulses.size()), 0);
            mem_write(0x0001, 0x15);  // motor on
            ASSERT_NO_FATAL_FAILURE(expect_same_way_out(exit_pc));
            machine.pc = wait_loop_head;
            mem_write(w.address, w.value);
            expect_same_way_out(exit_pc);
            tape_attach(nullptr, 0, 0);
        }
    }
}

// Loops that wait for the beam by reading the raster registers, which
// change at every line start, on a screen with bad lines and sprites, and
// with CIA 1's interrupt landing at a few places: cpu_run follows their
// passes across line ends and frames, and agrees with the tick-by-tick path
// at every return. The last loop carries A from pass to pass, so its passes
// never repeat; it is compared over a few frames without leaving.
TEST(WaitLoopsOnTheRaster, MatchTheTickByTickPathAcrossLines) {
    const std::vector<std::vector<uint8_t>> loops = {
        {0xAD, 0x12, 0xD0, 0xC9, 0xF8, 0x90, 0xF9},        // LDA $D012 / CMP #$F8 / BCC
        {0xAD, 0x12, 0xD0, 0xC9, 0x30, 0xB0, 0xF9},        // LDA $D012 / CMP #$30 / BCS
        {0xAD, 0x12, 0xD0, 0xC9, 0x83, 0xD0, 0xF9},        // LDA $D012 / CMP #$83 / BNE
        {0xAD, 0x11, 0xD0, 0x10, 0xFB},                    // LDA $D011 / BPL
        {0x2C, 0x11, 0xD0, 0x30, 0xFB},                    // BIT $D011 / BMI
        {0xAD, 0x12, 0xD0, 0xCD, 0x12, 0xD0, 0xF0, 0xF8},  // until $D012 changes within a pass
        {0xA2, 0x07, 0xAD, 0x12, 0xD0, 0x29, 0x07, 0xD0, 0xF7},  // LDX #7 / LDA / AND #7 / BNE
        {0x4D, 0x12, 0xD0, 0xD0, 0xFB},                    // EOR $D012 / BNE
    };
    for (size_t shape = 0; shape < loops.size(); ++shape) {
        for (int delay : {5, 1000, 1001, 1002, 1003, 20000}) {
            SCOPED_TRACE("loop " + std::to_string(shape) + ", interrupt after " +
                         std::to_string(delay) + " ticks");
            const uint16_t exit_pc = place_wait_loop(loops[shape]);
            machine.a = 0x5A;
            assert_cia_interrupt_from_tick(machine.cia1, delay);
            machine.cia1.cra = 0x09;  // one shot
            expect_same_way_out(exit_pc, 6, shape + 1 < loops.size());
        }
    }
}

// Instructions that change an input of the interrupt samples themselves (I,
// the NMI edge) while an interrupt is pending or arriving: BRK, which sets I
// and, when an NMI takes over its vector fetch, clears the edge; CLI, SEI,
// PLP and RTI. Each runs at every cycle of a bad line with sprites, so its
// reads are stretched at every place, with the interrupt asserted from each
// of its ticks; both paths agree after every step and at every return.
struct interrupt_input_case {
    const char* what;
    std::vector<uint8_t> code;  // at $1000; cpu_run stops at its end
    uint8_t flag_i;             // I as the code starts
    bool nmi;                   // CIA 2's NMI, else CIA 1's IRQ
};

const std::vector<interrupt_input_case>& interrupt_input_cases() {
    static const std::vector<interrupt_input_case> cases = {
        {"CLI then BRK", {0x58, 0x00, 0xEA}, 1, false},
        {"BRK", {0x00, 0xEA}, 0, false},
        {"BRK with I set", {0x00, 0xEA}, 1, false},
        {"BRK as an NMI arrives", {0x00, 0xEA}, 1, true},
        {"SEI", {0x78, 0xEA}, 0, false},
        {"CLI", {0x58, 0xEA}, 1, false},
        {"PLP clearing I", {0xA9, 0x00, 0x48, 0x28}, 1, false},
        {"PLP setting I", {0xA9, 0x04, 0x48, 0x28}, 0, false},
        // RTI to $100A, the byte after it
        {"RTI clearing I", {0xA9, 0x10, 0x48, 0xA9, 0x0A, 0x48, 0xA9, 0x00, 0x48, 0x40}, 1, false},
        {"RTI setting I", {0xA9, 0x10, 0x48, 0xA9, 0x0A, 0x48, 0xA9, 0x04, 0x48, 0x40}, 0, false},
    };
    return cases;
}

// The case's code at $1000 with the beam at `cycle` of bad line $33, two
// sprites fetched around it, and the interrupt source asserting from tick
// `delay` of the first step. The handlers acknowledge their CIA.
uint16_t place_interrupt_input_case(const interrupt_input_case& c, int cycle, int delay) {
    reset_cpu_test_machine();
    machine.vic_dma_enabled = 1;
    machine.vic_regs[0x11] = 0x1B;
    machine.vic_regs[0x15] = 0x05;
    machine.vic_regs[0x01] = 0x30;
    machine.vic_regs[0x05] = 0x31;
    machine.raster_line = 0x33;
    machine.line_cycle = cycle;
    machine.den_latched = 1;
    machine.bad_line = 1;
    machine.flag_i = c.flag_i;
    load_program(test_irq_handler, {0x48, 0xAD, 0x0D, 0xDC, 0x68, 0x40});
    load_program(test_nmi_handler, {0x48, 0xAD, 0x0D, 0xDD, 0x68, 0x40});
    uint16_t at = 0x1000;
    for (uint8_t b : c.code) machine.ram[at++] = b;
    const uint16_t end = at;
    machine.ram[at++] = 0x4C;  // JMP *
    machine.ram[at++] = end & 0xFF;
    machine.ram[at++] = end >> 8;
    machine.pc = 0x1000;
    assert_cia_interrupt_from_tick(c.nmi ? machine.cia2 : machine.cia1, delay);
    machine.cia1.cra = machine.cia2.cra = 0x09;  // one shot
    return end;
}

// Calls check(end) for every case, beam cycle and interrupt tick, with the
// machine placed.
template <typename Check>
void for_each_interrupt_input_case(Check check) {
    for (const interrupt_input_case& c : interrupt_input_cases()) {
        for (int cycle = 0; cycle < vic_cycles_per_line; ++cycle) {
            for (int delay = 1; delay <= 16; ++delay) {
                SCOPED_TRACE(std::string(c.what) + " from cycle " + std::to_string(cycle) +
                             ", interrupt from tick " + std::to_string(delay));
                check(place_interrupt_input_case(c, cycle, delay));
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(InterruptInputChanges, CpuStepMatchesTheTickByTickPath) {
    for_each_interrupt_input_case([](uint16_t end) {
        machine_copy exact = save();
        machine_copy fast = save();
        for (int step = 0; step < 12 && exact.record.pc != end; ++step) {
            ASSERT_NO_FATAL_FAILURE(step_both_ways(exact, fast)) << "step " << step;
        }
    });
}

TEST(InterruptInputChanges, CpuRunMatchesTheTickByTickPath) {
    for_each_interrupt_input_case([](uint16_t end) {
        machine_copy exact = save();
        machine_copy fast = save();
        for (int run = 0; run < 3; ++run) {
            ASSERT_NO_FATAL_FAILURE(run_both_ways(exact, fast, end));
            ASSERT_EQ(first_difference(exact, fast), "") << "run " << run;
        }
    });
}

}  // namespace

namespace {

// Long straight runs of plain instructions between writes to the border
// colour, each of which brings the chips up to date: a frame or a pulse that
// ends within such a write must stop cpu_run right after that step, as the
// tick-by-tick path stops, however far the plain steps after it could go on
// without passing back through the run's loop. A run whose stop pulse was
// reached before it began stops after its first step.
TEST(StraightRuns, CpuRunStopsAfterTheStepInWhichTheChipsMoved) {
    std::vector<uint32_t> pulses(64, 700);
    for (const int32_t stop_pulse : {cpu_run_no_pulse, cpu_run_next_pulse, 0}) {
        for (int start_line = 300; start_line < 312; start_line += 3) {
            reset_cpu_test_machine();
            tape_attach(pulses.data(), static_cast<int32_t>(pulses.size()), 0);
            tape_play(1);
            mem_write(0x0001, 0x15);  // motor on
            std::vector<uint8_t> code;
            for (int i = 0; i < 40; ++i) {
                code.insert(code.end(), {0x8D, 0x20, 0xD0});  // STA $D020
                code.insert(code.end(), {0xEA, 0xE8, 0xC8, 0xEA, 0xE8});  // NOP INX INY NOP INX
            }
            code.insert(code.end(), {0x4C, 0x00, 0x10});  // JMP $1000
            for (size_t i = 0; i < code.size(); ++i) machine.ram[0x1000 + i] = code[i];
            machine.pc = 0x1000;
            machine.raster_line = start_line;
            machine_copy exact = save();
            machine_copy fast = save();
            for (int run = 0; run < 12; ++run) {
                ASSERT_NO_FATAL_FAILURE(run_both_ways(exact, fast, 0xFFF0, stop_pulse));
                ASSERT_EQ(first_difference(exact, fast), "")
                    << "stop pulse " << stop_pulse << ", line " << start_line << ", run " << run;
            }
        }
    }
    tape_attach(nullptr, 0, 0);
}

}  // namespace
