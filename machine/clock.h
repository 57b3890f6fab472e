// The clock: the order of work within one machine cycle, and the scheduler
// that lets many cycles pass at once without changing what they do.
//
// One clock_tick is one cycle of the 6510. Within a tick the work is done in
// this order, and the order is part of the timing (each step is labelled
// with its number in clock_tick):
//
//   1. the cycle counter;
//   2. CIA 1, then CIA 2 (cia.h);
//   3. the datasette (datasette.h): a pulse that ends raises CIA 1's FLAG
//      input, which the chip sees only in the next tick;
//   4. the raster beam (vic.h): 63 cycles per line, 312 lines per PAL frame
//      (19656 ticks); the raster compare, the end of a line and of a frame,
//      which advances both time-of-day clocks, the DEN latch at line 48 and
//      the bad-line decision for each new line;
//   5. the interrupt lines: IRQ is CIA 1's output or the video chip's; NMI is
//      edge-triggered on CIA 2's output;
//   6. one interrupt sample for the CPU, which looks at the samples of an
//      instruction's ticks to decide whether an interrupt is taken next.
//
// clock_tick is the literal rule, and the reference that the fast paths are
// tested against. The scheduler below (clock_run, clock_catch_up) has
// exactly the effect of a number of clock_ticks, but takes the ticks in
// which nothing but counting happens in one step, and lets the bus cycles of
// the CPU run ahead of the chips where nothing could tell the difference
// (bus.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "machine/check.h"
#include "machine/cia.h"
#include "machine/datasette.h"
#include "machine/machine_state.h"
#include "machine/vic.h"

// ---- the scheduler's state -------------------------------------------------
//
// Beside the record, never part of it. Two kinds of field:
//   - work held back: bus cycles of the current cpu_step or cpu_run that the
//     chips have not been brought up to. Always 0 outside those calls, so
//     there the record alone is the machine.
//   - knowledge: facts worked out from the record (how many ticks ahead are
//     quiet, what moves in them, the bus stall patterns). A cache, never read
//     as the truth: each entry is dropped (clock_forget) whenever the chips
//     change other than through quiet ticks, and cpu_step and cpu_run drop
//     all of it on entry, since a caller may have written into the record.
//     The bus stall patterns (the sprite memo, the lines worked out ahead)
//     are kept with the registers they follow from, and checked against
//     them before they are used again.

// The whole stall patterns of the frame's lines as worked out ahead of the
// beam (vic_stall_mask_ahead). A line's pattern follows from the registers
// $00-$17 (sprite positions, heights and enables; $11 for the bad lines),
// the latched DEN bit and whether the chip stalls the bus at all, in every
// frame alike: entry l holds while known[l] equals epoch, and the epoch
// moves on whenever those inputs differ from the ones kept in `inputs`.
// Nothing but a forget (clock_forget moves generation on) can change them,
// so they are compared once per generation, and the patterns outlive the
// forgets at the start of every cpu_run. While the latched DEN bit differs
// from the register's, a line's bad-line state depends on where the beam
// was when it was worked out, so the entries then last one generation only.
struct stall_ahead_memo {
    uint32_t generation;
    uint32_t checked;  // the generation in which the inputs were compared
    uint32_t epoch;
    uint8_t inputs[0x18 + 2];
    uint32_t known[312];
    uint64_t masks[312];
};

// The sprite part of each line's stall pattern, for video registers $00-$17
// as copied into `registers`.
struct sprite_stall_memo {
    uint8_t registers[0x18];
    uint8_t known[312];
    uint64_t masks[312];
};

