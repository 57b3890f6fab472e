// The video chip's timing (the PAL 6569), as far as the rest of the machine
// can see it.
//
// Modelled: its registers, the raster counter and raster interrupt, and the
// bus cycles it takes from the CPU: the 40 character fetches of a bad line
// and the fetches of each enabled sprite (its BA output, bus_stalled). The
// beam moves one cycle per clock tick: 63 cycles per line, 312 lines per
// frame (19656 ticks); the raster compare happens once per line, a new line
// latches DEN (at line 48) and decides whether it is a bad line.
// Not modelled: no pixel is drawn, no light pen, no sprite collisions (the
// collision registers only return what was written there), no other
// interrupt source, and not the exact three-cycle hand-over before a stall
// (a read waits only while the chip actually holds the bus).
//
// The tick order of the whole machine, in which this chip's step is one
// stage, is written down in clock.h.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "machine/check.h"
#include "machine/machine_state.h"

inline constexpr int32_t vic_cycles_per_line = 63;
inline constexpr int32_t vic_lines_per_frame = 312;
inline constexpr int32_t vic_den_line = 48;           // DEN is sampled here
inline constexpr int32_t vic_first_bad_line = 48;
inline constexpr int32_t vic_last_bad_line = 247;
inline constexpr int32_t vic_bad_line_first_cycle = 11;
inline constexpr int32_t vic_bad_line_last_cycle = 53;

enum : uint8_t {
    vic_irq_raster = 0x01,   // $D019 bit 0
    vic_irq_sources = 0x0F,
};

// The chip's IRQ output: a latched flag whose source is enabled in $D01A.
inline bool vic_irq_output() {
    return (machine.vic_irq_flags & machine.vic_regs[0x1A] & vic_irq_sources) != 0;
}

// The raster interrupt compares once per line. On line 0 the chip's line
// counter only reads 0 one cycle later than on the other lines.
inline void vic_raster_compare() {
    const int32_t compare_cycle = machine.raster_line == 0 ? 2 : 1;
    if (machine.line_cycle == compare_cycle && machine.raster_line == machine.raster_compare) {
        machine.vic_irq_flags |= vic_irq_raster;
    }
}

// A new line begins: DEN is latched once per frame at line 48, and a line in
// the display window whose low three bits match the vertical scroll is a bad
// line, on which the chip fetches the character row.
inline void vic_start_line() {
    const int32_t line = machine.raster_line;
    const uint8_t control = machine.vic_regs[0x11];
    if (line == vic_den_line) {
        machine.den_latched = (control >> 4) & 1;
    }
    machine.bad_line = machine.den_latched != 0 && line >= vic_first_bad_line &&
                       line <= vic_last_bad_line && (line & 7) == (control & 7);
}

// One cycle of the beam; true when it completes a frame (the vertical
// blank, which the clock passes on to the time-of-day clocks).
inline bool vic_beam_step() {
    if (++machine.line_cycle < vic_cycles_per_line) {
        vic_raster_compare();
        return false;
    }
    machine.line_cycle = 0;
    bool frame_done = false;
    if (++machine.raster_line == vic_lines_per_frame) {
        machine.raster_line = 0;
        ++machine.frame;
        frame_done = true;
    }
    vic_start_line();
    return frame_done;
}

// ---- quiet ticks of the beam -------------------------------------------------
//
// A tick of the beam is quiet (clock.h) when it only moves the beam on: it
// does not end the frame and passes no raster compare that would set a new
// flag.

// The bad-line state that line `line` (this frame, not before the current
// line) will take at its start if no register is written until then: DEN is
// latched anew when the beam passes the start of line 48.
inline bool vic_bad_line_ahead(int32_t line) {
    const uint8_t control = machine.vic_regs[0x11];
    const int32_t den = line >= vic_den_line && machine.raster_line < vic_den_line
                            ? (control >> 4) & 1
                            : machine.den_latched;
    return den != 0 && line >= vic_first_bad_line && line <= vic_last_bad_line &&
           (line & 7) == (control & 7);
}

