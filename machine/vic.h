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
#include <cstring>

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

// ---- many ticks at once ------------------------------------------------------
//
// clock_tick above is the literal rule for one cycle. clock_run(n) has exactly
// the effect of n clock_ticks, but takes the ticks in which nothing but
// counting happens ("quiet" ticks) in one step. A tick is quiet when:
//   - both CIAs are quiet (cia_quiet_ticks): their running timers only count
//     down and no interrupt output changes;
//   - the datasette only counts its pulse down (datasette_quiet_ticks);
//   - the beam does not end the frame and passes no raster compare that would
//     set a new flag (vic_beam_quiet_ticks);
//   - no NMI edge is about to be seen.
// Then IRQ, NMI and I stay as they are, so every interrupt sample of the
// quiet ticks is the same, and the counters move linearly. Any other tick is
// taken by clock_tick itself.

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

// n quiet ticks of the beam; n must not exceed vic_beam_quiet_ticks().
inline void vic_beam_advance_quiet(int32_t n) {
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

inline int32_t clock_quiet_ticks(bool tape_running) {
    if (machine.cia2.irq_line && !machine.nmi_line_prev) return 0;
    int32_t quiet = vic_beam_quiet_ticks();
    const int32_t c1 = cia_quiet_ticks(machine.cia1);
    if (c1 < quiet) quiet = c1;
    const int32_t c2 = cia_quiet_ticks(machine.cia2);
    if (c2 < quiet) quiet = c2;
    const int32_t t = datasette_quiet_ticks(tape_running);
    if (t < quiet) quiet = t;
    return quiet;
}

// The interrupt sample of a quiet tick: the lines do not move in one, so it
// is the sample of the tick before.
inline uint8_t clock_quiet_sample() {
    return static_cast<uint8_t>((irq_line_asserted() && !machine.flag_i ? 1 : 0) |
                                (machine.nmi_edge ? 2 : 0));
}

// Learns the quiet ticks ahead (clock_quiet_left), what moves in them
// (clock_counting) and their interrupt sample (clock_sample). What moves
// stays so while only quiet ticks pass (a timer that settles into idleness
// is simply stepped to no effect), and the motor line is only moved by a
// port write, which makes everything be learnt anew.
[[gnu::noinline]] inline void clock_learn_quiet_moving(bool tape_running) {
    clock_quiet_left = clock_quiet_ticks(tape_running);
    clock_counting = static_cast<uint8_t>((cia_timers_move(machine.cia1) ? clock_counts_cia1 : 0) |
                                          (cia_timers_move(machine.cia2) ? clock_counts_cia2 : 0) |
                                          (tape_running ? clock_counts_tape : 0));
}

inline void clock_learn_quiet() {
    clock_sample = clock_quiet_sample();
    const bool tape_running = datasette_running();
    if (!tape_running && cia_idle(machine.cia1) && cia_idle(machine.cia2)) {
        // Only the beam moves (an idle CIA 2 has its output off: no NMI edge).
        clock_quiet_left = vic_beam_quiet_ticks();
        clock_counting = 0;
        return;
    }
    clock_learn_quiet_moving(tape_running);
}

// Slots 0..k-1 of the 16-slot interrupt history as byte masks over its two
// little-endian words, for k = 0..16: slots start..end-1 are
// prefix[end] & ~prefix[start] on each word.
struct history_slot_mask {
    uint64_t low;   // slots 0-7
    uint64_t high;  // slots 8-15
};
inline constexpr std::array<history_slot_mask, 17> history_prefix_masks = [] {
    std::array<history_slot_mask, 17> masks{};
    for (int32_t k = 0; k <= 16; ++k) {
        masks[k].low = k >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * k)) - 1;
        masks[k].high = k <= 8 ? 0 : k >= 16 ? ~uint64_t{0} : (uint64_t{1} << (8 * (k - 8))) - 1;
    }
    return masks;
}();

