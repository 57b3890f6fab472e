// Address space and bus of the 6510.
//
// The processor port at $0000/$0001 selects what answers in $D000-$DFFF and
// $E000-$FFFF; the banking is derived from the port on every access, nothing
// is cached. There is no BASIC or character ROM: $A000-$BFFF is always RAM
// and CHAREN plays no part.
//
// Plain accesses (mem_read, mem_write) take no time; the native KERNAL
// routines and the boot set-up use them. A CPU bus cycle (cpu_read,
// cpu_write) is exactly one clock tick; a read first waits, tick by tick,
// while the video chip holds the bus, a write never waits. Every I/O side
// effect therefore lands on the cycle on which the 6510 touches the register.
#pragma once

#include <cstdint>

#include "machine/cia.h"
#include "machine/clock.h"
#include "machine/datasette.h"
#include "machine/machine_state.h"
#include "machine/vic.h"

// The effective port level: a line set as an input floats high.
inline uint8_t port_effective_level() {
    return static_cast<uint8_t>(~machine.ram[0] | machine.ram[1]);
}

inline uint8_t port_read() {
    const uint8_t ddr = machine.ram[0];
    uint8_t v = port_effective_level() & (machine.port_pins | 0x17);
    if (!(ddr & 0x20)) {
        v &= ~0x20;  // the motor line, left as an input, reads low
    }
    if (!(ddr & 0x10) && tape_sense_pressed()) {
        v &= ~0x10;  // a pressed play key pulls the sense line low
    }
    return v;
}

// Bit 1 of port_read(): HIRAM effectively high. The sense and motor
// adjustments of port_read touch only bits 4 and 5, so the effective level
// answers alone.
inline int kernal_visible() {
    return (port_effective_level() >> 1) & 1;
}

// LORAM or HIRAM effectively high maps I/O into $D000-$DFFF.
inline bool io_visible() {
    return (port_effective_level() & 0x03) != 0;
}

inline uint8_t io_read(uint16_t addr) {
    if (addr < 0xD400) return vic_read(addr & 0x3F);
    if (addr < 0xD800) return 0;  // the sound chip's registers read as 0
    if (addr < 0xDC00) return machine.color_ram[addr - 0xD800] | 0xF0;
    if (addr < 0xDD00) return cia_read(machine.cia1, addr & 0x0F);
    if (addr < 0xDE00) return cia_read(machine.cia2, addr & 0x0F);
    return 0xFF;  // nothing answers at $DE00-$DFFF
}

inline uint8_t mem_read(uint16_t addr) {
    if (addr < 0xD000) {
        return addr == 0x0001 ? port_read() : machine.ram[addr];
    }
    if (addr >= 0xE000) {
        return kernal_visible() ? kernal_image[addr - 0xE000] : machine.ram[addr];
    }
    return io_visible() ? io_read(addr) : machine.ram[addr];
}

// Pulls a byte from the stack without a bus cycle: the native routines'
// RTS and RTI. The CPU's own pull is a bus cycle (cpu_instructions.inc).
inline uint8_t mem_pull() {
    machine.sp = static_cast<uint8_t>(machine.sp + 1);
    return machine.ram[0x0100 + machine.sp];
}

inline void io_write(uint16_t addr, uint8_t value) {
    if (addr < 0xD400) {
        vic_write(addr & 0x3F, value);
    } else if (addr < 0xD800) {
        machine.sid_regs[addr & 0x1F] = value;
    } else if (addr < 0xDC00) {
        machine.color_ram[addr - 0xD800] = value & 0x0F;
    } else if (addr < 0xDD00) {
        cia_write(machine.cia1, addr & 0x0F, value);
    } else if (addr < 0xDE00) {
        cia_write(machine.cia2, addr & 0x0F, value);
    }
}

inline void mem_write(uint16_t addr, uint8_t value) {
    if (addr <= 0x0001) {
        machine.ram[addr] = value;
        // A line that is an output drives its new level; an input keeps the
        // level it was last driven to.
        const uint8_t ddr = machine.ram[0];
        machine.port_pins = static_cast<uint8_t>((machine.ram[1] & ddr) |
                                                 (machine.port_pins & ~ddr));
        return;
    }
    if (addr >= 0xD000 && addr < 0xE000 && io_visible()) {
        io_write(addr, value);
        return;
    }
    // Everything else lands in RAM, beneath the KERNAL too.
    machine.ram[addr] = value;
}

