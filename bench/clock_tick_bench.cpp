// Throughput of clock_tick with every per-tick unit busy: both timers of
// both CIAs running continuously and the datasette timing pulses with the
// motor on. Prints the median of five timed runs in ticks per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "machine/machine.h"

namespace {

constexpr int runs = 5;
constexpr int64_t ticks_per_run = 50'000'000;
// Instructions take a few ticks each; the CPU step clears the sample count
// at every one, so the loop does the same.
constexpr int ticks_per_instruction = 4;

void start_timers(cia_state& chip) {
    cia_write(chip, 4, 0x00);
    cia_write(chip, 5, 0x01);   // timer A: every 257 ticks
    cia_write(chip, 6, 0x37);
    cia_write(chip, 7, 0x02);   // timer B: every 568 ticks
    cia_write(chip, 14, 0x11);  // continuous, forced load
    cia_write(chip, 15, 0x11);
}

void prepare(const std::vector<uint32_t>& pulses) {
    reset_machine();
    start_timers(machine.cia1);
    start_timers(machine.cia2);
    mem_write(0x0001, 0x07);  // motor on
    tape_attach(pulses.data(), static_cast<int32_t>(pulses.size()), 0);
}

double ticks_per_second(const std::vector<uint32_t>& pulses) {
    prepare(pulses);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < ticks_per_run; i += ticks_per_instruction) {
        machine.history_len = 0;
        for (int k = 0; k < ticks_per_instruction; ++k) clock_tick();
    }
    const auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    return static_cast<double>(ticks_per_run) / seconds;
}

}  // namespace

int main() {
    // Pulses of a turbo loader's sizes, long enough never to run out.
    std::vector<uint32_t> pulses(ticks_per_run / 200 + 1);
    for (size_t i = 0; i < pulses.size(); ++i) pulses[i] = (i % 3 == 0) ? 480 : 300;

    std::vector<double> results;
    for (int r = 0; r < runs; ++r) results.push_back(ticks_per_second(pulses));
    std::sort(results.begin(), results.end());
    const double median = results[runs / 2];
    std::printf("clock_tick: median %.1f million ticks/s over %d runs of %lld ticks "
                "(%.1f x real time)\n",
                median / 1e6, runs, static_cast<long long>(ticks_per_run),
                median / 985248.0);
    std::printf("pulses passed per run: %d of %zu\n", tape_position(), pulses.size());
    tape_attach(nullptr, 0, 0);
    return 0;
}
