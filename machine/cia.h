// The two 6526 CIA chips (included from machine.h).
//
// Modelled: both 16-bit timers with their latches, continuous and one-shot
// mode, forced loads, timer B counting timer A underflows; the interrupt
// control register (mask, read-to-clear data register, output asserted one
// step late); the time-of-day clock, advanced once per video frame.
// Not modelled: anything on the I/O ports (port A reads its output register
// with the input lines high, port B reads $FF: no key is pressed), the serial
// shifter (the data register only stores), the CNT input (a timer set to count
// CNT edges never counts) and the time-of-day alarm.
//
// Timing. cia_tick is one phase-2 clock of the chip, called once per machine
// tick. The real chip does not act on a control-register write or a count
// enable at once: counting and loading travel through a two-stage pipeline,
// one stage per tick (the cia_pipe_* bits of the pipeline byte):
//
//   count0 -> count1   the count input was active last tick -> decrement now
//   load0  -> load1    a forced load was strobed last tick  -> load now
//
// So a timer started with a forced load is loaded one tick after the write and
// first decremented two ticks after that; a stopped timer still completes the
// decrement already in the pipeline. An interrupt source that becomes active
// in one step asserts the output in the next step (irq_pending carries it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/check.h"

// One 6526 CIA chip.
struct cia_state {
    uint16_t timer_a;      // live counter of timer A
    uint16_t timer_b;
    uint16_t latch_a;      // reload value of timer A
    uint16_t latch_b;
    uint8_t cra;           // control register A as written, LOAD bit (4) never stored
    uint8_t crb;
    uint8_t icr_mask;      // interrupt mask, bits 0-4
    uint8_t icr_data;      // interrupt flags; bit 7 once the output was asserted
    uint8_t pra;
    uint8_t prb;
    uint8_t ddra;
    uint8_t ddrb;
    uint8_t tod_tenths;
    uint8_t tod_sec;
    uint8_t tod_min;
    uint8_t tod_hr;        // BCD hours in bits 0-4, AM/PM in bit 7
    uint8_t sdr;
    uint8_t reserved[3];
    int32_t tod_divider;   // frames counted towards the next tenth, 0..4
    uint8_t pipe_a;        // timer A delay pipeline (cia_pipe_* bits)
    uint8_t pipe_b;
    uint8_t irq_pending;   // output goes active at the chip's next step
    uint8_t irq_line;      // interrupt output asserted
};

static_assert(sizeof(cia_state) == 32);
static_assert(offsetof(cia_state, timer_a) == 0);
static_assert(offsetof(cia_state, timer_b) == 2);
static_assert(offsetof(cia_state, latch_a) == 4);
static_assert(offsetof(cia_state, latch_b) == 6);
static_assert(offsetof(cia_state, cra) == 8);
static_assert(offsetof(cia_state, crb) == 9);
static_assert(offsetof(cia_state, icr_mask) == 10);
static_assert(offsetof(cia_state, icr_data) == 11);
static_assert(offsetof(cia_state, pra) == 12);
static_assert(offsetof(cia_state, prb) == 13);
static_assert(offsetof(cia_state, ddra) == 14);
static_assert(offsetof(cia_state, ddrb) == 15);
static_assert(offsetof(cia_state, tod_tenths) == 16);
static_assert(offsetof(cia_state, tod_sec) == 17);
static_assert(offsetof(cia_state, tod_min) == 18);
static_assert(offsetof(cia_state, tod_hr) == 19);
static_assert(offsetof(cia_state, sdr) == 20);
static_assert(offsetof(cia_state, reserved) == 21);
static_assert(offsetof(cia_state, tod_divider) == 24);
static_assert(offsetof(cia_state, pipe_a) == 28);
static_assert(offsetof(cia_state, pipe_b) == 29);
static_assert(offsetof(cia_state, irq_pending) == 30);
static_assert(offsetof(cia_state, irq_line) == 31);