inline uint8_t cpu_read(uint16_t addr) {
    while (bus_stalled()) {
        clock_tick();
    }
    const uint8_t value = mem_read(addr);
#if QUORLINGS_BUS_TRACE
    if (bus_trace) bus_trace(addr, value, false);
#endif
    clock_tick();
    return value;
}

inline void cpu_write(uint16_t addr, uint8_t value) {
    if (write_map) {
        write_map[addr] = 1;
    }
#if QUORLINGS_BUS_TRACE
    if (bus_trace) bus_trace(addr, value, true);
#endif
    mem_write(addr, value);
    clock_tick();
}

// ---- deferred bus cycles ---------------------------------------------------
//
// Inside cpu_step (and cpu_run) the ticks of the bus cycles are counted in
// schedule.deferred and handed to the chips (clock_run) only when something
// could tell the difference: before an I/O access, before a write to the
// processor port (the motor line), before the CPU reads or changes its
// interrupt inputs (I, the NMI edge, the samples) and before cpu_step
// returns. Between those points the only thing a bus cycle needs from the
// chips is whether the video chip holds the bus, which depends on the beam
// position alone: line_cycle + schedule.deferred, on the present line or,
// with no register written meanwhile, on a later line of the frame, whose
// stall pattern is known ahead; reaching the next frame catches up first.
// Plain RAM and ROM do not change with time, so their reads and writes need
// no chip to be up to date. The result is the same machine, tick for tick,
// as cpu_read and cpu_write give.

// Where the deferred ticks end on the beam: the stall pattern of that line
// and the cycle in it.
struct deferred_beam_position {
    uint64_t stalls;
    int32_t cycle;
    int32_t line;
};

// The same for deferred ticks that reach beyond the present line: a later
// line of the frame is known ahead; the next frame is reached by catching
// the chips up.
[[gnu::noinline]] inline deferred_beam_position deferred_position_ahead(int32_t c) {
    const int32_t lines = c / vic_cycles_per_line;
    const int32_t line = machine.raster_line + lines;
    if (line < vic_lines_per_frame) {
        return {vic_stall_mask_ahead(line), c - lines * vic_cycles_per_line, line};
    }
    clock_catch_up();
    vic_stall_mask_says(0);
    return {schedule.stall_mask, machine.line_cycle, machine.raster_line};
}

inline deferred_beam_position deferred_position() {
    const int32_t c = machine.line_cycle + schedule.deferred;
    if (c >= vic_cycles_per_line) return deferred_position_ahead(c);
    vic_stall_mask_says(0);
    return {schedule.stall_mask, c, machine.raster_line};
}

// $0002-$CFFF: RAM whatever the banking.
inline bool plain_ram(uint16_t addr) {
    return addr >= 0x0002 && addr < 0xD000;
}

// Addresses at $D000-$FFFF that reach nothing moving with time: the KERNAL
// image and the RAM beneath it, the RAM beneath the I/O area while it is
// banked out, the sound chip's registers, colour RAM and the open bus at
// $DE00-$DFFF. Only the video chip's and the CIAs' registers are left out.
inline bool beyond_the_timed_chips(uint16_t addr) {
    return addr >= 0xD000 && (!io_visible() || (addr >= 0xD400 && addr < 0xDC00) || addr >= 0xDE00);
}