// The beam's ticks are quiet up to the end of the frame (which advances the
// time-of-day clocks) and up to a raster compare that would set a new flag.
// Starting a line is quiet: with no register written it only moves the line
// counter, latches DEN at line 48 and decides the bad line, all known ahead.
inline int32_t vic_beam_quiet_ticks() {
    const int32_t line = machine.raster_line;
    const int32_t cycle = machine.line_cycle;
    int32_t quiet = (vic_lines_per_frame - 1 - line) * vic_cycles_per_line +
                    (vic_cycles_per_line - 1 - cycle);
    const int32_t compare = machine.raster_compare;
    if (!(machine.vic_irq_flags & vic_irq_raster) && compare >= line &&
        compare < vic_lines_per_frame) {
        // The tick that reaches the compare cycle of the compare line.
        int32_t reach = -1;
        if (compare == line) {
            const int32_t compare_cycle = line == 0 ? 2 : 1;
            if (cycle < compare_cycle) reach = compare_cycle - cycle;
        } else {
            reach = (vic_cycles_per_line - cycle) + (compare - line - 1) * vic_cycles_per_line + 1;
        }
        if (reach >= 0 && reach - 1 < quiet) quiet = reach - 1;
    }
    return quiet > 0 ? quiet : 0;
}

// n quiet ticks of the beam; n must not exceed
// vic_beam_quiet_ticks().
inline void vic_beam_advance_quiet(int32_t n) {
    QUORLINGS_CHECK(n >= 0 && n <= vic_beam_quiet_ticks());
    const int32_t total = machine.line_cycle + n;
    if (total < vic_cycles_per_line) {
        machine.line_cycle = total;
        return;
    }
    const int32_t line = machine.raster_line + total / vic_cycles_per_line;
    machine.line_cycle = total % vic_cycles_per_line;
    machine.bad_line = vic_bad_line_ahead(line);
    if (line >= vic_den_line && machine.raster_line < vic_den_line) {
        machine.den_latched = (machine.vic_regs[0x11] >> 4) & 1;
    }
    machine.raster_line = line;
}

// The five line cycles in which sprite i's pointer and data are fetched end
// at cycle (58 + 2i) mod 63. Bit i of entry c is set when cycle c lies in
// sprite i's window.
inline constexpr std::array<uint8_t, vic_cycles_per_line> vic_sprite_window_mask = [] {
    std::array<uint8_t, vic_cycles_per_line> mask{};
    for (int32_t c = 0; c < vic_cycles_per_line; ++c) {
        for (int32_t i = 0; i < 8; ++i) {
            const int32_t last = (58 + 2 * i) % vic_cycles_per_line;
            if ((c - last + 67) % vic_cycles_per_line <= 4) {
                mask[c] = static_cast<uint8_t>(mask[c] | (1u << i));
            }
        }
    }
    return mask;
}();

// Sprite i is fetched on line L when L lies in the h lines starting one after
// its Y position, compared in 8 bits, so a small Y matches again 256 lines
// further down. Sprites 0-2 are fetched at the end of the line before, so
// they are tested against the next line number (312 on the last line).
inline bool vic_sprite_fetched_on(int32_t i, int32_t raster_line) {
    const int32_t line = raster_line + (i < 3 ? 1 : 0);
    const int32_t y = machine.vic_regs[1 + 2 * i];
    const int32_t height = (machine.vic_regs[0x17] >> i) & 1 ? 42 : 21;
    return ((line - y - 1) & 0xFF) < height;
}

inline bool vic_sprite_fetched(int32_t i) {
    return vic_sprite_fetched_on(i, machine.raster_line);
}

// Whether the chip holds the bus at line cycle c of the current line.
inline bool vic_stalls_at(int32_t c) {
    if (machine.bad_line && c >= vic_bad_line_first_cycle && c <= vic_bad_line_last_cycle) {
        return true;
    }
    unsigned candidates = machine.vic_regs[0x15] & vic_sprite_window_mask[c];
    while (candidates) {
        const int32_t i = std::countr_zero(candidates);
        if (vic_sprite_fetched(i)) return true;
        candidates &= candidates - 1;
    }
    return false;
}

inline bool bus_stalled() {
    return machine.vic_dma_enabled && vic_stalls_at(machine.line_cycle);
}

// The same rule for a whole line at once: bit c is set when the chip holds
// the bus at line cycle c. It depends on the line, its bad-line state and
// the sprite registers; the scheduler keeps the patterns it has worked out
// (clock.h) until a tick that is not quiet or a write.
inline constexpr uint64_t vic_bad_line_stall_mask =
    ((uint64_t{1} << (vic_bad_line_last_cycle + 1)) - 1) &
    ~((uint64_t{1} << vic_bad_line_first_cycle) - 1);

