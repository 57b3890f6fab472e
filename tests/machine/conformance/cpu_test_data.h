// Shared set-up of the processor conformance tests: where the public 6502
// test data lives, a flat-RAM machine, and a recorder of bus cycles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/machine.h"

// The data folder: $CPU_TESTS_DIR, else ../shared/cpu-tests beside the
// project root. Empty when it is not there.
inline std::filesystem::path cpu_tests_dir() {
    std::filesystem::path dir;
    if (const char* env = std::getenv("CPU_TESTS_DIR"); env && *env) {
        dir = env;
    } else {
        dir = std::filesystem::path(QUORLINGS_SOURCE_DIR) / ".." / "shared" / "cpu-tests";
    }
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec) ? dir : std::filesystem::path();
}

// A reset machine in which every address is RAM: the processor port drives
// LORAM and HIRAM low (which also banks out I/O), the video chip never holds
// the bus, and no tape is attached.
inline void reset_flat_ram_machine() {
    reset_machine();
    mem_write(0x0000, 0x2F);
    mem_write(0x0001, 0x30);
    machine.vic_dma_enabled = 0;
    native_bypass = 0;
    message_hook = nullptr;
}

struct bus_cycle {
    uint16_t addr;
    uint8_t value;
    bool write;
    bool operator==(const bus_cycle&) const = default;
};

inline std::vector<bus_cycle> recorded_cycles;

inline void record_bus_cycle(uint16_t addr, uint8_t value, bool is_write) {
    recorded_cycles.push_back({addr, value, is_write});
}

// Records every CPU bus cycle while it lives.
struct bus_recorder {
    bus_recorder() {
        recorded_cycles.clear();
        recorded_cycles.reserve(64);
        bus_trace = record_bus_cycle;
    }
    ~bus_recorder() { bus_trace = nullptr; }
    bus_recorder(const bus_recorder&) = delete;
    bus_recorder& operator=(const bus_recorder&) = delete;
};

inline std::string describe(const std::vector<bus_cycle>& cycles) {
    std::string out;
    char buf[32];
    for (const bus_cycle& c : cycles) {
        std::snprintf(buf, sizeof buf, " %04X:%02X%c", c.addr, c.value, c.write ? 'w' : 'r');
        out += buf;
    }
    return out;
}