// Appends n equal samples to the current step's interrupt history: the
// stored slots history_len..15 that the n ticks reach. Done on two words;
// the other bytes keep their value.
inline void clock_record_samples(uint8_t sample, int32_t n) {
    const int32_t start = machine.history_len;
    machine.history_len = start + n;
    if (start >= 16 || n <= 0) return;
    const uint64_t splat = sample * 0x0101010101010101ull;
    if (start == 0 && n <= 8) {
        // The usual case: a whole step of up to eight ticks, in one word.
        uint64_t word;
        std::memcpy(&word, machine.irq_history, sizeof word);
        const uint64_t mask = history_prefix_masks[n].low;
        word = (word & ~mask) | (splat & mask);
        std::memcpy(machine.irq_history, &word, sizeof word);
        return;
    }
    const int32_t end = start + n < 16 ? start + n : 16;
    uint64_t words[2];
    std::memcpy(words, machine.irq_history, sizeof words);
    const uint64_t low = history_prefix_masks[end].low & ~history_prefix_masks[start].low;
    const uint64_t high = history_prefix_masks[end].high & ~history_prefix_masks[start].high;
    words[0] = (words[0] & ~low) | (splat & low);
    words[1] = (words[1] & ~high) | (splat & high);
    std::memcpy(machine.irq_history, words, sizeof words);
}

// The chips' part of n quiet ticks, without their interrupt samples.
// The counters that move (clock_counting) count down together.
inline void clock_advance_counters(int32_t n) {
    const uint8_t counting = clock_counting;
    if (counting & clock_counts_cia1) cia_advance_quiet(machine.cia1, n);
    if (counting & clock_counts_cia2) cia_advance_quiet(machine.cia2, n);
    if (counting & clock_counts_tape) tape.countdown -= n;
}

// The chips' part of n quiet ticks, without their interrupt samples; the
// quiet ticks ahead must be known (clock_learn_quiet).
[[gnu::always_inline]] inline void clock_advance_quiet_chips(int32_t n) {
    machine.cycles += static_cast<uint64_t>(n);
    if (clock_counting) clock_advance_counters(n);
    vic_beam_advance_quiet(n);
    machine.nmi_line_prev = machine.cia2.irq_line != 0;
}

// n quiet ticks at once; n must not exceed clock_quiet_ticks().
inline void clock_advance_quiet(int32_t n) {
    clock_advance_quiet_chips(n);
    clock_record_samples(clock_sample, n);
}

// The CPU changed an input of the interrupt samples (I, the NMI edge, or
// CIA 1's output by reading its data register) without the chips moving.
inline void clock_inputs_changed() {
    if (clock_quiet_left >= 0) clock_sample = clock_quiet_sample();
}

// The chips moved n ticks on: the free run ahead (clock_free_until) shrinks
// with them. A tick that was not quiet has already dropped it (clock_forget).
inline void clock_free_run_passed(int32_t n) {
    clock_free_until = clock_free_until > n ? clock_free_until - n : 0;
}

// Drops what clock_run and the stall check remember about the chips; called
// whenever their state may have changed other than by quiet ticks.
inline void clock_forget() {
    clock_quiet_left = -1;
    vic_stall_mask_line = -1;
    clock_free_until = 0;
}

// Exactly n clock_ticks. The quiet ticks ahead are remembered in
// clock_quiet_left between calls; that count stays true while only quiet
// ticks pass and the CPU only reads (a read of an interrupt control register
// can end an interrupt assertion, which leaves every quiet tick quiet). Any
// other change to the chips' inputs (an I/O or port write, a native routine,
// anything done between cpu_step calls) sets it back to unknown (-1).
[[gnu::noinline]] inline void clock_run_ticks(int32_t n) {
    while (n > 0) {
        if (clock_quiet_left < 0) clock_learn_quiet();
        if (clock_quiet_left == 0) {
            clock_tick();
            clock_forget();
            --n;
            continue;
        }
        const int32_t quiet = clock_quiet_left < n ? clock_quiet_left : n;
        clock_advance_quiet(quiet);
        clock_quiet_left -= quiet;
        n -= quiet;
    }
}

