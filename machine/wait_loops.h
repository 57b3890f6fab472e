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
// taken in one go; the pass that would reach that tick runs normally,
// unless the loop cannot see what that tick does (wait_loops.cpp).
#pragma once

#include <cstdint>


// Sits out whole passes of a waiting loop whose head is at pc; false when
// there is none to sit out. Called between the steps of cpu_run only, after
// a jump or branch back and with no interrupt to be entered, the chips
// behind by presampled quiet ticks at most. A loop that contains
// stop_pc is left alone, so that cpu_run still stops there.
bool sit_out_wait_loop(uint16_t stop_pc);
