// Fuzz target for the machine model: a random program with interrupts and
// the video chip's bus stalls live, run for a bounded number of cycles.
//
// The input sets up the machine as machine_input.h describes. A run ends
// after 200000 cycles, a bounded number of steps, a failed step or a report
// through the message hook; none of these is a finding. A finding is a
// sanitizer report, a crash, a hang, or a record left in a state the
// hardware cannot be in (checked after every step).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "machine/machine.h"
#include "tests/fuzz/machine_input.h"

namespace {

constexpr uint64_t cycle_budget = 200000;
// A native routine whose fallback instruction traps returns 0 with no tick;
// the step bound keeps such a machine from spinning forever.
constexpr int32_t step_budget = 400000;
bool stopped = false;

void on_message(const char*, uint16_t) {
    stopped = true;
}

bool is_bit(int32_t v) {
    return v == 0 || v == 1;
}

// What every step must leave true of the record, whatever the program did.
bool machine_consistent() {
    const machine_state& m = machine;
    return is_bit(m.flag_c) && is_bit(m.flag_z) && is_bit(m.flag_i) && is_bit(m.flag_d) &&
           is_bit(m.flag_v) && is_bit(m.flag_n) && is_bit(m.take_irq) && is_bit(m.take_nmi) &&
           is_bit(m.nmi_edge) && m.raster_line >= 0 && m.raster_line < 312 &&
           m.line_cycle >= 0 && m.line_cycle < 63 && m.raster_compare >= 0 &&
           m.raster_compare < 512 && (m.vic_irq_flags & 0xF0) == 0 &&
           (m.cia1.icr_mask & 0xE0) == 0 && (m.cia2.icr_mask & 0xE0) == 0 &&
           m.history_len >= 0 && tape.pulse_index >= 0 && tape.pulse_index <= tape.pulse_count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stopped = false;
    fuzz_input::set_up_machine(data, size, on_message);

    for (int32_t step = 0; step < step_budget && !stopped; ++step) {
        const int32_t result = cpu_step();
        if (!machine_consistent()) std::abort();
        if (result < 0 || machine.cycles > cycle_budget) break;
    }

    tape_attach(nullptr, 0, 0);
    message_hook = nullptr;
    return 0;
}
