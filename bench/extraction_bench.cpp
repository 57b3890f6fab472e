// Whole-tool throughput: the extraction of each sample cassette (boot from
// side A and the eleven side-B loads, as the tool runs it), and the public
// 6502 functional test image with every clock tick of the machine behind it,
// once through cpu_step alone and once through cpu_run. Each is run N times; for each the emulated cycles, the wall
// time and the cycles per second with the multiple of real time (PAL, 985248
// cycles per second) are printed for the median, the slowest and the fastest
// run.
//
// The bundled cassettes are timed one by one, as their loaders load
// differently: the clean one (side B polled), the worn one, and the
// interrupt-driven one (side B loaded by a FLAG-interrupt handler while the
// main program waits in loops on RAM), and the busy one (the same handler,
// while the main program redraws a status line and a raster interrupt plays
// a tune: nothing to sit out).
//
// Usage: extraction_bench [--only WORD] [N] [side_a.tap side_b.tap] [functional_test.bin]
// N defaults to 5. --only keeps the workloads whose name holds WORD (for
// example busy, functional, cpu_run), for profiling one of them. Two images given replace the bundled cassettes; the
// functional test defaults to the one under $CPU_TESTS_DIR or
// ../shared/cpu-tests. A missing functional test image is reported and
// skipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "extraction/extraction.h"
#include "machine/machine.h"

// Cycles of the last capture_side_b over all its loads (capture.cpp).
extern uint64_t capture_cycles_run;

namespace {

constexpr double pal_cycles_per_second = 985248.0;

const std::filesystem::path source_root =
    std::filesystem::path(__FILE__).parent_path().parent_path();

struct timed_run {
    uint64_t cycles;
    double seconds;
};

// The capture record is large; static, as in the tool.
tape_capture capture;

bool run_extraction_once(const std::string& side_a, const std::string& side_b,
                         timed_run& out) {
    char message[256] = "";
    const auto start = std::chrono::steady_clock::now();
    const int status = run_extraction(side_a.c_str(), side_b.c_str(), capture, nullptr,
                                      message, sizeof message);
    const auto stop = std::chrono::steady_clock::now();
    if (status != 0) {
        std::fprintf(stderr, "extraction failed: %s\n", message);
        return false;
    }
    out.cycles = capture.base.cycles + capture_cycles_run;
    out.seconds = std::chrono::duration<double>(stop - start).count();
    return true;
}

std::filesystem::path functional_image_path() {
    const std::filesystem::path relative = "functional/6502_functional_test.bin";
    if (const char* env = std::getenv("CPU_TESTS_DIR"); env && *env) {
        return std::filesystem::path(env) / relative;
    }
    return source_root / ".." / "shared" / "cpu-tests" / relative;
}

constexpr uint16_t functional_start = 0x0400;
constexpr uint16_t functional_success = 0x3469;
constexpr uint64_t functional_cycle_bound = 200'000'000;

// All memory RAM (the port drives LORAM and HIRAM low) and no video stalls,
// so the program runs as on a bare 6502 while every chip still ticks. Step
// by step through cpu_step, or in runs through cpu_run as the extraction
// drives the machine; the test ends in a JMP * at its success address.
bool run_functional_once(const std::vector<uint8_t>& image, bool in_runs, timed_run& out) {
    reset_machine();
    std::memcpy(machine.ram + 2, image.data() + 2, image.size() - 2);
    mem_write(0x0000, 0x2F);
    mem_write(0x0001, 0x30);
    machine.vic_dma_enabled = 0;
    machine.pc = functional_start;
    const auto start = std::chrono::steady_clock::now();
    if (in_runs) {
        while (machine.cycles < functional_cycle_bound && machine.pc != functional_success) {
            if (cpu_run(functional_success) < 0) break;
        }
    } else {
        while (machine.cycles < functional_cycle_bound) {
            if (cpu_step() < 0 || machine.pc == machine.op_pc) break;  // JMP * ends it
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    if (machine.pc != functional_success) {
        std::fprintf(stderr, "functional test FAILED at $%04X\n", machine.pc);
        return false;
    }
    out.cycles = machine.cycles;
    out.seconds = std::chrono::duration<double>(stop - start).count();
    return true;
}

void report(const char* name, std::vector<timed_run> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const timed_run& a, const timed_run& b) { return a.seconds < b.seconds; });
    const timed_run& fastest = runs.front();
    const timed_run& median = runs[runs.size() / 2];
    const timed_run& slowest = runs.back();
    const auto rate = [](const timed_run& r) { return static_cast<double>(r.cycles) / r.seconds; };
    std::printf("%s: %zu runs of %llu emulated cycles\n", name, runs.size(),
                static_cast<unsigned long long>(median.cycles));
    std::printf("  %-7s %10s %14s %12s\n", "", "seconds", "Mcycles/s", "x real time");
    const struct {
        const char* label;
        const timed_run* run;
    } rows[] = {{"median", &median}, {"slowest", &slowest}, {"fastest", &fastest}};
    for (const auto& row : rows) {
        std::printf("  %-7s %10.4f %14.1f %12.1f\n", row.label, row.run->seconds,
                    rate(*row.run) / 1e6, rate(*row.run) / pal_cycles_per_second);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int n = 5;
    int arg = 1;
    std::string only;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--only") == 0) {
        only = argv[arg + 1];
        arg += 2;
    }
    const auto wanted = [&](const std::string& name) {
        return only.empty() || name.find(only) != std::string::npos;
    };
    if (arg < argc && std::atoi(argv[arg]) > 0) n = std::atoi(argv[arg++]);
    struct cassette {
        std::string name;
        std::string side_a;
        std::string side_b;
    };
    std::vector<cassette> cassettes;
    if (arg + 1 < argc) {
        cassettes.push_back({std::string("extraction of ") + argv[arg] + " and " + argv[arg + 1],
                             argv[arg], argv[arg + 1]});
        arg += 2;
    } else {
        const std::filesystem::path sample = source_root / "sample";
        for (const auto& [label, folder] : {std::pair{"clean", ""}, std::pair{"worn", "worn"},
                                            std::pair{"interrupt-driven", "irq"},
                                            std::pair{"busy", "busy"}}) {
            cassettes.push_back({std::string("extraction of the ") + label + " sample cassette",
                                 (sample / folder / "side_a.tap").string(),
                                 (sample / folder / "side_b.tap").string()});
        }
    }
    const std::filesystem::path functional = arg < argc ? argv[arg] : functional_image_path();

    std::vector<timed_run> runs;
    for (const cassette& c : cassettes) {
        if (!wanted(c.name)) continue;
        runs.clear();
        for (int r = 0; r < n; ++r) {
            timed_run run{};
            if (!run_extraction_once(c.side_a, c.side_b, run)) return 1;
            runs.push_back(run);
        }
        report(c.name.c_str(), runs);
    }

    std::ifstream in(functional, std::ios::binary);
    const std::vector<uint8_t> image(std::istreambuf_iterator<char>(in), {});
    if (image.size() != 65536) {
        std::printf("functional test image %s not found: skipped\n", functional.string().c_str());
        return 0;
    }
    for (const bool in_runs : {false, true}) {
        const char* name =
            in_runs ? "cpu_run on the functional test" : "cpu_step on the functional test";
        if (!wanted(name)) continue;
        runs.clear();
        for (int r = 0; r < n; ++r) {
            timed_run run{};
            if (!run_functional_once(image, in_runs, run)) return 1;
            runs.push_back(run);
        }
        report(name, runs);
    }
    return 0;
}