// Bit c of entry i: cycle c lies in sprite i's fetch window.
inline constexpr std::array<uint64_t, 8> vic_sprite_stall_masks = [] {
    std::array<uint64_t, 8> masks{};
    for (int32_t c = 0; c < vic_cycles_per_line; ++c) {
        for (int32_t i = 0; i < 8; ++i) {
            if ((vic_sprite_window_mask[c] >> i) & 1) masks[i] |= uint64_t{1} << c;
        }
    }
    return masks;
}();


// Cycles from line cycle c on, in a line with this stall pattern, on which
// the bus is free, up to the next held cycle or the end of the line.
inline int32_t vic_free_cycles(uint64_t stalls, int32_t c) {
    const uint64_t ahead = stalls >> c;
    const int32_t free = ahead ? std::countr_zero(ahead) : 64;
    return free < vic_cycles_per_line - c ? free : vic_cycles_per_line - c;
}

// The sprite fetches' part of line `line`'s stall pattern, worked out from
// the registers as they stand.
inline uint64_t vic_sprite_stalls_computed(int32_t line) {
    uint64_t mask = 0;
    unsigned enabled = machine.vic_regs[0x15];
    while (enabled) {
        const int32_t i = std::countr_zero(enabled);
        if (vic_sprite_fetched_on(i, line)) mask |= vic_sprite_stall_masks[i];
        enabled &= enabled - 1;
    }
    return mask;
}

// Registers whose reads have no side effect and whose value quiet ticks
// leave alone while the beam stays within its line: $11 and $12 hold the
// raster line, which changes only at a line's start. A reader may take them
// before the chip is brought up through such ticks.
inline bool vic_read_steady_within_line(uint8_t reg) {
    return reg == 0x11 || reg == 0x12;
}

// The other registers read the same before and after quiet ticks: only a
// tick that is not quiet sets an interrupt flag ($19, whose bit 7 is the
// output), and no tick sets the collision registers ($1E, $1F, which clear
// when read) or changes what was written. A reader may take them before
// the chip is brought up through such ticks.
inline bool vic_read_steady_while_quiet(uint8_t reg) {
    return !vic_read_steady_within_line(reg);
}

// What $D011 or $D012 reads while the beam is on line `line`, as long as
// neither is written: the raster counter, whose bit 8 $D011 shows in bit 7
// in place of the compare bit.
inline uint8_t vic_raster_register_on_line(uint8_t reg, int32_t line) {
    if (reg == 0x12) return static_cast<uint8_t>(line & 0xFF);
    return static_cast<uint8_t>((machine.vic_regs[0x11] & 0x7F) | ((line & 0x100) ? 0x80 : 0));
}

inline uint8_t vic_read(uint8_t reg) {
    uint8_t* regs = machine.vic_regs;
    switch (reg) {
    case 0x11:
    case 0x12:
        return vic_raster_register_on_line(reg, machine.raster_line);
    case 0x19: {
        // Unused bits read 1; bit 7 mirrors the chip's IRQ output.
        return static_cast<uint8_t>(machine.vic_irq_flags | 0x70 |
                                    (vic_irq_output() ? 0x80 : 0));
    }
    case 0x1E:
    case 0x1F: {
        // The collision registers clear when read.
        const uint8_t value = regs[reg];
        regs[reg] = 0;
        return value;
    }
    default:
        // $2F-$3F are not connected and read as an open bus of 1s.
        return reg >= 0x2F ? 0xFF : regs[reg];
    }
}

inline void vic_write(uint8_t reg, uint8_t value) {
    machine.vic_regs[reg] = value;
    switch (reg) {
    case 0x11:
        // Bit 7 is bit 8 of the compare line. Scroll and DEN act only at the
        // start of the next line or of line 48.
        machine.raster_compare = (machine.raster_compare & 0xFF) | ((value & 0x80) << 1);
        break;
    case 0x12:
        machine.raster_compare = (machine.raster_compare & 0x100) | value;
        break;
    case 0x19:
        // Writing a 1 acknowledges that flag.
        machine.vic_irq_flags = static_cast<uint8_t>(machine.vic_irq_flags & ~value & vic_irq_sources);
        break;
    default:
        break;
    }
}
