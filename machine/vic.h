// The clock tick and the video chip's timing (included from machine.h).
//
// One clock_tick is one cycle of the 6510. Within a tick the work is done in
// this order, and the order is part of the timing:
//
//   1. the cycle counter;
//   2. CIA 1, then CIA 2 (cia.h);
//   3. the datasette (datasette.h): a FLAG it raises is seen by CIA 1 only in
//      the next tick;
//   4. the raster beam: 63 cycles per line, 312 lines per PAL frame (19656
//      ticks); the raster compare, the end of a line and of a frame (which
//      advances both time-of-day clocks), the DEN latch at line 48 and the
//      bad-line decision for each new line;
//   5. the interrupt lines: IRQ is CIA 1's output or an enabled video
//      interrupt; NMI is edge-triggered on CIA 2's output;
//   6. one interrupt sample for the CPU, which looks at the samples of an
//      instruction's ticks to decide whether an interrupt is taken next.
//
// The video chip draws nothing. Modelled: its registers, the raster counter
// and raster interrupt, and the bus cycles it takes from the CPU: the 40
// character fetches of a bad line and the fetches of each enabled sprite.
// Not modelled: light pen, sprite collisions (the collision registers only
// return what was written there), the other interrupt sources, and the
// exact three-cycle hand-over before a stall (a read waits only while the
// chip actually holds the bus).
#pragma once

#include <array>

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

// The IRQ input of the CPU: CIA 1's output or an enabled video interrupt.
inline bool irq_line_asserted() {
    return machine.cia1.irq_line != 0 ||
           (machine.vic_irq_flags & machine.vic_regs[0x1A] & vic_irq_sources) != 0;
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

inline void vic_beam_step() {
    if (++machine.line_cycle < vic_cycles_per_line) {
        vic_raster_compare();
        return;
    }
    machine.line_cycle = 0;
    if (++machine.raster_line == vic_lines_per_frame) {
        machine.raster_line = 0;
        ++machine.frame;
        cia_tod_tick(machine.cia1);
        cia_tod_tick(machine.cia2);
    }
    vic_start_line();
}

inline void clock_tick() {
    ++machine.cycles;
    cia_tick(machine.cia1);
    cia_tick(machine.cia2);
    datasette_step();
    vic_beam_step();

    const bool irq = irq_line_asserted();
    // NMI reacts to the rising edge only; the CPU clears nmi_edge when it
    // services it, and a level that stays high does not set it again.
    const int32_t nmi_level = machine.cia2.irq_line != 0;
    if (nmi_level && !machine.nmi_line_prev) {
        machine.nmi_edge = 1;
    }
    machine.nmi_line_prev = nmi_level;

    if (machine.history_len < 16) {
        machine.irq_history[machine.history_len] = static_cast<uint8_t>(
            (irq && !machine.flag_i ? 1 : 0) | (machine.nmi_edge ? 2 : 0));
    }
    ++machine.history_len;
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
inline bool vic_sprite_fetched(int32_t i) {
    const int32_t line = machine.raster_line + (i < 3 ? 1 : 0);
    const int32_t y = machine.vic_regs[1 + 2 * i];
    const int32_t height = (machine.vic_regs[0x17] >> i) & 1 ? 42 : 21;
    return ((line - y - 1) & 0xFF) < height;
}

inline bool bus_stalled() {
    if (!machine.vic_dma_enabled) return false;
    const int32_t c = machine.line_cycle;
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

inline uint8_t vic_read(uint8_t reg) {
    uint8_t* regs = machine.vic_regs;
    switch (reg) {
    case 0x11:
        // Bit 7 reads the raster counter's bit 8, not the compare bit.
        return static_cast<uint8_t>((regs[0x11] & 0x7F) | ((machine.raster_line & 0x100) ? 0x80 : 0));
    case 0x12:
        return static_cast<uint8_t>(machine.raster_line & 0xFF);
    case 0x19: {
        // Unused bits read 1; bit 7 mirrors the chip's IRQ output.
        const bool active = (machine.vic_irq_flags & regs[0x1A] & vic_irq_sources) != 0;
        return static_cast<uint8_t>(machine.vic_irq_flags | 0x70 | (active ? 0x80 : 0));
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
