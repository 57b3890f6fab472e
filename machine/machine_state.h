// The machine record: the whole modelled Commodore 64 in one structure of
// fixed layout, and the state kept beside it.
//
// The record is also a file format: its bytes are written out unchanged, so
// every field sits at a fixed offset (checked below) and the spare bytes stay
// zero. No field holds a pointer, so a snapshot is a plain byte copy. What is
// not in the record (the tape feed, the KERNAL tables, write_map, the hooks)
// is not part of any snapshot.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "machine/cia.h"

static_assert(std::endian::native == std::endian::little,
              "the record layouts are little-endian and copied byte for byte");

// The whole machine.
struct machine_state {
    uint16_t pc;
    uint8_t a;
    uint8_t x;
    uint8_t y;
    uint8_t sp;              // the stack top is $0100 + sp
    uint8_t flag_c;
    uint8_t flag_z;
    uint8_t flag_i;
    uint8_t flag_d;
    uint8_t flag_v;
    uint8_t flag_n;
    uint16_t op_pc;          // pc when the current or most recent step began
    uint8_t spare_14[2];
    uint64_t cycles;         // clock ticks since reset
    uint8_t ram[65536];      // $0000 is the port's DDR, $0001 its output register
    uint8_t color_ram[1024]; // low nibble only
    uint8_t vic_regs[64];
    uint8_t sid_regs[32];
    cia_state cia1;          // $DC00, drives IRQ, FLAG is the cassette read line
    cia_state cia2;          // $DD00, drives NMI
    int32_t raster_line;     // 0..311
    int32_t line_cycle;      // 0..62
    int32_t raster_compare;  // 9-bit raster interrupt line
    uint8_t vic_irq_flags;   // latched $D019 flags, low nibble
    uint8_t spare_66757[3];
    uint64_t frame;          // completed frames since reset
    uint8_t spare_66768[4];
    uint8_t port_pins;       // last driven level of each processor-port line
    uint8_t spare_66773[3];
    int32_t vic_dma_enabled; // 1: bad lines and sprite fetches stall reads
    int32_t cia_irq_immediate; // reserved, always 0
    uint8_t irq_history[16]; // per-tick interrupt samples of the current step
    int32_t history_len;     // ticks sampled in the current step (counts past 16)
    int32_t take_irq;
    int32_t take_nmi;
    int32_t nmi_edge;        // rising edge of CIA 2's output not yet serviced
    int32_t nmi_line_prev;
    int32_t den_latched;     // DEN as sampled at the start of line 48
    int32_t bad_line;
    int32_t reserved_66828;
    int32_t illegal_count;
    uint8_t spare_66836[4];
};

static_assert(sizeof(machine_state) == 66840);
static_assert(offsetof(machine_state, pc) == 0);
static_assert(offsetof(machine_state, a) == 2);
static_assert(offsetof(machine_state, x) == 3);
static_assert(offsetof(machine_state, y) == 4);
static_assert(offsetof(machine_state, sp) == 5);
static_assert(offsetof(machine_state, flag_c) == 6);
static_assert(offsetof(machine_state, flag_z) == 7);
static_assert(offsetof(machine_state, flag_i) == 8);
static_assert(offsetof(machine_state, flag_d) == 9);
static_assert(offsetof(machine_state, flag_v) == 10);
static_assert(offsetof(machine_state, flag_n) == 11);
static_assert(offsetof(machine_state, op_pc) == 12);
static_assert(offsetof(machine_state, spare_14) == 14);
static_assert(offsetof(machine_state, cycles) == 16);
static_assert(offsetof(machine_state, ram) == 24);
static_assert(offsetof(machine_state, color_ram) == 65560);
static_assert(offsetof(machine_state, vic_regs) == 66584);
static_assert(offsetof(machine_state, sid_regs) == 66648);
static_assert(offsetof(machine_state, cia1) == 66680);
static_assert(offsetof(machine_state, cia2) == 66712);
static_assert(offsetof(machine_state, raster_line) == 66744);
static_assert(offsetof(machine_state, line_cycle) == 66748);
static_assert(offsetof(machine_state, raster_compare) == 66752);
static_assert(offsetof(machine_state, vic_irq_flags) == 66756);
static_assert(offsetof(machine_state, spare_66757) == 66757);
static_assert(offsetof(machine_state, frame) == 66760);
static_assert(offsetof(machine_state, spare_66768) == 66768);
static_assert(offsetof(machine_state, port_pins) == 66772);
static_assert(offsetof(machine_state, spare_66773) == 66773);
static_assert(offsetof(machine_state, vic_dma_enabled) == 66776);
static_assert(offsetof(machine_state, cia_irq_immediate) == 66780);
static_assert(offsetof(machine_state, irq_history) == 66784);
static_assert(offsetof(machine_state, history_len) == 66800);
static_assert(offsetof(machine_state, take_irq) == 66804);
static_assert(offsetof(machine_state, take_nmi) == 66808);
static_assert(offsetof(machine_state, nmi_edge) == 66812);
static_assert(offsetof(machine_state, nmi_line_prev) == 66816);
static_assert(offsetof(machine_state, den_latched) == 66820);
static_assert(offsetof(machine_state, bad_line) == 66824);
static_assert(offsetof(machine_state, reserved_66828) == 66828);
static_assert(offsetof(machine_state, illegal_count) == 66832);
static_assert(offsetof(machine_state, spare_66836) == 66836);

// The datasette: not part of the record, so restoring a snapshot leaves the
// tape where it is.
struct tape_feed {
    const uint32_t* pulses;  // borrowed pulse list, or null when detached
    int32_t pulse_count;
    int32_t pulse_index;     // the pulse being timed: the tape position
    int32_t countdown;       // motor-on ticks until the current pulse ends
    int32_t play_pressed;
};

// A native KERNAL routine: applies the ROM routine's effect at once and
// returns the cycles still to pass, or 0 when it ran the RAM instruction
// beneath a banked-out KERNAL instead.
using native_routine = int32_t (*)();

// Called by cpu_step when the machine cannot go on.
using message_hook_fn = void (*)(const char* text, uint16_t address);

// ---- global state ----------------------------------------------------------

extern machine_state machine;
extern tape_feed tape;
extern uint8_t* write_map;               // set only while a side-B file loads
extern uint8_t kernal_image[8192];       // $E000-$FFFF while HIRAM is high
extern uint8_t kernal_present[8192];     // 1 where kernal_image holds a ROM byte
extern native_routine native_routines[65536];
// No native routine lies below this address (65536: none at all), so the
// step need not look one up there. Kept by register_native_routine and
// clear_native_routines, the only writers of native_routines.
extern uint32_t native_routines_from;
extern int32_t native_bypass;
extern message_hook_fn message_hook;

#if QUORLINGS_BUS_TRACE
// Observer of every CPU bus cycle, in the traced build only.
using bus_trace_fn = void (*)(uint16_t addr, uint8_t value, bool is_write);
extern bus_trace_fn bus_trace;
#endif

// The status byte N V 1 B D I Z C of a record's flag bytes, with the given
// B bit (the processor keeps no B; it is pushed as 1 by BRK and PHP).
inline uint8_t status_byte_of(const machine_state& m, int break_bit) {
    return static_cast<uint8_t>((m.flag_n << 7) | (m.flag_v << 6) | 0x20 |
                                (break_bit ? 0x10 : 0) | (m.flag_d << 3) |
                                (m.flag_i << 2) | (m.flag_z << 1) | m.flag_c);
}

// Power-on: the record as the machine starts, the tape detached, the
// scheduler's state dropped.
void reset_machine();
