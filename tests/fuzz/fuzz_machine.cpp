// Fuzz target for the machine model: a random program with interrupts and
// the video chip's bus stalls live, run for a bounded number of cycles.
//
// Input layout (missing bytes read as 0):
//
//   0-1    load address of the memory image (little-endian)
//   2-3    initial pc
//   4-8    a, x, y, sp, status byte (N V - B D I Z C)
//   9-10   processor port: direction register $0000, output register $0001
//   11-17  CIA 1: timer A latch lo/hi, timer B latch lo/hi, control A,
//          control B, interrupt mask (written as a set-mask byte, bit 7 set)
//   18-24  CIA 2: the same, driving the NMI
//   25-31  video chip: $D011, $D012, $D015, $D017, $D01A, sprite 0 Y,
//          sprite 3 Y
//   32     datasette: bit 7 attaches a pulse list, bit 6 presses play,
//          bits 0-4 are the number of pulses (up to 31)
//   33     pulse scale: each pulse is its byte times (scale + 1) cycles
//   34-63  pulse bytes
//   64-    the memory image, stored from the load address on, wrapping
//          at $FFFF
//
// The KERNAL image and its native routines are installed, so the hardware
// vectors and the ROM's interrupt paths are there. A run ends after 200000
// cycles, a bounded number of steps, a failed step or a report through the
// message hook; none of these is a finding. A finding is a sanitizer report,
// a crash, a hang, or a record left in a state the hardware cannot be in
// (checked after every step).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"

namespace {

constexpr size_t control_size = 64;
constexpr uint64_t cycle_budget = 200000;
// A native routine whose fallback instruction traps returns 0 with no tick;
// the step bound keeps such a machine from spinning forever.
constexpr int32_t step_budget = 400000;
constexpr int32_t max_pulses = 30;

uint32_t pulses[max_pulses];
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

void apply_cia(cia_state& chip, const uint8_t* c) {
    cia_write(chip, 0x04, c[0]);
    cia_write(chip, 0x05, c[1]);
    cia_write(chip, 0x06, c[2]);
    cia_write(chip, 0x07, c[3]);
    cia_write(chip, 0x0D, static_cast<uint8_t>(0x80 | c[6]));
    cia_write(chip, 0x0E, c[4]);
    cia_write(chip, 0x0F, c[5]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t c[control_size] = {};
    std::memcpy(c, data, size < control_size ? size : control_size);

    reset_machine();
    clear_native_routines();
    install_kernal();
    native_bypass = 0;
    write_map = nullptr;
    message_hook = on_message;
    stopped = false;

    const uint16_t load = static_cast<uint16_t>(c[0] | c[1] << 8);
    for (size_t i = control_size; i < size; ++i) {
        machine.ram[static_cast<uint16_t>(load + (i - control_size))] = data[i];
    }

    machine.pc = static_cast<uint16_t>(c[2] | c[3] << 8);
    machine.a = c[4];
    machine.x = c[5];
    machine.y = c[6];
    machine.sp = c[7];
    set_status_byte(c[8]);
    mem_write(0x0000, c[9]);
    mem_write(0x0001, c[10]);

    apply_cia(machine.cia1, &c[11]);
    apply_cia(machine.cia2, &c[18]);
    vic_write(0x11, c[25]);
    vic_write(0x12, c[26]);
    vic_write(0x15, c[27]);
    vic_write(0x17, c[28]);
    vic_write(0x1A, c[29]);
    vic_write(0x01, c[30]);
    vic_write(0x07, c[31]);

    const int32_t pulse_count = (c[32] & 0x1F) < max_pulses ? (c[32] & 0x1F) : max_pulses;
    for (int32_t i = 0; i < pulse_count; ++i) {
        pulses[i] = static_cast<uint32_t>(c[34 + i]) * (c[33] + 1u);
    }
    if (c[32] & 0x80) {
        tape_attach(pulses, pulse_count, 0);
        tape_play(c[32] & 0x40 ? 1 : 0);
    } else {
        tape_attach(nullptr, 0, 0);
    }

    for (int32_t step = 0; step < step_budget && !stopped; ++step) {
        const int32_t result = cpu_step();
        if (!machine_consistent()) std::abort();
        if (result < 0 || machine.cycles > cycle_budget) break;
    }

    tape_attach(nullptr, 0, 0);
    message_hook = nullptr;
    return 0;
}