// Bits of a timer's delay pipeline byte.
enum : uint8_t {
    cia_pipe_count0 = 0x01,  // the count input was active at the previous step
    cia_pipe_count1 = 0x02,  // decrement the counter at this step
    cia_pipe_load0 = 0x04,   // a forced load was strobed through the control register
    cia_pipe_load1 = 0x08,   // load the counter from the latch at this step
};


// The time-of-day clock's count input: once per video frame (cia.cpp).
void cia_tod_tick(cia_state& chip);

// Control register bits.
enum : uint8_t {
    cia_cr_start = 0x01,    // timer running
    cia_cr_oneshot = 0x08,  // stop at the first underflow
    cia_cr_load = 0x10,     // strobe: force the latch into the counter
    cia_cra_cnt = 0x20,     // timer A counts CNT edges (which never come)
    cia_crb_inmode = 0x60,  // timer B input: 00 ticks, 01 CNT, 1x A underflows
    cia_crb_alarm = 0x80,   // time-of-day writes set the alarm (not modelled)
};

// Interrupt control register bits.
enum : uint8_t {
    cia_icr_timer_a = 0x01,
    cia_icr_timer_b = 0x02,
    cia_icr_flag = 0x10,     // FLAG input: the cassette read line on CIA 1
    cia_icr_sources = 0x1F,
    cia_icr_asserted = 0x80, // set on the step that asserts the output
};

// One tick of one timer. Returns 1 when the timer underflows in this tick.
inline int cia_timer_step(uint16_t& counter, uint16_t latch, uint8_t& control,
                          uint8_t& pipe, int count) {
    const uint8_t on_entry = pipe;
    int underflow = 0;

    if (pipe & cia_pipe_count1) {
        counter = static_cast<uint16_t>(counter - 1);
    }
    // The underflow is detected on a counter of 0 while the count input was
    // active a tick ago; a reload of 0 therefore underflows again at once.
    if (counter == 0 && (on_entry & cia_pipe_count0)) {
        counter = latch;
        underflow = 1;
        pipe &= static_cast<uint8_t>(~cia_pipe_count0);  // the reload eats a decrement
        if (control & cia_cr_oneshot) {
            control &= static_cast<uint8_t>(~cia_cr_start);
            count = 0;
        }
    }
    if (pipe & cia_pipe_load1) {
        counter = latch;
        pipe &= static_cast<uint8_t>(~cia_pipe_count0);
    }
    // Advance the pipeline one stage and let the new count input enter.
    pipe = static_cast<uint8_t>(((pipe & (cia_pipe_count0 | cia_pipe_load0)) << 1) |
                                (count ? cia_pipe_count0 : 0));
    return underflow;
}

// Timer A's count input: started, and counting ticks rather than CNT edges.
inline bool cia_counts_a(const cia_state& chip) {
    return (chip.cra & (cia_cr_start | cia_cra_cnt)) == cia_cr_start;
}

// Timer B's count input: ticks, nothing (CNT), or timer A's underflows.
inline int cia_timer_b_input(uint8_t crb, int underflow_a) {
    if (!(crb & cia_cr_start)) return 0;
    switch ((crb & cia_crb_inmode) >> 5) {
    case 0: return 1;
    case 1: return 0;
    default: return underflow_a;
    }
}

// Idle: both pipelines empty, neither timer started, no assertion under way
// and no enabled flag. The bytes cra, crb, icr_mask, icr_data and pipe_a,
// pipe_b, irq_pending, irq_line lie together, so the test is made on two
// words. A tick leaves an idle chip exactly as it is.
inline bool cia_idle(const cia_state& chip) {
    uint32_t control;
    uint32_t pipes;
    std::memcpy(&control, &chip.cra, sizeof control);
    std::memcpy(&pipes, &chip.pipe_a, sizeof pipes);
    const uint32_t enabled_flags = (control >> 16) & (control >> 24) & cia_icr_sources;
    return (pipes | enabled_flags | (control & (cia_cr_start * 0x0101u))) == 0;
}