// The usual case inline: all n ticks quiet.
inline void clock_run(int32_t n) {
    if (clock_quiet_left < 0) clock_learn_quiet();
    if (n <= clock_quiet_left) {
        clock_advance_quiet(n);
        clock_quiet_left -= n;
        return;
    }
    clock_run_ticks(n);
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
// the bus at line cycle c. Depends on the line, its bad-line state and the
// sprite registers, so it is kept (vic_stall_mask, for the line number in
// vic_stall_mask_line) only until a tick that is not quiet or a write.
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

// The sprite fetches' part of line `line`'s stall pattern. The patterns of
// the lines asked for are remembered (vic_sprite_stall_memo) for as long as
// registers $00-$17, which hold every sprite position, height and enable
// bit, read as they did when they were worked out.
inline void vic_sprite_stall_memo_sync() {
    vic_sprite_stall_memo_t& memo = vic_sprite_stall_memo;
    if (std::memcmp(memo.registers, machine.vic_regs, sizeof memo.registers) != 0) {
        std::memcpy(memo.registers, machine.vic_regs, sizeof memo.registers);
        std::memset(memo.known, 0, sizeof memo.known);
    }
}

// The same, with the memo known to match the registers.
inline uint64_t vic_sprite_stalls_synced(int32_t line) {
    vic_sprite_stall_memo_t& memo = vic_sprite_stall_memo;
    if (!memo.known[line]) {
        uint64_t mask = 0;
        unsigned enabled = machine.vic_regs[0x15];
        while (enabled) {
            const int32_t i = std::countr_zero(enabled);
            if (vic_sprite_fetched_on(i, line)) mask |= vic_sprite_stall_masks[i];
            enabled &= enabled - 1;
        }
        memo.masks[line] = mask;
        memo.known[line] = 1;
    }
    return memo.masks[line];
}

inline uint64_t vic_sprite_stalls_of(int32_t line) {
    vic_sprite_stall_memo_sync();
    return vic_sprite_stalls_synced(line);
}

// The whole stall pattern of a line of this frame (0..311) while nothing
// writes to the chip, with the memo known to match the registers.
inline uint64_t vic_stall_mask_synced(int32_t line, bool bad_line) {
    if (!machine.vic_dma_enabled) return 0;
    return vic_sprite_stalls_synced(line) | (bad_line ? vic_bad_line_stall_mask : 0);
}

inline uint64_t vic_stall_mask_of(int32_t line, bool bad_line) {
    if (!machine.vic_dma_enabled) return 0;
    const uint64_t sprites =
        line >= 0 && line < vic_lines_per_frame ? vic_sprite_stalls_of(line) : [&] {
            uint64_t mask = 0;
            for (int32_t i = 0; i < 8; ++i) {
                if (((machine.vic_regs[0x15] >> i) & 1) && vic_sprite_fetched_on(i, line)) {
                    mask |= vic_sprite_stall_masks[i];
                }
            }
            return mask;
        }();
    return sprites | (bad_line ? vic_bad_line_stall_mask : 0);
}

inline uint64_t vic_line_stall_mask() {
    return vic_stall_mask_of(machine.raster_line, machine.bad_line != 0);
}

// Cycles from line cycle c (free) on which the bus stays free before the
// next held cycle or the end of the line.
inline int32_t vic_free_run_from(int32_t c) {
    const uint64_t ahead = vic_stall_mask >> c;
    const int32_t free = ahead ? std::countr_zero(ahead) : 64;
    return free < vic_cycles_per_line - c ? free : vic_cycles_per_line - c;
}

inline bool vic_stall_mask_says(int32_t c) {
    if (vic_stall_mask_line != machine.raster_line) {
        vic_stall_mask = vic_line_stall_mask();
        vic_stall_mask_line = machine.raster_line;
    }
    return (vic_stall_mask >> c) & 1;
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
