// The live machine record and the state kept beside it.
#include "machine/machine.h"

#include <cstring>

machine_state machine;
tape_feed tape;
uint8_t* write_map = nullptr;
uint8_t kernal_image[8192];
uint8_t kernal_present[8192];
native_routine native_routines[65536];
uint32_t native_routines_from = 65536;
int32_t native_bypass = 0;
message_hook_fn message_hook = nullptr;
int32_t clock_exact_steps = 0;
// Positional, so it depends on the field order of clock_schedule; its -1 and 1 entries correspond
// to the values clock_schedule_reset assigns by name.
clock_schedule schedule = {0, 0, 0, -1, 0, 0, 0, 1, 0, -1, {1, 0, 1, {}, {}, {}}, {}};
#if QUORLINGS_BUS_TRACE
bus_trace_fn bus_trace = nullptr;
#endif

// Sets only the non-zero fields, relying on reset_machine having zeroed the record first.
static void reset_cia(cia_state& chip, uint8_t pra, uint8_t ddra) {
    chip.timer_a = chip.timer_b = 0xFFFF;
    chip.latch_a = chip.latch_b = 0xFFFF;
    chip.pra = pra;
    chip.ddra = ddra;
}

// Leaves pc at 0 rather than following the reset vector, and does not touch the KERNAL tables,
// write_map or the hooks.
void reset_machine() {
    // Must come first: it also zeroes the spare bytes that snapshots write out.
    std::memset(&machine, 0, sizeof machine);
    machine.sp = 0xFF;
    machine.flag_i = 1;
    machine.ram[0] = 0x2F;
    machine.ram[1] = 0x37;
    machine.port_pins = 0x37;
    machine.vic_dma_enabled = 1;
    reset_cia(machine.cia1, 0x7F, 0xFF);
    reset_cia(machine.cia2, 0x17, 0x3F);
    // Power-on detaches the tape; its position and countdown stay readable.
    tape.pulses = nullptr;
    // The schedule lies outside the record, so the memset above does not clear what was worked out
    // for the previous state.
    clock_schedule_reset();
}

void clock_schedule_reset() {
    schedule = clock_schedule{};
    schedule.quiet_left = -1;
    schedule.stall_mask_line = -1;
    schedule.free_lines_ahead = 1;
    schedule.stalls_ahead.generation = 1;
    schedule.stalls_ahead.epoch = 1;
}
