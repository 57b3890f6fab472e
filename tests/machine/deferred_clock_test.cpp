// cpu_step and cpu_run hand their ticks to the chips late and take quiet
// ticks in one go, and cpu_run sits out waiting loops; clock_exact_steps = 1 makes cpu_step tick every bus cycle
// at once through cpu_read/cpu_write, the literal path. Random programs that
// program both CIAs' timers and interrupts, read and acknowledge the video
// chip's raster interrupt, switch sprites and bad lines on and off, run the
// cassette motor over a tape and take IRQs and NMIs run on both paths, and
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
    for (size_t i = 0; i < sizeof(machine_state); ++i) {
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

// Builds a random program of short pieces at $1000 that ends by jumping back
// to its start, and interrupt handlers that acknowledge (or, now and then,
// do not acknowledge) their sources.
class program_builder {
public:
    explicit program_builder(uint32_t seed) : rng_(seed) {}

    void build() {
        uint16_t at = program_start;
        while (at < 0x1F00) {
            const std::vector<uint8_t> piece = random_piece();
            for (uint8_t b : piece) machine.ram[at++] = b;
        }
        machine.ram[at++] = 0x4C;  // JMP $1000
        machine.ram[at++] = program_start & 0xFF;
        machine.ram[at++] = program_start >> 8;
        write_handler(test_irq_handler, {0x48, 0xAD, 0x0D, 0xDC, 0xA9, 0xFF, 0x8D, 0x19, 0xD0,
                                         0x68, 0x40});
        write_handler(test_nmi_handler, {0x48, 0xAD, 0x0D, 0xDD, 0x68, 0x40});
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

    std::vector<uint8_t> random_piece() {
        const uint16_t cia = (rng_() & 1) ? 0xDC00 : 0xDD00;
        switch (rng_() % 25) {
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
        case 19: return store(byte(), 0xD800);                             // colour RAM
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

class DeferredClock : public testing::TestWithParam<uint32_t> {
protected:
    void TearDown() override {
        clock_exact_steps = 0;
        tape_attach(nullptr, 0, 0);
    }
};

TEST_P(DeferredClock, CpuStepMatchesTheTickByTickPathAfterEveryStep) {
    std::vector<uint32_t> pulses;
    prepare(GetParam(), pulses);
    machine_copy exact = save();
    machine_copy fast = save();
    for (int step = 0; step < 6000; ++step) {
        load(exact);
        clock_exact_steps = 1;
        const int32_t exact_ticks = cpu_step();
        exact = save();

        load(fast);
        clock_exact_steps = 0;
        const int32_t fast_ticks = cpu_step();
        fast = save();

        ASSERT_EQ(fast_ticks, exact_ticks) << "step " << step;
        const std::string difference = first_difference(exact, fast);
        ASSERT_EQ(difference, "") << "step " << step << " at $" << std::hex << exact.record.op_pc;
    }
}

TEST_P(DeferredClock, CpuRunMatchesTheTickByTickPathAtEveryReturn) {
    std::vector<uint32_t> pulses;
    prepare(GetParam(), pulses);
    machine_copy exact = save();
    machine_copy fast = save();
    for (int run = 0; run < 1500; ++run) {
        load(fast);
        clock_exact_steps = 0;
        ASSERT_EQ(cpu_run(run_stop_pc), 0);
        fast = save();

        load(exact);
        clock_exact_steps = 1;
        const uint64_t frame = machine.frame;
        const int32_t pulse = tape.pulse_index;
        do {
            ASSERT_GE(cpu_step(), 0);
        } while (machine.pc != run_stop_pc && machine.frame == frame &&
                 tape.pulse_index == pulse);
        exact = save();

        const std::string difference = first_difference(exact, fast);
        ASSERT_EQ(difference, "") << "run " << run << " at $" << std::hex << exact.record.op_pc;
    }
}

INSTANTIATE_TEST_SUITE_P(RandomPrograms, DeferredClock, testing::Range(1u, 25u));

}  // namespace