struct clock_schedule {
    // Held back: bus cycles made but not yet handed to the chips (bus.h).
    int32_t deferred;
    // Held back: how many of the oldest deferred ticks already have their
    // interrupt samples in the history of the step they belong to (cpu_run).
    int32_t presampled;
    // Held back: the first history_zeros slots of the interrupt history (all
    // 16 from 16 on) are 0, written by steps of a cpu_run whose samples were
    // all 0, but not yet stored (clock_store_history).
    int32_t history_zeros;
    // Known: quiet ticks ahead of the chips' present state, or -1: not known.
    int32_t quiet_left;
    // Known while quiet_left is: what moves in those ticks (clock_counts_*)
    // and the interrupt sample they all give.
    uint8_t counting;
    uint8_t sample;
    // Known: deferred ticks up to which every bus cycle falls on a free bus,
    // in the deferred ticks' line and the free lines after it; 0: not known.
    int32_t free_until;
    // How many whole free lines after its own a free run is followed into:
    // cpu_run looks ahead, cpu_step, which forgets everything at its next
    // call, only to the next line.
    int32_t free_lines_ahead;
    // Known: the stall pattern of line stall_mask_line (-1: none).
    uint64_t stall_mask;
    int32_t stall_mask_line;
    // Known: the stall patterns of the lines that the deferred ticks have
    // reached or looked into, kept while what they follow from holds.
    stall_ahead_memo stalls_ahead;
    // Known: the sprite stall patterns of the lines asked for so far.
    sprite_stall_memo sprite_stalls;
};

inline constexpr uint8_t clock_counts_cia1 = 0x01;
inline constexpr uint8_t clock_counts_cia2 = 0x02;
inline constexpr uint8_t clock_counts_tape = 0x04;

extern clock_schedule schedule;
// 1: cpu_step ticks every bus cycle at once through cpu_read and cpu_write,
// the literal reference path (tests compare the two).
extern int32_t clock_exact_steps;

// Nothing held back, nothing known.
void clock_schedule_reset();

// ---- one tick ----------------------------------------------------------------

// The IRQ input of the CPU: CIA 1's output or the video chip's.
inline bool irq_line_asserted() {
    return machine.cia1.irq_line != 0 || vic_irq_output();
}

// One interrupt sample: bit 0 an IRQ the CPU would take (the line asserted
// with I clear), bit 1 an NMI edge not yet serviced.
inline uint8_t interrupt_sample(bool irq) {
    return static_cast<uint8_t>((irq && !machine.flag_i ? 1 : 0) | (machine.nmi_edge ? 2 : 0));
}

inline void clock_tick() {
    // 1. The cycle counter.
    ++machine.cycles;
    // 2. The CIAs.
    cia_tick(machine.cia1);
    cia_tick(machine.cia2);
    // 3. The datasette, wired to CIA 1's FLAG input.
    if (datasette_step()) cia_flag_input(machine.cia1);
    // 4. The beam; the vertical blank is the time-of-day clocks' 50 Hz input.
    if (vic_beam_step()) {
        cia_tod_tick(machine.cia1);
        cia_tod_tick(machine.cia2);
    }
    // 5. The interrupt lines. NMI reacts to the rising edge only; the CPU
    // clears nmi_edge when it services it, and a level that stays high does
    // not set it again.
    const bool irq = irq_line_asserted();
    const int32_t nmi_level = machine.cia2.irq_line != 0;
    if (nmi_level && !machine.nmi_line_prev) {
        machine.nmi_edge = 1;
    }
    machine.nmi_line_prev = nmi_level;
    // 6. The interrupt sample of this tick.
    if (machine.history_len < 16) {
        machine.irq_history[machine.history_len] = interrupt_sample(irq);
    }
    ++machine.history_len;
}

// ---- many ticks at once -------------------------------------------------------
//
// clock_tick above is the literal rule for one cycle. clock_run(n) has exactly
// the effect of n clock_ticks, but takes the ticks in which nothing but
// counting happens ("quiet" ticks) in one step. A tick is quiet when:
//   - both CIAs are quiet (cia_quiet_ticks): their running timers only count
//     down, or reach an underflow that nobody sees at once (a one-shot timer
//     whose interrupt is masked, worked out in closed form), and no
//     interrupt output changes;
//   - the datasette only counts its pulse down (datasette_quiet_ticks);
//   - the beam does not end the frame and passes no raster compare that would
//     set a new flag (vic_beam_quiet_ticks);
//   - no NMI edge is about to be seen.
// Then IRQ, NMI and I stay as they are, so every interrupt sample of the
// quiet ticks is the same, and the counters move linearly. Any other tick is
// taken by clock_tick itself.

