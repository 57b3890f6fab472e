// Sitting out waiting loops: the passes of a loop that only reads what
// cannot change before the next event, and counts, taken at once
// (wait_loops.cpp).
//
// A program that waits for the hardware or for its interrupt handler spins
// in a short loop: it reads a register or a flag in RAM, compares, maybe
// counts, and branches back. While the chips only count (quiet ticks, see
// clock.h) and no interrupt is entered, nothing but the processor writes
// memory and the registers it reads hold their values, so every pass does
// the same; its effect on the record for k passes can be worked out at
// once. The passes that end before the next tick that is not quiet are
// taken in one go; the pass that would reach that tick runs normally.
#pragma once

#include <cstdint>

#include "machine/machine_state.h"

// Whether pc may be the head of a loop worth looking at: the instruction
// just made may have jumped or branched back to it, and no interrupt is
// about to be entered. A cheap first look, made before every step of
// cpu_run.
// The byte at op_pc is only a hint (beneath the KERNAL or the I/O area it
// is not what ran); sit_out_wait_loop decodes the loop from plain RAM.
inline bool may_start_wait_loop() {
    const machine_state& m = machine;
    if ((m.take_irq | m.take_nmi) || m.pc > m.op_pc) return false;
    const uint8_t last = m.ram[m.op_pc];
    return (last & 0x1F) == 0x10 || last == 0x4C;
}

// Sits out whole passes of a waiting loop whose head is at pc; false when
// there is none to sit out. Called between the steps of cpu_run only, with
// the chips behind by presampled quiet ticks at most. A loop that contains
// stop_pc is left alone, so that cpu_run still stops there.
bool sit_out_wait_loop(uint16_t stop_pc);
