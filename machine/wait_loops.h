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

// Loop heads whose code was last found to be no waiting loop, by shape
// alone, each with how many more branches back to it may pass without
// that being looked at again. A jump back to such a head need not leave
// the chain of steps in cpu_run to ask. The count is the whole memory: an
// entry can go stale when the code at the head changes, and that costs
// only speed (running a loop's passes gives the same machine as sitting
// them out), for at most wait_loop_recheck passes.
inline constexpr uint8_t wait_loop_recheck = 64;
extern uint8_t wait_loop_unusable[0x10000];

// Whether a branch back to head may go on without a sit-out attempt; the
// branch counts towards the next look.
inline bool wait_loop_pass_unusable(uint16_t head) {
    uint8_t& left = wait_loop_unusable[head];
    if (left == 0) return false;
    --left;
    return true;
}