inline void cia_tick(cia_state& chip) {
    if (cia_idle(chip)) return;
    const int count_a = cia_counts_a(chip);
    const int ua = cia_timer_step(chip.timer_a, chip.latch_a, chip.cra, chip.pipe_a, count_a);
    const int count_b = cia_timer_b_input(chip.crb, ua);
    const int ub = cia_timer_step(chip.timer_b, chip.latch_b, chip.crb, chip.pipe_b, count_b);

    if (ua) chip.icr_data |= cia_icr_timer_a;
    if (ub) chip.icr_data |= cia_icr_timer_b;

    // The output follows an enabled source one step late.
    if (chip.irq_pending) {
        chip.icr_data |= cia_icr_asserted;
        chip.irq_pending = 0;
        chip.irq_line = 1;
    }
    if (chip.irq_line) return;
    if (chip.icr_data & chip.icr_mask & cia_icr_sources) {
        chip.irq_pending = 1;
    }
}

// ---- quiet ticks -------------------------------------------------------------
//
// Most ticks change a chip only by moving its timers. A timer is settled in
// two states: idle (pipeline empty, count input off: nothing moves) and
// running (count0 and count1 set, count input on: the pipeline stays as it is
// and the counter drops by one). A running timer with counter c stays quiet
// for c - 1 ticks, since only a counter that reaches 0 underflows. Any other
// pipeline (a load or a start on its way, a stop still completing a
// decrement) settles within three ticks of its own, whatever else happens,
// as long as the count input holds, which only an underflow can change: such
// a timer is quiet up to its first underflow too, its settling ticks stepped
// one by one (cia_timer_advance) and the rest counted. Timer B counting A's
// underflows sees no count input while A is quiet. The interrupt output is
// quiet unless an assertion is pending or an enabled flag is about to make
// one pending; that goes through cia_tick, tick by tick.
//
// The underflow of a one-shot timer that nobody sees at once is quiet too:
// with its interrupt masked, and for timer A with timer B not counting its
// underflows, it only reloads the counter from the latch, stops the timer
// (its pipeline empties in the same tick) and sets its flag in the data
// register, all of which cia_timer_advance works out in closed form. Only
// reads of the data and control registers see it; before they are taken
// ahead of the chips they check how far off it is, cia_unseen_underflow_ticks.

inline constexpr int32_t cia_quiet_forever = 0x7FFFFFFF;
inline constexpr uint8_t cia_pipe_running = cia_pipe_count0 | cia_pipe_count1;

// Timer B's count input as quiet ticks see it: only when started in tick
// mode (A does not underflow in them).
inline bool cia_counts_b_quietly(const cia_state& chip) {
    return (chip.crb & (cia_cr_start | cia_crb_inmode)) == cia_cr_start;
}

inline bool cia_timer_settled(uint8_t pipe, bool counting) {
    return pipe == (counting ? cia_pipe_running : 0);
}

// One-shot timers whose underflow nobody sees at once (see above).
inline bool cia_timer_a_unseen(const cia_state& chip) {
    const uint8_t b_counts_a = cia_cr_start | 0x40;
    return (chip.cra & cia_cr_oneshot) && !(chip.icr_mask & cia_icr_timer_a) &&
           (chip.crb & b_counts_a) != b_counts_a;
}

inline bool cia_timer_b_unseen(const cia_state& chip) {
    return (chip.crb & cia_cr_oneshot) && !(chip.icr_mask & cia_icr_timer_b);
}

// Quiet ticks of one timer from its present state, given its count input:
// the ticks before the one in which it underflows, or all of them when that
// underflow is unseen, after which the timer stands still.
inline int32_t cia_timer_quiet_ticks(uint16_t counter, uint16_t latch, uint8_t control,
                                     uint8_t pipe, bool counting, bool unseen) {
    int32_t settling = 0;
    while (!cia_timer_settled(pipe, counting)) {
        if (cia_timer_step(counter, latch, control, pipe, counting)) return settling;
        ++settling;
    }
    if (!counting || (unseen && counter > 0)) return cia_quiet_forever;
    return settling + (counter > 0 ? counter - 1 : 0);
}