inline int32_t clock_quiet_ticks(bool tape_running) {
    // The next tick is not quiet when an NMI edge is about to be seen, an
    // interrupt output is about to change or a pulse ends in it: known at a
    // glance, before the counters are looked at.
    if ((machine.cia2.irq_line && !machine.nmi_line_prev) ||
        cia_output_about_to_change(machine.cia1) || cia_output_about_to_change(machine.cia2) ||
        (tape_running && tape.countdown <= 1)) {
        return 0;
    }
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
    return interrupt_sample(irq_line_asserted());
}

// The CPU changed an input of the interrupt samples (I, the NMI edge, or
// CIA 1's output by reading its data register) without the chips moving.
//
// What this keeps true, and what every change of an input must therefore
// do: while the quiet ticks ahead are known (quiet_left >= 0), their sample
// (schedule.sample) is the one the present inputs give. A change by the CPU
// first takes the samples of the deferred ticks before it
// (clock_sample_deferred), then calls this; a write to a chip or the port
// learns the quiet ticks anew or forgets them (deferred_write_chip); a
// native routine or a caller between steps makes them be forgotten.
inline void clock_inputs_changed() {
    if (schedule.quiet_left >= 0) schedule.sample = clock_quiet_sample();
}

// The same, as checked wherever the quiet ticks' sample is written into a
// step's history.
inline bool clock_sample_is_live() {
    return schedule.quiet_left < 0 || schedule.sample == clock_quiet_sample();
}

// Learns the quiet ticks ahead (schedule.quiet_left), what moves in them
// (schedule.counting) and their interrupt sample (schedule.sample). What moves
// stays so while only quiet ticks pass (a timer that settles into idleness
// is simply stepped to no effect), and the motor line is only moved by a
// port write, which makes everything be learnt anew.
[[gnu::noinline]] inline void clock_learn_quiet_moving(bool tape_running) {
    schedule.quiet_left = clock_quiet_ticks(tape_running);
    // With no quiet tick ahead what counts is never used.
    if (schedule.quiet_left == 0) return;
    schedule.counting = static_cast<uint8_t>((cia_timers_move(machine.cia1) ? clock_counts_cia1 : 0) |
                                          (cia_timers_move(machine.cia2) ? clock_counts_cia2 : 0) |
                                          (tape_running ? clock_counts_tape : 0));
}

inline void clock_learn_quiet() {
    schedule.sample = clock_quiet_sample();
    const bool tape_running = datasette_running();
    if (!tape_running && cia_idle(machine.cia1) && cia_idle(machine.cia2)) {
        // Only the beam moves (an idle CIA 2 has its output off: no NMI edge).
        schedule.quiet_left = vic_beam_quiet_ticks();
        schedule.counting = 0;
        return;
    }
    clock_learn_quiet_moving(tape_running);
}

// After a write to the video chip's registers at $18 and above (the
// interrupt flags and mask, the pointers, the colours), with the quiet ticks
// known before it: the write changes only the beam's part of them and the
// IRQ line. The part of the CIAs, the tape and the NMI edge is at least the
// count known before, so the smaller of that and the beam's own part is a
// count of quiet ticks, at worst short of all of them (a tick then taken
// alone, after which all is learnt anew). What moves in them is unchanged.
inline void clock_learn_quiet_after_video_write(int32_t known_before) {
    QUORLINGS_CHECK(known_before >= 0);
    schedule.sample = clock_quiet_sample();
    const int32_t beam = vic_beam_quiet_ticks();
    schedule.quiet_left = beam < known_before ? beam : known_before;
}