// The reads that give the same value, with the same effect, at the end of
// the deferred ticks as on the chips' present state, so the chips may stay
// behind:
//   - the port and RAM beneath the I/O area, the sound chip, colour RAM and
//     the open bus at $DE00-$DFFF: nothing there moves with time;
//   - the video chip's registers that hold within the line
//     (vic_read_steady_within_line), read as on the line the deferred ticks
//     have reached, within the frame; the others while every deferred tick
//     is quiet (vic_read_steady_while_quiet);
//   - a CIA's registers that quiet ticks cannot change
//     (cia_read_steady_while_quiet), while every deferred tick is quiet; a
//     read that drops the chip's interrupt output takes the samples of the
//     deferred ticks first.
inline bool read_without_catch_up(uint16_t addr, uint8_t& value) {
    if (addr <= 0x0001 || !io_visible()) {
        value = mem_read(addr);
        return true;
    }
    if (addr < 0xD400) {
        const uint8_t reg = addr & 0x3F;
        if (vic_read_steady_within_line(reg)) {
            const int32_t line = machine.raster_line +
                                 (machine.line_cycle + schedule.deferred) / vic_cycles_per_line;
            if (line >= vic_lines_per_frame) return false;
            value = vic_raster_register_on_line(reg, line);
            return true;
        }
        QUORLINGS_CHECK(vic_read_steady_while_quiet(reg));
        if (schedule.deferred > schedule.quiet_left) return false;
        value = vic_read(reg);
        return true;
    }
    if (addr < 0xDC00 || addr >= 0xDE00) {
        value = io_read(addr);
        return true;
    }
    if (schedule.deferred > schedule.quiet_left) return false;
    cia_state& chip = addr < 0xDD00 ? machine.cia1 : machine.cia2;
    const uint8_t reg = addr & 0x0F;
    if (!cia_read_steady_while_quiet(reg)) return false;
    // An unseen underflow within the deferred ticks changes the data and
    // control registers.
    if (cia_read_sees_underflows(reg) && schedule.deferred > cia_unseen_underflow_ticks(chip)) return false;
    // A read that drops the interrupt output: the deferred ticks before it
    // keep the samples of the output as it was, the ticks after see it low.
    const bool drops = cia_read_drops_output(chip, reg);
    if (drops) clock_sample_deferred();
    value = cia_read(chip, reg);
    if (drops) clock_inputs_changed();
    return true;
}

// The value of a deferred read on a cycle whose bus is free: plain RAM, the
// KERNAL image or the RAM beneath it, or else I/O and the port, taken
// without catching the chips up where nothing could tell the difference.
inline uint8_t deferred_read_value(uint16_t addr) {
    uint8_t value;
    if (plain_ram(addr)) {
        value = machine.ram[addr];
    } else if (addr >= 0xE000) {
        value = kernal_visible() ? kernal_image[addr - 0xE000] : machine.ram[addr];
    } else if (!read_without_catch_up(addr, value)) {
        clock_catch_up();
        value = mem_read(addr);
        clock_inputs_changed();  // a data register read drops an interrupt output
    }
#if QUORLINGS_BUS_TRACE
    if (bus_trace) bus_trace(addr, value, false);
#endif
    ++schedule.deferred;
    return value;
}

// Every case of a deferred read: the reference path, waits while the video
// chip holds the bus, I/O, the port and the KERNAL.
[[gnu::noinline]] inline uint8_t deferred_read_any(uint16_t addr) {
    if (clock_exact_steps) return cpu_read(addr);
    // A cycle within the free run already known (an I/O address, most
    // often colour RAM or a chip register) needs no look at the beam.
    if (schedule.deferred < schedule.free_until) return deferred_read_value(addr);
    deferred_beam_position at = deferred_position();
    while ((at.stalls >> at.cycle) & 1) {
        ++schedule.deferred;
        if (++at.cycle == vic_cycles_per_line) at = deferred_position();
    }
    // The cycles ahead that are as free as this one: to the line's end and
    // on through the lines of the frame after it while they are free (in
    // the borders and between bad lines, whole lines are), up to
    // schedule.free_lines_ahead of them, into the first that holds the bus.
    int32_t free = vic_free_cycles(at.stalls, at.cycle);
    int32_t reached = at.cycle + free;
    for (int32_t line = at.line + 1; reached == vic_cycles_per_line && line < vic_lines_per_frame &&
                                     line <= at.line + schedule.free_lines_ahead;
         ++line) {
        reached = vic_free_cycles(vic_stall_mask_ahead(line), 0);
        free += reached;
    }
    schedule.free_until = schedule.deferred + free;
    return deferred_read_value(addr);
}

// The common read, kept small enough to inline into every addressing mode:
// plain RAM, or the KERNAL ROM or the RAM beneath it, on a cycle known to
// have a free bus within the current line (schedule.free_until). Neither
// changes with time, and the port that picks between ROM and RAM at $E000 is
// always current in the record (a write to it is never deferred), so the
// chips may stay behind.
[[gnu::always_inline]] inline uint8_t deferred_read(uint16_t addr) {
    const int32_t d = schedule.deferred;
    if (d >= schedule.free_until) return deferred_read_any(addr);
    uint8_t value;
    if (plain_ram(addr)) {
        value = machine.ram[addr];
    } else if (addr >= 0xE000) {
        value = kernal_visible() ? kernal_image[addr - 0xE000] : machine.ram[addr];
    } else {
        return deferred_read_any(addr);
    }
#if QUORLINGS_BUS_TRACE
    if (bus_trace) bus_trace(addr, value, false);
#endif
    schedule.deferred = d + 1;
    return value;
}

