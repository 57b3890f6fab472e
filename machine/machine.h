// The modelled Commodore 64: the one record that holds the whole machine,
// the state kept beside it, and every operation the other subsystems call.
//
// What is modelled: the 6510 with every bus cycle (cpu.cpp), the address
// space and processor port (bus.h), the PAL raster timing of the video chip
// with bad lines and sprite fetch stalls (vic.h), two CIA chips with timer
// pipelines and time-of-day clocks (cia.h), a datasette that turns recorded
// pulses into FLAG events (datasette.h) and a sparse KERNAL whose few needed
// routines are done natively (kernal.cpp).
//
// What is not: no pixels are drawn, there is no sound, no keyboard, no BASIC
// or character ROM, no serial bus and no CIA alarm or CNT input.
//
// The record is also a file format: its bytes are written out unchanged, so
// every field sits at a fixed offset (checked below) and the spare bytes stay
// zero. No field holds a pointer, so a snapshot is a plain byte copy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the record layouts are little-endian and copied byte for byte");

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
extern int32_t native_bypass;
extern message_hook_fn message_hook;
// Bus cycles the CPU has made inside the current cpu_step or cpu_run that the
// chips have not yet been brought up to (bus.h); always 0 outside them.
extern int32_t clock_deferred;
// 1: cpu_step ticks every bus cycle at once through cpu_read and cpu_write,
// the literal reference path (tests compare the two).
extern int32_t clock_exact_steps;
// Ticks ahead known to be quiet (vic.h, clock_run), or -1: not known.
extern int32_t clock_quiet_left;
// What moves in the known quiet ticks: a timer of CIA 1, of CIA 2, the
// datasette's countdown (clock_counts_* bits).
extern uint8_t clock_counting;
inline constexpr uint8_t clock_counts_cia1 = 0x01;
inline constexpr uint8_t clock_counts_cia2 = 0x02;
inline constexpr uint8_t clock_counts_tape = 0x04;
// The interrupt sample of every known quiet tick (vic.h), valid while
// clock_quiet_left is known.
extern uint8_t clock_sample;
// How many of the oldest deferred ticks already have their interrupt samples
// in the history of the step they belong to (cpu_run; bus.h).
extern int32_t clock_presampled;
// The stall pattern of one line (vic.h), valid for line vic_stall_mask_line
// (-1: none) until clock_forget.
extern uint64_t vic_stall_mask;
extern int32_t vic_stall_mask_line;
// Deferred ticks from the chips' present state up to which every bus cycle
// falls in the current line on a free bus (bus.h); 0: not known.
extern int32_t clock_free_until;
// The sprite part of each line's stall pattern, for video registers $00-$17
// as copied into `registers` (vic.h).
struct vic_sprite_stall_memo_t {
    uint8_t registers[0x18];
    uint8_t known[312];
    uint64_t masks[312];
};
extern vic_sprite_stall_memo_t vic_sprite_stall_memo;

// ---- machine record --------------------------------------------------------

void reset_machine();

// ---- CIA chips (cia.h) -----------------------------------------------------

inline uint8_t cia_read(cia_state& chip, uint8_t reg);
inline void cia_write(cia_state& chip, uint8_t reg, uint8_t value);
inline void cia_tick(cia_state& chip);
inline int cia_timer_step(uint16_t& counter, uint16_t latch, uint8_t& control,
                          uint8_t& pipe, int count);
void cia_tod_tick(cia_state& chip);

// ---- datasette (datasette.h, datasette.cpp) ------------------------------

void tape_attach(const uint32_t* pulses, int32_t count, int32_t position);
void tape_play(int32_t pressed);
int32_t tape_position();
inline void datasette_step();
// Sense line: a tape is attached and its play key is down.
inline bool tape_sense_pressed();

// ---- clock and video timing (vic.h) ----------------------------------------

inline void clock_tick();
inline bool bus_stalled();
inline uint8_t vic_read(uint8_t reg);
inline void vic_write(uint8_t reg, uint8_t value);
// The IRQ input of the CPU: CIA 1's output or an enabled video interrupt.
inline bool irq_line_asserted();
// Exactly n clock_ticks, the quiet ones taken at once.
inline void clock_run(int32_t n);

// ---- address space and bus (bus.h) -----------------------------------------

inline uint8_t port_read();
inline int kernal_visible();
inline uint8_t mem_read(uint16_t addr);
inline void mem_write(uint16_t addr, uint8_t value);
inline void io_write(uint16_t addr, uint8_t value);
inline uint8_t cpu_read(uint16_t addr);
inline void cpu_write(uint16_t addr, uint8_t value);
// The bus cycles of cpu_step: the same accesses with the ticks deferred.
inline void clock_catch_up();
inline uint8_t deferred_read(uint16_t addr);
inline void deferred_write(uint16_t addr, uint8_t value);

#if QUORLINGS_BUS_TRACE
// Observer of every CPU bus cycle, in the traced build only.
using bus_trace_fn = void (*)(uint16_t addr, uint8_t value, bool is_write);
extern bus_trace_fn bus_trace;
#endif

// ---- CPU (cpu.cpp) ---------------------------------------------------------

int32_t cpu_step();
// Steps like repeated cpu_step calls, at least one, until after the step
// that leaves pc at stop_pc, that completes a frame or that moves the tape
// on by a pulse. Returns -1 when a step fails (as cpu_step), else 0.
int32_t cpu_run(uint16_t stop_pc);
uint8_t cpu_pull();
void add_with_carry(uint8_t value);
void subtract_with_borrow(uint8_t value);
// The status byte N V 1 B D I Z C with the given B bit.
uint8_t status_byte(int break_bit);
void set_status_byte(uint8_t value);

// ---- KERNAL image and native routines (kernal.cpp) -------------------------

void build_kernal_image();
void install_kernal();
void clear_native_routines();
void register_native_routine(uint16_t address, native_routine routine);
uint8_t stack_pull();
void native_return();
int32_t native_clear_screen();
int32_t native_init_io();
int32_t native_init_screen();
int32_t native_basic_vectors();
int32_t native_basic_init();
int32_t native_irq();
int32_t native_nmi();

#include "machine/cia.h"
#include "machine/datasette.h"
#include "machine/vic.h"
#include "machine/bus.h"