// After a write to a CIA's registers, with the quiet ticks known before it:
// the write changes only that chip's part of them (its timers, its mask and
// so its output) and nothing of the other chip, the tape or the beam, whose
// parts are at least the count known before. A write never moves the
// interrupt output at once (a newly enabled flag is asserted through the
// next ticks, which cia_quiet_ticks sees coming), so the NMI edge part holds
// too. The smaller of that count and the chip's own part is a count of quiet
// ticks, at worst short of all of them (a tick then taken alone, after which
// all is learnt anew). Of what moves in them only the chip's bit can change.
inline void clock_learn_quiet_after_cia_write(const cia_state& chip, uint8_t chip_bit,
                                              int32_t known_before) {
    QUORLINGS_CHECK(known_before >= 0);
    schedule.sample = clock_quiet_sample();
    const int32_t own = cia_quiet_ticks(chip);
    schedule.quiet_left = own < known_before ? own : known_before;
    schedule.counting = static_cast<uint8_t>((schedule.counting & ~chip_bit) |
                                             (cia_timers_move(chip) ? chip_bit : 0));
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

// Stores the zero samples held back (schedule.history_zeros); done before
// anything else writes the history (clock_record_samples, and clock_run_ticks
// before its clock_ticks) and before the record is handed back.
[[gnu::noinline]] inline void clock_store_held_zeros() {
    const history_slot_mask& zeros =
        history_prefix_masks[schedule.history_zeros < 16 ? schedule.history_zeros : 16];
    uint64_t words[2];
    std::memcpy(words, machine.irq_history, sizeof words);
    words[0] &= ~zeros.low;
    words[1] &= ~zeros.high;
    std::memcpy(machine.irq_history, words, sizeof words);
    schedule.history_zeros = 0;
}

inline void clock_store_history() {
    if (schedule.history_zeros) clock_store_held_zeros();
}

// Appends n equal samples to the current step's interrupt history: the
// stored slots history_len..15 that the n ticks reach. Done on two words;
// the other bytes keep their value.
inline void clock_record_samples(uint8_t sample, int32_t n) {
    clock_store_history();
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
// The counters that move (schedule.counting) count down together.
inline void clock_advance_counters(int32_t n) {
    const uint8_t counting = schedule.counting;
    if (counting & clock_counts_cia1) cia_advance_quiet(machine.cia1, n);
    if (counting & clock_counts_cia2) cia_advance_quiet(machine.cia2, n);
    if (counting & clock_counts_tape) tape.countdown -= n;
}

// The chips' part of n quiet ticks, without their interrupt samples; the
// quiet ticks ahead must be known (clock_learn_quiet).
[[gnu::always_inline]] inline void clock_advance_quiet_chips(int32_t n) {
    machine.cycles += static_cast<uint64_t>(n);
    if (schedule.counting) clock_advance_counters(n);
    vic_beam_advance_quiet(n);
    machine.nmi_line_prev = machine.cia2.irq_line != 0;
}

// n quiet ticks at once; n must not exceed clock_quiet_ticks().
inline void clock_advance_quiet(int32_t n) {
    QUORLINGS_CHECK(n >= 0 && n <= clock_quiet_ticks(datasette_running()));
    QUORLINGS_CHECK(clock_sample_is_live());
    clock_advance_quiet_chips(n);
    clock_record_samples(schedule.sample, n);
}

// The chips moved n ticks on: the free run ahead (schedule.free_until) shrinks
// with them. It counts bus cycles on the line's stall pattern, which no tick
// of the chips changes (only a write to the video chip does, clock_forget).
inline void clock_free_run_passed(int32_t n) {
    schedule.free_until = schedule.free_until > n ? schedule.free_until - n : 0;
}

// Drops what clock_run and the stall check remember about the chips; called
// whenever their state may have changed other than by quiet ticks.
inline void clock_forget() {
    schedule.quiet_left = -1;
    schedule.stall_mask_line = -1;
    schedule.free_until = 0;
    stall_ahead_memo& ahead = schedule.stalls_ahead;
    if (++ahead.generation == 0) {
        ahead.checked = 0;
        ahead.generation = 1;
    }
}

// Exactly n clock_ticks. The quiet ticks ahead are remembered in
// schedule.quiet_left between calls; that count stays true while only quiet
// ticks pass and the CPU only reads (a read of an interrupt control register
// can end an interrupt assertion, which leaves every quiet tick quiet). Any
// other change to the chips' inputs (an I/O or port write, a native routine,
// anything done between cpu_step calls) sets it back to unknown (-1).
[[gnu::noinline]] inline void clock_run_ticks(int32_t n) {
    clock_store_history();
    while (n > 0) {
        if (schedule.quiet_left < 0) clock_learn_quiet();
        if (schedule.quiet_left == 0) {
            // A tick that is not quiet changes the chips beyond counting,
            // but writes no video register: the stall pattern of a line
            // stays what it was (a new frame starts a new line, whose
            // pattern is worked out anew).
            clock_tick();
            schedule.quiet_left = -1;
            --n;
            continue;
        }
        const int32_t quiet = schedule.quiet_left < n ? schedule.quiet_left : n;
        clock_advance_quiet(quiet);
        schedule.quiet_left -= quiet;
        n -= quiet;
    }
}

// The usual case inline: all n ticks quiet.
inline void clock_run(int32_t n) {
    if (schedule.quiet_left < 0) clock_learn_quiet();
    if (n <= schedule.quiet_left) {
        clock_advance_quiet(n);
        schedule.quiet_left -= n;
        return;
    }
    clock_run_ticks(n);
}

// ---- the bus stall patterns, as far as known -----------------------------------

// The sprite fetches' part of line `line`'s stall pattern. The patterns of
// the lines asked for are remembered (schedule.sprite_stalls) for as long as
// registers $00-$17, which hold every sprite position, height and enable
// bit, read as they did when they were worked out.
inline void vic_sprite_stall_memo_sync() {
    sprite_stall_memo& memo = schedule.sprite_stalls;
    if (std::memcmp(memo.registers, machine.vic_regs, sizeof memo.registers) != 0) {
        std::memcpy(memo.registers, machine.vic_regs, sizeof memo.registers);
        std::memset(memo.known, 0, sizeof memo.known);
    }
}

// The same, with the memo known to match the registers.
inline uint64_t vic_sprite_stalls_synced(int32_t line) {
    sprite_stall_memo& memo = schedule.sprite_stalls;
    if (!memo.known[line]) {
        memo.masks[line] = vic_sprite_stalls_computed(line);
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
    const uint64_t sprites = line >= 0 && line < vic_lines_per_frame
                                 ? vic_sprite_stalls_of(line)
                                 : vic_sprite_stalls_computed(line);
    return sprites | (bad_line ? vic_bad_line_stall_mask : 0);
}

inline uint64_t vic_line_stall_mask() {
    return vic_stall_mask_of(machine.raster_line, machine.bad_line != 0);
}

// Cycles from line cycle c (free) on which the bus stays free before the
// next held cycle or the end of the line.
inline int32_t vic_free_run_from(int32_t c) {
    return vic_free_cycles(schedule.stall_mask, c);
}

inline bool vic_stall_mask_says(int32_t c) {
    if (schedule.stall_mask_line != machine.raster_line) {
        // A line known ahead is the same pattern once the beam is on it.
        const stall_ahead_memo& ahead = schedule.stalls_ahead;
        const int32_t line = machine.raster_line;
        schedule.stall_mask = ahead.checked == ahead.generation && ahead.known[line] == ahead.epoch
                                  ? ahead.masks[line]
                                  : vic_line_stall_mask();
        schedule.stall_mask_line = machine.raster_line;
    }
    return (schedule.stall_mask >> c) & 1;
}

// The stall pattern of a line of the frame, as it is when the beam gets
// there (stall_ahead_memo says how long a worked-out one holds).
[[gnu::noinline]] inline uint64_t vic_stall_mask_ahead_computed(int32_t line) {
    stall_ahead_memo& ahead = schedule.stalls_ahead;
    if (ahead.checked != ahead.generation) {
        uint8_t inputs[sizeof ahead.inputs];
        std::memcpy(inputs, machine.vic_regs, 0x18);
        inputs[0x18] = static_cast<uint8_t>(machine.den_latched);
        inputs[0x19] = static_cast<uint8_t>(machine.vic_dma_enabled);
        const bool den_settled = machine.den_latched == ((machine.vic_regs[0x11] >> 4) & 1);
        if (!den_settled || std::memcmp(inputs, ahead.inputs, sizeof inputs) != 0) {
            std::memcpy(ahead.inputs, inputs, sizeof inputs);
            if (++ahead.epoch == 0) {
                std::memset(ahead.known, 0, sizeof ahead.known);
                ahead.epoch = 1;
            }
        }
        ahead.checked = ahead.generation;
        vic_sprite_stall_memo_sync();
    }
    if (ahead.known[line] != ahead.epoch) {
        ahead.masks[line] = vic_stall_mask_synced(line, vic_bad_line_ahead(line));
        ahead.known[line] = ahead.epoch;
    }
    return ahead.masks[line];
}

inline uint64_t vic_stall_mask_ahead(int32_t line) {
    const stall_ahead_memo& ahead = schedule.stalls_ahead;
    return ahead.checked == ahead.generation && ahead.known[line] == ahead.epoch
               ? ahead.masks[line]
               : vic_stall_mask_ahead_computed(line);
}

// ---- catching the chips up -------------------------------------------------------

// Hands the deferred ticks to the chips: those of earlier steps of a cpu_run
// are known quiet and already sampled; the rest run through clock_run.
[[gnu::noinline]] inline void clock_catch_up_now() {
    const int32_t total = schedule.deferred;
    int32_t n = total;
    schedule.deferred = 0;
    // Ticks of earlier steps of a cpu_run: known quiet, already sampled. They
    // and the quiet ticks after them, all of the rest in the usual case, go
    // in one advance; only the ticks past the presampled ones record their
    // samples. Any ticks left start with one that is not quiet.
    if (schedule.presampled) {
        const int32_t presampled = schedule.presampled;
        schedule.presampled = 0;
        const int32_t quiet = total < schedule.quiet_left ? total : schedule.quiet_left;
        QUORLINGS_CHECK(quiet >= presampled && quiet <= clock_quiet_ticks(datasette_running()));
        QUORLINGS_CHECK(clock_sample_is_live());
        clock_advance_quiet_chips(quiet);
        clock_record_samples(schedule.sample, quiet - presampled);
        schedule.quiet_left -= quiet;
        n -= quiet;
    }
    if (n) clock_run(n);
    clock_free_run_passed(total);
}

inline void clock_catch_up() {
    if (schedule.deferred) clock_catch_up_now();
}

// Before the CPU reads or changes an input of the interrupt samples (the
// NMI edge, I): the samples of the deferred ticks are brought up to date.
// When every deferred tick is quiet the chips may stay behind: quiet ticks
// move neither the NMI edge nor the interrupt lines, so their samples, all
// equal, go into the step's history as they are. Otherwise the chips are
// caught up.
inline void clock_sample_deferred() {
    QUORLINGS_CHECK(clock_sample_is_live());
    if (schedule.deferred <= schedule.quiet_left) {
        clock_record_samples(schedule.sample, schedule.deferred - schedule.presampled);
        schedule.presampled = schedule.deferred;
        return;
    }
    clock_catch_up();
}