// A read whose value the CPU throws away: the unfixed address of an indexed
// write or read-modify-write, or of a read whose index crossed a page. Only
// its bus cycle and its side effects count. On a cycle known free, a read
// that has none (anywhere but at the video chip's and the CIAs' registers,
// whose collision and interrupt data registers clear when read; the port
// only reads) is only counted.
[[gnu::always_inline]] inline void deferred_dummy_read(uint16_t addr) {
#if !QUORLINGS_BUS_TRACE
    if (schedule.deferred < schedule.free_until && (addr < 0xD000 || beyond_the_timed_chips(addr))) {
        ++schedule.deferred;
        return;
    }
#endif
    deferred_read(addr);
}

// Whether a write to the port ($0000 the direction register, $0001 the
// output register) leaves the motor line as it is.
inline bool port_write_keeps_motor(uint16_t addr, uint8_t value) {
    const uint8_t ddr = addr == 0 ? value : machine.ram[0];
    const uint8_t out = addr == 1 ? value : machine.ram[1];
    return motor_on_for_port(ddr, out) == tape_motor_on();
}

// A write that reaches a chip or the processor port: the chips are brought
// up to date first, and what the scheduler knew about them is dropped. After
// a CIA register or the motor line the quiet ticks ahead are learnt again at
// once, from the chips as the write leaves them, so that the rest of the
// step need not catch them up to find out; after a CIA register only that
// chip's part of them is worked out anew (clock_learn_quiet_after_cia_write).
// A port write that leaves the motor line as it is needs neither.
//
// Some writes in $D000-$DFFF reach nothing that moves with time
// (beyond_the_timed_chips). No tick of the chips reads what they write, and
// neither do the bus stalls, the interrupt lines or the quiet ticks ahead,
// so they land at once and the chips stay behind, as for RAM.
[[gnu::noinline]] inline void deferred_write_chip(uint16_t addr, uint8_t value) {
    if (beyond_the_timed_chips(addr)) {
        mem_write(addr, value);
        return;
    }
    if (addr <= 0x0001) {
        // Of the port the chips see the motor line alone (the datasette
        // runs or rests with it); the banking it also picks is looked at by
        // each access, and those after this write come after it. A write
        // that leaves the motor as it was changes nothing in the ticks held
        // back or in those ahead.
        if (port_write_keeps_motor(addr, value)) {
            mem_write(addr, value);
            return;
        }
    }
    clock_catch_up();
    // The video chip's stall patterns follow from registers $00-$17 alone
    // (sprite positions, heights and enables; $11 for the bad lines): a
    // write there may change them, one above (the interrupt flags and mask,
    // the memory pointers, the colours) only the beam's part of the quiet
    // ticks ahead.
    const bool video = addr >= 0xD000 && addr < 0xD400 && io_visible();
    const bool stalls = video && (addr & 0x3F) < 0x18;
    const int32_t quiet_before = schedule.quiet_left;
    mem_write(addr, value);
    const bool cia = !video && addr >= 0xDC00 && addr < 0xDE00 && io_visible();
    if (stalls) {
        clock_forget();
    } else if (video && quiet_before >= 0) {
        clock_learn_quiet_after_video_write(quiet_before);
    } else if (cia && quiet_before >= 0) {
        const bool first = addr < 0xDD00;
        clock_learn_quiet_after_cia_write(first ? machine.cia1 : machine.cia2,
                                          first ? clock_counts_cia1 : clock_counts_cia2,
                                          quiet_before);
    } else {
        clock_learn_quiet();
    }
}

// The common write, small enough to inline: RAM anywhere but at the port
// and beneath the I/O area lands in RAM whatever the banking and changes
// nothing the chips look at.
[[gnu::always_inline]] inline void deferred_write(uint16_t addr, uint8_t value) {
    if (clock_exact_steps) {
        cpu_write(addr, value);
        return;
    }
    if (write_map) {
        write_map[addr] = 1;
    }
#if QUORLINGS_BUS_TRACE
    if (bus_trace) bus_trace(addr, value, true);
#endif
    if (plain_ram(addr) || addr >= 0xE000) {
        machine.ram[addr] = value;
    } else {
        deferred_write_chip(addr, value);
    }
    ++schedule.deferred;
}
