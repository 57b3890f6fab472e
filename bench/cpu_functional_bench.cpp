// Throughput of cpu_step on the public 6502 functional test program: every
// documented opcode in a realistic mix, each bus cycle going through the
// address decode and a full clock_tick (CIAs, datasette, raster), with the
// video chip's stalls off so the program runs as on a bare 6502. Prints the
// median of five timed runs in emulated cycles per second.
//
// Usage: cpu_functional_bench [path/to/6502_functional_test.bin]
// Without an argument the image is looked for under $CPU_TESTS_DIR, then in
// ../shared/cpu-tests beside the source tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace {

constexpr int runs = 5;
constexpr uint16_t start_address = 0x0400;
constexpr uint16_t success_address = 0x3469;
constexpr uint64_t cycle_bound = 200'000'000;

std::filesystem::path image_path(int argc, char** argv) {
    if (argc > 1) return argv[1];
    const std::filesystem::path relative = "functional/6502_functional_test.bin";
    if (const char* env = std::getenv("CPU_TESTS_DIR"); env && *env) {
        return std::filesystem::path(env) / relative;
    }
    const auto root = std::filesystem::path(__FILE__).parent_path().parent_path();
    return root / ".." / "shared" / "cpu-tests" / relative;
}

// All memory RAM: the processor port drives LORAM and HIRAM low.
void prepare(const std::vector<uint8_t>& image) {
    reset_machine();
    std::memcpy(machine.ram + 2, image.data() + 2, image.size() - 2);
    mem_write(0x0000, 0x2F);
    mem_write(0x0001, 0x30);
    machine.vic_dma_enabled = 0;
    machine.pc = start_address;
}

struct run_result {
    double cycles_per_second;
    uint64_t cycles;
    bool passed;
};

run_result timed_run(const std::vector<uint8_t>& image) {
    prepare(image);
    const auto start = std::chrono::steady_clock::now();
    while (machine.cycles < cycle_bound) {
        if (cpu_step() < 0 || machine.pc == machine.op_pc) break;  // JMP * ends it
    }
    const auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    return {static_cast<double>(machine.cycles) / seconds, machine.cycles,
            machine.pc == success_address};
}

}  // namespace

int main(int argc, char** argv) {
    const auto path = image_path(argc, argv);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> image(std::istreambuf_iterator<char>(in), {});
    if (image.size() != 65536) {
        std::fprintf(stderr, "cannot read the 64 KiB test image %s\n", path.string().c_str());
        return 1;
    }

    std::vector<double> results;
    run_result last{};
    for (int r = 0; r < runs; ++r) {
        last = timed_run(image);
        results.push_back(last.cycles_per_second);
    }
    std::sort(results.begin(), results.end());
    const double median = results[runs / 2];
    std::printf("cpu_step: median %.1f million emulated cycles/s over %d runs of %llu cycles "
                "(%.1f x real time), test %s\n",
                median / 1e6, runs, static_cast<unsigned long long>(last.cycles),
                median / 985248.0, last.passed ? "passed" : "FAILED");
    return last.passed ? 0 : 1;
}
