// The machine set up from a fuzz input, as fuzz_machine and fuzz_fastpath
// read it.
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
//          bits 0-4 are the number of pulses (up to 30)
//   33     pulse scale: each pulse is its byte times (scale + 1) cycles
//   34-63  pulse bytes
//   64-    the memory image, stored from the load address on, wrapping
//          at $FFFF
//
// The KERNAL image and its native routines are installed, so the hardware
// vectors and the ROM's interrupt paths are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/machine.h"

namespace fuzz_input {

inline constexpr size_t control_size = 64;
inline constexpr int32_t max_pulses = 30;

// The pulse list the tape plays: the datasette borrows it.
inline uint32_t pulses[max_pulses];

inline void apply_cia(cia_state& chip, const uint8_t* c) {
    cia_write(chip, 0x04, c[0]);
    cia_write(chip, 0x05, c[1]);
    cia_write(chip, 0x06, c[2]);
    cia_write(chip, 0x07, c[3]);
    cia_write(chip, 0x0D, static_cast<uint8_t>(0x80 | c[6]));
    cia_write(chip, 0x0E, c[4]);
    cia_write(chip, 0x0F, c[5]);
}

// Resets the machine and sets it up from the input; failures and reports go
// to `hook`.
inline void set_up_machine(const uint8_t* data, size_t size, message_hook_fn hook) {
    uint8_t c[control_size] = {};
    std::memcpy(c, data, size < control_size ? size : control_size);

    reset_machine();
    clear_native_routines();
    install_kernal();
    native_bypass = 0;
    write_map = nullptr;
    message_hook = hook;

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
}

}  // namespace fuzz_input
