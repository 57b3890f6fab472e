// A small machine for the processor tests: RAM everywhere but I/O (the port
// drives HIRAM low and LORAM high, so the vectors at $FFFA-$FFFF are RAM and
// the CIAs and video registers are reachable), the video chip never holds the
// bus, and no native routine is registered.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "machine/machine.h"

inline constexpr uint16_t test_irq_handler = 0x9000;
inline constexpr uint16_t test_nmi_handler = 0x9100;

inline void reset_cpu_test_machine() {
    reset_machine();
    clear_native_routines();
    native_bypass = 0;
    message_hook = nullptr;
    mem_write(0x0001, 0x35);
    machine.vic_dma_enabled = 0;
    machine.flag_i = 0;
    machine.ram[0xFFFA] = test_nmi_handler & 0xFF;
    machine.ram[0xFFFB] = test_nmi_handler >> 8;
    machine.ram[0xFFFE] = test_irq_handler & 0xFF;
    machine.ram[0xFFFF] = test_irq_handler >> 8;
}

// Places code at an address and points pc at it.
inline void load_program(uint16_t at, std::initializer_list<uint8_t> bytes) {
    uint16_t addr = at;
    for (uint8_t b : bytes) machine.ram[addr++] = b;
    machine.pc = at;
}

// Makes a CIA assert its interrupt output in tick n (1 = the first tick) of
// the next step, and keep it asserted until its ICR is read: timer A counts
// down from n - 1 and interrupts on its underflow, the output following one
// tick later. CIA 1 drives IRQ, CIA 2 the NMI edge.
inline void assert_cia_interrupt_from_tick(cia_state& chip, int n) {
    chip.icr_mask = 0x01;
    if (n == 1) {
        chip.irq_pending = 1;
        return;
    }
    chip.latch_a = 0xFFFF;
    chip.timer_a = static_cast<uint16_t>(n - 1);
    chip.cra = 0x01;
    chip.pipe_a = cia_pipe_count0 | cia_pipe_count1;  // already counting
}

// The tick (1-based) of the current step whose sample first has the bit, or
// 0 when none of the stored samples has it.
inline int first_sample_with(uint8_t bit) {
    const int stored = machine.history_len < 16 ? machine.history_len : 16;
    for (int i = 0; i < stored; ++i) {
        if (machine.irq_history[i] & bit) return i + 1;
    }
    return 0;
}
