// Differential fuzz target for the scheduler's fast paths: the machine set
// up from the input (machine_input.h, the layout fuzz_machine reads) runs
// once with every shortcut (bus cycles handed to the chips late, quiet ticks
// taken in one go, waiting loops sat out) and once on the literal path, tick
// by tick through cpu_read and cpu_write (clock_exact_steps = 1). The whole
// record, the tick counts, the tape and the reports through the message hook
// must agree after every cpu_step and at every return of cpu_run; the first
// difference is printed and aborts.
//
// The two machines take turns: one cpu_run of the fast machine against
// cpu_steps of the literal one up to the same stop, then a few single steps
// compared one by one, until 40000 cycles (two frames) have passed or a
// step fails. The input's last three bytes, which are also the end of the
// memory image, choose the stops:
//
//   -3, -2  the stop pc (little-endian)
//   -1      bits 0-4: the pulses a run may move the tape on by before it
//           stops (0: the tape does not stop it); bits 5-7: the single
//           steps compared after each run
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "tests/fuzz/machine_input.h"

namespace {

constexpr uint64_t cycle_budget = 40000;
// Steps of one run on the literal machine; a run stops at the latest when a
// frame completes, which no program can put off for this many steps.
constexpr int32_t run_step_budget = 40000;

// One machine as it stands between two turns.
struct machine_copy {
    machine_state record;
    tape_feed feed;
    int32_t messages;
};

machine_copy literal;
machine_copy fast;
int32_t messages = 0;

void on_message(const char*, uint16_t) {
    ++messages;
}

void save(machine_copy& copy) {
    std::memcpy(&copy.record, &machine, sizeof machine);
    copy.feed = tape;
    copy.messages = messages;
}

void load(const machine_copy& copy) {
    std::memcpy(&machine, &copy.record, sizeof machine);
    tape = copy.feed;
    messages = copy.messages;
}

[[noreturn]] void report_difference(const char* where, const char* what, long a, long b) {
    std::fprintf(stderr, "fast path differs from the literal path %s: %s %ld (fast) vs %ld (literal)\n",
                 where, what, a, b);
    std::abort();
}

// The fast machine against the literal one, with the results of the turn.
void expect_same(const char* where, int32_t fast_result, int32_t literal_result) {
    if (fast_result != literal_result) report_difference(where, "result", fast_result, literal_result);
    const auto* f = reinterpret_cast<const uint8_t*>(&fast.record);
    const auto* l = reinterpret_cast<const uint8_t*>(&literal.record);
    if (std::memcmp(f, l, sizeof(machine_state)) != 0) {
        size_t i = 0;
        while (f[i] == l[i]) ++i;
        std::fprintf(stderr, "record byte %zu (cycle %llu, op_pc $%04X)\n", i,
                     static_cast<unsigned long long>(literal.record.cycles), literal.record.op_pc);
        report_difference(where, "record byte", f[i], l[i]);
    }
    if (fast.feed.pulse_index != literal.feed.pulse_index) {
        report_difference(where, "pulse index", fast.feed.pulse_index, literal.feed.pulse_index);
    }
    if (fast.feed.countdown != literal.feed.countdown) {
        report_difference(where, "pulse countdown", fast.feed.countdown, literal.feed.countdown);
    }
    if (fast.messages != literal.messages) {
        report_difference(where, "reports", fast.messages, literal.messages);
    }
}

// What cpu_run does, by the literal path's single steps.
int32_t literal_run(uint16_t stop_pc, int32_t stop_pulse) {
    const uint64_t frame = machine.frame;
    const int32_t stop_at = stop_pulse == cpu_run_next_pulse ? tape.pulse_index + 1 : stop_pulse;
    for (int32_t step = 0; step < run_step_budget; ++step) {
        if (cpu_step() < 0) return -1;
        if (machine.pc == stop_pc || machine.frame != frame || tape.pulse_index >= stop_at) {
            return 0;
        }
    }
    std::fprintf(stderr, "a run went on for %d steps without a stop\n", run_step_budget);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t trailer[3] = {};
    for (size_t i = 0; i < 3 && i < size; ++i) trailer[2 - i] = data[size - 1 - i];
    const uint16_t stop_pc = static_cast<uint16_t>(trailer[0] | trailer[1] << 8);
    const int32_t pulse_stride = trailer[2] & 0x1F;
    const int32_t steps_between_runs = trailer[2] >> 5;

    messages = 0;
    fuzz_input::set_up_machine(data, size, on_message);
    save(literal);
    save(fast);

    bool failed = false;
    while (!failed && fast.record.cycles < cycle_budget) {
        // One run each way.
        load(fast);
        clock_exact_steps = 0;
        const int32_t stop_pulse = pulse_stride == 0   ? cpu_run_no_pulse
                                   : pulse_stride == 1 ? cpu_run_next_pulse
                                                       : tape.pulse_index + pulse_stride;
        const int32_t fast_run = cpu_run(stop_pc, stop_pulse);
        save(fast);
        load(literal);
        clock_exact_steps = 1;
        const int32_t literal_result = literal_run(stop_pc, stop_pulse);
        save(literal);
        expect_same("at a return of cpu_run", fast_run, literal_result);
        failed = fast_run < 0;

        // Single steps each way.
        for (int32_t step = 0; step < steps_between_runs && !failed; ++step) {
            load(fast);
            clock_exact_steps = 0;
            const int32_t fast_ticks = cpu_step();
            save(fast);
            load(literal);
            clock_exact_steps = 1;
            const int32_t literal_ticks = cpu_step();
            save(literal);
            expect_same("after cpu_step", fast_ticks, literal_ticks);
            failed = fast_ticks < 0;
        }
    }

    clock_exact_steps = 0;
    tape_attach(nullptr, 0, 0);
    message_hook = nullptr;
    return 0;
}