// n quiet ticks of one timer; n must not exceed its quiet ticks. Returns
// whether an unseen underflow came within them: a settled running timer
// reaches it in the tick that takes its counter from 1 to 0, reloads from
// the latch and, one-shot, stops with an empty pipeline.
inline bool cia_timer_advance(uint16_t& counter, uint16_t latch, uint8_t& control,
                              uint8_t& pipe, bool counting, bool unseen, int32_t n) {
    QUORLINGS_CHECK(n >= 0 &&
                    n <= cia_timer_quiet_ticks(counter, latch, control, pipe, counting, unseen));
    while (n > 0 && !cia_timer_settled(pipe, counting)) {
        cia_timer_step(counter, latch, control, pipe, counting);
        --n;
    }
    if (!(pipe & cia_pipe_count1)) return false;
    if (unseen && counter > 0 && n >= counter) {
        counter = latch;
        pipe = 0;
        control &= static_cast<uint8_t>(~cia_cr_start);
        return true;
    }
    counter = static_cast<uint16_t>(counter - n);
    return false;
}

// The interrupt output changes in the next tick: an assertion is pending, or
// an enabled flag makes one pending.
inline bool cia_output_about_to_change(const cia_state& chip) {
    return chip.irq_pending ||
           (!chip.irq_line && (chip.icr_data & chip.icr_mask & cia_icr_sources));
}

// Ticks from now during which cia_tick would only count running timers down,
// or reach an unseen underflow.
inline int32_t cia_quiet_ticks(const cia_state& chip) {
    if (cia_idle(chip)) return cia_quiet_forever;
    if (cia_output_about_to_change(chip)) return 0;
    const int32_t a = cia_timer_quiet_ticks(chip.timer_a, chip.latch_a, chip.cra, chip.pipe_a,
                                            cia_counts_a(chip), cia_timer_a_unseen(chip));
    const int32_t b = cia_timer_quiet_ticks(chip.timer_b, chip.latch_b, chip.crb, chip.pipe_b,
                                            cia_counts_b_quietly(chip), cia_timer_b_unseen(chip));
    return a < b ? a : b;
}

// The ticks before the first unseen underflow of one timer, given its count
// input: cia_quiet_forever when it has none ahead.
inline int32_t cia_timer_unseen_ticks(uint16_t counter, uint16_t latch, uint8_t control,
                                      uint8_t pipe, bool counting, bool unseen) {
    if (!unseen || !counting) return cia_quiet_forever;
    if (cia_timer_settled(pipe, true)) return counter > 0 ? counter - 1 : 0;
    return cia_timer_quiet_ticks(counter, latch, control, pipe, true, false);
}

// The ticks before the chip's first unseen underflow: up to there its data
// and control registers read as they do now (within quiet ticks).
inline int32_t cia_unseen_underflow_ticks(const cia_state& chip) {
    const int32_t a = cia_timer_unseen_ticks(chip.timer_a, chip.latch_a, chip.cra, chip.pipe_a,
                                             cia_counts_a(chip), cia_timer_a_unseen(chip));
    const int32_t b = cia_timer_unseen_ticks(chip.timer_b, chip.latch_b, chip.crb, chip.pipe_b,
                                             cia_counts_b_quietly(chip), cia_timer_b_unseen(chip));
    return a < b ? a : b;
}

// Registers that an unseen underflow changes: the data register (its flag)
// and the control registers (the start bit).
inline bool cia_read_sees_underflows(uint8_t reg) {
    reg &= 0x0F;
    return reg == 0x0D || reg == 0x0E || reg == 0x0F;
}

[[gnu::noinline]] inline void cia_advance_quiet_through(cia_state& chip, int32_t n, bool count_a,
                                                        bool count_b) {
    const bool unseen_a = cia_timer_a_unseen(chip);
    const bool unseen_b = cia_timer_b_unseen(chip);
    if (cia_timer_advance(chip.timer_a, chip.latch_a, chip.cra, chip.pipe_a, count_a, unseen_a, n)) {
        chip.icr_data |= cia_icr_timer_a;
    }
    if (cia_timer_advance(chip.timer_b, chip.latch_b, chip.crb, chip.pipe_b, count_b, unseen_b, n)) {
        chip.icr_data |= cia_icr_timer_b;
    }
}

// n quiet ticks of both timers. The usual case, both timers settled and no
// underflow within them, is a subtraction: a settled running timer has
// count1 in its pipeline and drops by one per tick, a settled idle one does
// not move.
[[gnu::always_inline]] inline void cia_advance_quiet(cia_state& chip, int32_t n) {
    const bool count_a = cia_counts_a(chip);
    const bool count_b = cia_counts_b_quietly(chip);
    if (cia_timer_settled(chip.pipe_a, count_a) && cia_timer_settled(chip.pipe_b, count_b) &&
        (!count_a || n < chip.timer_a) && (!count_b || n < chip.timer_b)) {
        QUORLINGS_CHECK(n >= 0 && n <= cia_quiet_ticks(chip));
        if (count_a) chip.timer_a = static_cast<uint16_t>(chip.timer_a - n);
        if (count_b) chip.timer_b = static_cast<uint16_t>(chip.timer_b - n);
        return;
    }
    cia_advance_quiet_through(chip, n, count_a, count_b);
}

// Whether a timer of the chip moves in quiet ticks.
inline bool cia_timers_move(const cia_state& chip) {
    return (chip.pipe_a | chip.pipe_b) != 0 || cia_counts_a(chip) || cia_counts_b_quietly(chip);
}

// The FLAG input: a falling edge on the pin sets the FLAG bit of the
// interrupt data register. The chip acts on it (an enabled interrupt) from
// its next step on.
inline void cia_flag_input(cia_state& chip) {
    chip.icr_data |= cia_icr_flag;
}

// Registers whose reads quiet ticks (cia_quiet_ticks) cannot change: all
// but the timer counters, and the data and control registers only up to an
// unseen underflow (cia_read_sees_underflows, cia_unseen_underflow_ticks).
// Otherwise a quiet tick sets no flag, so even the interrupt data register
// reads the same before and after such ticks. A reader may take these
// registers before the chip is brought up through quiet ticks; the ticks
// ahead stay quiet after the read (clearing the flags and the output only
// removes reasons for a tick not to be quiet).
inline bool cia_read_steady_while_quiet(uint8_t reg) {
    reg &= 0x0F;
    return reg < 0x04 || reg > 0x07;
}

// Whether reading the register drops the interrupt output (or an assertion
// on its way): a change of the IRQ or NMI line that the samples see.
inline bool cia_read_drops_output(const cia_state& chip, uint8_t reg) {
    return (reg & 0x0F) == 0x0D && (chip.irq_line | chip.irq_pending) != 0;
}

// Whether the interrupt data register holds a flag or an assertion (in the
// pipeline or on the output): what a read of it would clear.
inline bool cia_data_register_holds_flags(const cia_state& chip) {
    return (chip.icr_data | chip.irq_line | chip.irq_pending) != 0;
}

inline uint8_t cia_read(cia_state& chip, uint8_t reg) {
    switch (reg & 0x0F) {
    case 0x0: return static_cast<uint8_t>(~chip.ddra | chip.pra);  // inputs float high
    case 0x1: return 0xFF;                                         // no key pressed
    case 0x2: return chip.ddra;
    case 0x3: return chip.ddrb;
    case 0x4: return static_cast<uint8_t>(chip.timer_a);
    case 0x5: return static_cast<uint8_t>(chip.timer_a >> 8);
    case 0x6: return static_cast<uint8_t>(chip.timer_b);
    case 0x7: return static_cast<uint8_t>(chip.timer_b >> 8);
    case 0x8: return chip.tod_tenths;
    case 0x9: return chip.tod_sec;
    case 0xA: return chip.tod_min;
    case 0xB: return chip.tod_hr;
    case 0xC: return chip.sdr;
    case 0xD: {
        // Reading the data register acknowledges every source: the flags,
        // an assertion still in the pipeline and the output itself drop.
        const uint8_t value = chip.icr_data;
        chip.icr_data = 0;
        chip.irq_pending = 0;
        chip.irq_line = 0;
        return value;
    }
    case 0xE: return static_cast<uint8_t>(chip.cra & ~cia_cr_load);
    default: return static_cast<uint8_t>(chip.crb & ~cia_cr_load);
    }
}

// A register as a read would find it, when that read has no side effect
// and quiet ticks cannot change it: every register but the timer counters,
// and the interrupt data register only while it holds no flag and no
// assertion (a read would clear them). The data and control registers hold
// only up to the next unseen underflow (cia_unseen_underflow_ticks).
inline bool cia_peek_steady(const cia_state& chip, uint8_t reg, uint8_t& value) {
    if (!cia_read_steady_while_quiet(reg)) return false;
    if ((reg & 0x0F) == 0x0D && cia_data_register_holds_flags(chip)) return false;
    cia_state copy = chip;  // a read of any other register changes nothing
    value = cia_read(copy, reg);
    return true;
}

// Time-of-day registers 8..11 are the bytes tod_tenths..tod_hr.
inline uint8_t& cia_tod_byte(cia_state& chip, uint8_t reg) {
    switch (reg) {
    case 0x8: return chip.tod_tenths;
    case 0x9: return chip.tod_sec;
    case 0xA: return chip.tod_min;
    default: return chip.tod_hr;
    }
}

inline void cia_write(cia_state& chip, uint8_t reg, uint8_t value) {
    switch (reg & 0x0F) {
    case 0x0: chip.pra = value; break;
    case 0x1: chip.prb = value; break;
    case 0x2: chip.ddra = value; break;
    case 0x3: chip.ddrb = value; break;
    case 0x4: chip.latch_a = static_cast<uint16_t>((chip.latch_a & 0xFF00) | value); break;
    case 0x5:
        chip.latch_a = static_cast<uint16_t>((chip.latch_a & 0x00FF) | (value << 8));
        // A stopped timer takes the new latch value at its next step.
        if (!(chip.cra & cia_cr_start)) chip.pipe_a |= cia_pipe_load1;
        break;
    case 0x6: chip.latch_b = static_cast<uint16_t>((chip.latch_b & 0xFF00) | value); break;
    case 0x7:
        chip.latch_b = static_cast<uint16_t>((chip.latch_b & 0x00FF) | (value << 8));
        if (!(chip.crb & cia_cr_start)) chip.pipe_b |= cia_pipe_load1;
        break;
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
        // With ALARM set these writes would go to the alarm, which is not
        // modelled: the clock is left alone.
        if (chip.crb & cia_crb_alarm) break;
        cia_tod_byte(chip, reg & 0x0F) = value;
        chip.tod_divider = 0;
        break;
    case 0xC: chip.sdr = value; break;
    case 0xD:
        // Bit 7 chooses between setting and clearing the named mask bits.
        // The output is not touched here: a newly enabled flag is asserted
        // through the next steps of cia_tick.
        if (value & 0x80) {
            chip.icr_mask |= value & cia_icr_sources;
        } else {
            chip.icr_mask &= static_cast<uint8_t>(~value);
        }
        break;
    case 0xE:
        if (value & cia_cr_load) chip.pipe_a |= cia_pipe_load0;
        chip.cra = static_cast<uint8_t>(value & ~cia_cr_load);
        break;
    default:
        if (value & cia_cr_load) chip.pipe_b |= cia_pipe_load0;
        chip.crb = static_cast<uint8_t>(value & ~cia_cr_load);
        break;
    }
}
