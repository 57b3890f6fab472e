// The 6510 processor: the step loop, interrupt entry and the interrupt poll.
//
// One call of cpu_step is one unit of work: the entry into a pending
// interrupt (seven cycles), one native KERNAL routine, or one instruction.
// Time passes one tick per bus cycle plus the ticks a read waits while the
// video chip holds the bus; the bus cycles hand their ticks to the chips
// late but exactly (deferred_read and deferred_write, bus.h), and the record
// is up to date whenever cpu_step returns. cpu_run makes many steps at once
// for a caller that only looks at the machine at a few kinds of moments.
//
// Interrupt timing. The 6510 decides whether to take an interrupt before the
// next instruction from the state of its lines during the instruction's
// second-to-last cycle: clock_tick records one sample per tick (IRQ line
// asserted with I clear, NMI edge pending), and the poll at the end of the
// instruction reads the sample of that tick. A taken branch that stays in its
// page is the known exception: it polls on its first cycle, so an interrupt
// arriving during its later cycles waits one more instruction.
#include <algorithm>
#include <bit>

#include "machine/machine.h"
#include "machine/wait_loops.h"

#include "machine/cpu_instructions.inc"

#ifndef QUORLINGS_BUS_TRACE
#define QUORLINGS_BUS_TRACE 0
#endif

void cpu_report_failure(const char* text, uint16_t address) {
    clock_catch_up();  // the hook sees the machine as it stands
    if (message_hook) {
        message_hook(text, address);
    }
}

uint8_t status_byte(int break_bit) {
    return status_byte_of(machine, break_bit);
}

// B and bit 5 have no storage in the 6510: a pulled status ignores them.
void set_status_byte(uint8_t value) {
    machine_state& m = machine;
    m.flag_n = (value >> 7) & 1;
    m.flag_v = (value >> 6) & 1;
    m.flag_d = (value >> 3) & 1;
    m.flag_z = (value >> 1) & 1;
    m.flag_c = value & 1;
    change_interrupt_inputs((value >> 2) & 1, false);
}

void add_with_carry(uint8_t value) {
    machine_state& m = machine;
    const int a = m.a;
    const int v = value;
    const int c = m.flag_c;
    if (!m.flag_d) {
        const int s = a + v + c;
        m.flag_c = s > 0xFF;
        m.flag_v = ((a ^ s) & (v ^ s) & 0x80) != 0;
        m.a = static_cast<uint8_t>(s);
        set_nz(m.a);
        return;
    }
    // NMOS decimal mode: Z comes from the binary sum, N and V from the high
    // digit before its decimal adjustment.
    int lo = (a & 0x0F) + (v & 0x0F) + c;
    int hi = (a >> 4) + (v >> 4) + (lo > 9 ? 1 : 0);
    m.flag_z = ((a + v + c) & 0xFF) == 0;
    m.flag_n = (hi >> 3) & 1;
    m.flag_v = (((hi << 4) ^ a) & ~(a ^ v) & 0x80) != 0;
    if (lo > 9) lo += 6;
    if (hi > 9) hi += 6;
    m.flag_c = hi > 15;
    m.a = static_cast<uint8_t>((hi << 4) + (lo & 0x0F));
}

// In both modes the flags are those of the binary difference; decimal mode
// only adjusts the digits of the result.
void subtract_with_borrow(uint8_t value) {
    machine_state& m = machine;
    const int a = m.a;
    const int v = value;
    const int borrow = 1 - m.flag_c;
    const int d = a - v - borrow;
    m.flag_c = d >= 0;
    m.flag_z = (d & 0xFF) == 0;
    m.flag_n = (d >> 7) & 1;
    m.flag_v = ((a ^ d) & (a ^ v) & 0x80) != 0;
    if (!m.flag_d) {
        m.a = static_cast<uint8_t>(d);
        return;
    }
    int lo = (a & 0x0F) - (v & 0x0F) - borrow;
    int hi = (a >> 4) - (v >> 4) - (lo < 0 ? 1 : 0);
    if (lo < 0) lo -= 6;
    if (hi < 0) hi -= 6;
    m.a = static_cast<uint8_t>((hi << 4) + (lo & 0x0F));
}

// The seven cycles of an IRQ or NMI entry. The kind is settled only after the
// return address is pushed, so an NMI edge during the first four ticks turns
// an IRQ entry into an NMI entry; one that comes later waits.
static void interrupt_entry(bool nmi) {
    machine_state& m = machine;
    deferred_read(m.pc);
    deferred_read(m.pc);
    push(m.pc >> 8);
    push(m.pc & 0xFF);
    clock_sample_deferred();  // the NMI edge and I as of this cycle
    const bool take_nmi = nmi || m.nmi_edge;
    push(status_byte(0));
    change_interrupt_inputs(1, take_nmi);  // the status push is still sampled with the old I
    const uint16_t vector = take_nmi ? 0xFFFA : 0xFFFE;
    const uint8_t low = deferred_read(vector);
    const uint8_t high = deferred_read(static_cast<uint16_t>(vector + 1));
    m.pc = static_cast<uint16_t>(low | (high << 8));
}

// End of an instruction: the sample of its second-to-last tick (the first
// tick for a taken branch within its page) decides. Only the first 16 ticks
// are sampled, so a longer instruction decides on the last stored one.
static inline int poll_index(cpu_ending ending) {
    int k = ending == cpu_ending::branch_in_page ? 0 : machine.history_len - 2;
    if (k < 0) k = 0;
    if (k > 15) k = 15;
    return k;
}

static inline void take_polled_sample(uint8_t sample) {
    if (sample & 2) {
        machine.take_nmi = 1;
    } else if (sample & 1) {
        machine.take_irq = 1;
    }
}

static void poll_interrupts(cpu_ending ending) {
    take_polled_sample(machine.irq_history[poll_index(ending)]);
}

// The poll of a step whose ticks from history slot first_new on were quiet:
// those slots all hold their sample, which is taken without reading it back.
static inline void poll_quiet_step(cpu_ending ending, int32_t first_new, uint8_t sample) {
    const int k = poll_index(ending);
    take_polled_sample(k >= first_new ? sample : machine.irq_history[k]);
}

// The plain end of a step inside cpu_run, at `deferred` ticks: every
// sample of the step is 0 and none is stored yet, so the poll takes nothing
// and the zeros are held back, to be stored once when anything else writes
// the history or the run returns. Returns the step's ticks (its
// history_len).
static inline int32_t hold_back_zero_samples(int32_t deferred) {
    const int32_t n = deferred - schedule.presampled;
    schedule.presampled = deferred;
    if (n > schedule.history_zeros) schedule.history_zeros = n;
    return n;
}

// The end of a step inside cpu_run. When every deferred tick is known to be
// quiet the chips may stay behind into the next step: nothing a quiet tick
// does is seen by the callers' stop checks (frame, tape position), and the
// step's remaining interrupt samples, all equal, go into its history now.
// The poll then takes that sample without reading it back. Otherwise the
// chips are brought up to date.
static inline void end_step_in_run(cpu_ending ending, bool poll) {
    QUORLINGS_CHECK(clock_sample_is_live());
    if (schedule.deferred > schedule.quiet_left) {
        clock_catch_up();
        if (poll) poll_interrupts(ending);
        return;
    }
    const uint8_t sample = schedule.sample;
    const int32_t first_new = machine.history_len;
    if ((sample | first_new) == 0) {
        machine.history_len = hold_back_zero_samples(schedule.deferred);
        return;
    }
    const int32_t n = schedule.deferred - schedule.presampled;
    schedule.presampled = schedule.deferred;
    clock_record_samples(sample, n);
    if (poll) poll_quiet_step(ending, first_new, sample);
}

// The end of a step called alone: the chips are brought up to date. The
// usual case, every deferred tick quiet, is taken here in one go, and the
// poll then takes the quiet ticks' sample without reading it back.
static inline void end_step_alone(cpu_ending ending, bool poll) {
    const int32_t n = schedule.deferred;
    if (schedule.quiet_left < 0) clock_learn_quiet();
    QUORLINGS_CHECK(clock_sample_is_live());
    if (n > schedule.quiet_left || schedule.presampled) {
        clock_catch_up();
        if (poll) poll_interrupts(ending);
        return;
    }
    const uint8_t sample = schedule.sample;
    const int32_t first_new = machine.history_len;
    schedule.deferred = 0;
    clock_advance_quiet_chips(n);
    clock_record_samples(sample, n);
    schedule.quiet_left -= n;
    clock_free_run_passed(n);
    if (poll) poll_quiet_step(ending, first_new, sample);
}

// A native routine returns at once and is charged a fixed cycle count. Its
// interrupt decision comes from the lines as they stand after those ticks.
static int32_t run_native_routine(native_routine routine) {
    machine_state& m = machine;
    clock_catch_up();  // the routine reads and writes the chips directly
    m.op_pc = m.pc;
    m.history_len = 0;
    const int32_t n = routine();
    clock_forget();  // the routine may have set any register
    if (n <= 0) {
        m.history_len = 0;
        return n;
    }
    clock_run(n);
    m.history_len = 0;
    if (m.nmi_edge) {
        m.take_nmi = 1;
    } else if (!m.flag_i && irq_line_asserted()) {
        m.take_irq = 1;
    }
    return n;
}

// ---- steps chained inside cpu_run ---------------------------------------------
//
// Inside cpu_run most steps are plain: an instruction fetched from RAM on a
// free bus, whose ticks are all quiet with interrupt samples of 0, after
// which nothing that cpu_run looks at has changed. Such a step ends as
// end_step_in_run ends it (the zeros held back, the poll taking nothing),
// and cpu_run's checks would let the next step begin at once. A chained
// instruction does that end and those checks itself and goes straight on
// into the next instruction's handler, without the way back through
// cpu_run's loop. At anything else it hands over to cpu_run: an end of step
// that is not that plain one (it tells cpu_run the instruction's ending, and
// end_step_in_run ends the step), a jump or branch back (a waiting loop may
// start there; not to a head known to hold none, wait_loop_pass_unusable),
// the stop pc, a next step that is not a plain fetch (an interrupt can only
// be due after an end of step that is not plain), or a refused opcode. The
// chain is also cut after run_chain_length steps, so that its depth stays
// bounded where the compiler makes real calls of the tail calls.

// What cpu_run gave the chain to compare with: the pc it stops at.
static uint16_t run_stop_pc;
// Opcodes at $0002 up to this address less 2 are plain RAM with no native
// routine: below both $D000 and the lowest routine (none is registered
// during a run), so that one compare of pc - 2 answers both.
static uint32_t run_plain_fetch_limit;

inline constexpr int32_t run_chain_length = 64;

// What a chain (or a step) leaves for cpu_run, whose checks follow, as
// bits: the ending of an instruction whose step is not ended yet, whether
// the last step went back, a refused opcode. 0: the last step is ended.
enum : int32_t {
    run_ending_bits = 0xFF,
    run_end_pending = 0x100,
    run_went_back = 0x200,
    run_trapped = 0x800,
};

using chain_handler = int32_t (*)(int32_t deferred, uint16_t pc);

// Steps the chain may still take before it hands over to cpu_run. Kept
// here rather than passed along, like everything a handler needs after its
// instruction: a handler then holds nothing across the calls of its slow
// paths, and needs no registers saved on its way through.
static int32_t run_chain_left;

namespace {

template <uint8_t Opcode>
int32_t chain_from(int32_t deferred, uint16_t pc);

template <size_t... Opcodes>
constexpr std::array<chain_handler, 256> chain_handlers(std::index_sequence<Opcodes...>) {
    return {&chain_from<static_cast<uint8_t>(Opcodes)>...};
}

inline constexpr std::array<chain_handler, 256> chain_dispatch =
    chain_handlers(std::make_index_sequence<256>());

// The opcode of a plain fetch at pc: one from RAM, or from the KERNAL's
// real bytes while it is banked in (the interrupt entry and exit of a
// program that keeps it), where no native routine stands. Anything else (a
// native routine, a KERNAL routine this machine lacks, I/O) is left to the
// full step. The cycle must be known free (never in the exact mode, which
// knows no free run); the traced build fetches through deferred_read only,
// which reports the cycle.
inline bool chain_fetch(uint16_t pc, uint8_t& opcode) {
    if (static_cast<uint16_t>(pc - 2) < run_plain_fetch_limit) {
        opcode = machine.ram[pc];
        return true;
    }
    if (pc < 0xE000 || (!native_bypass && native_routines[pc])) return false;
    if (!kernal_visible()) {
        opcode = machine.ram[pc];
        return true;
    }
    if (!kernal_present[pc - 0xE000]) return false;
    opcode = kernal_image[pc - 0xE000];
    return true;
}

// After an instruction of a chain: the end of its step in the plain case,
// cpu_run's checks, and the next step's opcode fetch. One copy for all the
// handlers, which jump here; `went` is the instruction's ending with
// run_went_back when it went back.
[[gnu::noinline]] int32_t chain_on(int32_t d, uint16_t next, int32_t went) {
    machine_state& m = machine;
    // The end of the step, in its plain case only (end_step_in_run).
    if (d > schedule.quiet_left || (schedule.sample | m.history_len) != 0) {
        return run_end_pending | went;
    }
    QUORLINGS_CHECK(clock_sample_is_live());
    const int32_t n = hold_back_zero_samples(d);
    // What cpu_run's checks would look at. Its frame and tape checks need
    // not be made: the chips move within a plain step only through a
    // catch-up over quiet ticks that were already sampled (one past them
    // records samples), and no quiet tick ends a frame or a pulse. A
    // branch back to a head known to be no waiting loop goes on as cpu_run
    // would after its sit-out attempt was refused.
    if (next == run_stop_pc || ((went & run_went_back) && !wait_loop_pass_unusable(next))) {
        m.history_len = n;
        return went & run_went_back;
    }
    // The next step goes on here if its opcode fetch is plain (chain_fetch).
    // Otherwise, and when the chain is cut, cpu_run goes on after its
    // checks; it makes them after the first step of every run (a chain
    // length of 1).
    uint8_t opcode;
    if (QUORLINGS_BUS_TRACE || --run_chain_left <= 0 || d >= schedule.free_until ||
        !chain_fetch(next, opcode)) {
        m.history_len = n;
        return 0;
    }
    // history_len is 0 already: the plain end above asked for it.
    m.op_pc = next;
    return chain_dispatch[opcode](d + 1, static_cast<uint16_t>(next + 1));
}

// One instruction of a chain: its opcode is fetched, pc is past it, and the
// deferred count and pc come in registers. It does what execute_from does
// rather than calling it: the compiler does not inline that call, and the
// extra call costs 3 % on a busy loader.
template <uint8_t Opcode>
int32_t chain_from(int32_t deferred, uint16_t pc) {
    schedule.deferred = deferred;
    machine.pc = pc;
    const cpu_ending ending = execute_one<Opcode>();
    if (ending == cpu_ending::trap) return run_trapped;
    // Back: to the opcode's own address or below it (op_pc, where the step
    // began).
    const uint16_t next = machine.pc;
    const bool back = can_go_back(Opcode) && next <= machine.op_pc;
    return chain_on(schedule.deferred, next, static_cast<int32_t>(ending) | (back ? run_went_back : 0));
}

}  // namespace

// One step. Alone (InRun false) it leaves the chips up to date and returns
// the cycles it took; inside cpu_run they may stay behind by quiet ticks
// (end_step_in_run), an instruction step goes on as a chain of plain steps
// as far as it can (chain_length steps at most), and it returns
// run_went_back after an instruction that jumped or branched back, whose
// target may be the head of a waiting loop, else 0. Both return -1 when the
// machine cannot go on.
template <bool InRun>
static inline int32_t step([[maybe_unused]] int32_t chain_length = 1) {
    machine_state& m = machine;
    [[maybe_unused]] const uint32_t start = InRun ? 0 : static_cast<uint32_t>(m.cycles);

    if (m.take_nmi | m.take_irq) {
        m.op_pc = m.pc;
        const bool nmi = m.take_nmi != 0;
        m.take_irq = 0;
        m.take_nmi = 0;
        m.history_len = 0;
        interrupt_entry(nmi);
        if constexpr (InRun) {
            end_step_in_run(cpu_ending::normal, false);
            return 0;
        } else {
            end_step_alone(cpu_ending::normal, false);
            return static_cast<int32_t>(static_cast<uint32_t>(m.cycles) - start);
        }
    }

    // Below both the lowest native routine and the KERNAL image neither
    // check below can apply: one compare answers both.
    if (m.pc >= native_routines_from || m.pc >= 0xE000) {
        if (!native_bypass) {
            const native_routine routine = native_routines[m.pc];
            if (routine) {
                const int32_t n = run_native_routine(routine);
                if constexpr (InRun) {
                    return n < 0 ? -1 : 0;
                } else {
                    return n;
                }
            }
        }
        // The KERNAL image holds only a few real bytes; anything else there
        // is a routine this machine does not have. With HIRAM low it is
        // plain RAM.
        if (m.pc >= 0xE000 && !kernal_present[m.pc - 0xE000] && kernal_visible()) {
            m.history_len = 0;
            cpu_report_failure("KERNAL routine not provided", m.pc);
            return -1;
        }
    }

    m.history_len = 0;

    const uint16_t op_pc = m.pc;
    m.op_pc = op_pc;
    m.pc = static_cast<uint16_t>(op_pc + 1);
    const uint8_t opcode = deferred_read(op_pc);
    if constexpr (InRun) {
        run_chain_left = chain_length;
        const int32_t r = chain_dispatch[opcode](schedule.deferred, static_cast<uint16_t>(op_pc + 1));
        if (r & run_trapped) {
            clock_catch_up();
            return -1;
        }
        if (r & run_end_pending) {
            end_step_in_run(static_cast<cpu_ending>(r & run_ending_bits), true);
        }
        return r & run_went_back;
    } else {
        const cpu_ending ending =
            execute_opcode(opcode, schedule.deferred, static_cast<uint16_t>(op_pc + 1));
        if (ending == cpu_ending::trap) {
            clock_catch_up();
            return -1;
        }
        end_step_alone(ending, true);
        return static_cast<int32_t>(static_cast<uint32_t>(m.cycles) - start);
    }
}

// What clock_run and the stall check remember is rebuilt from the record,
// so that whatever was written into it since the last step counts.
static inline void clock_relearn() {
    clock_forget();
    schedule.stall_mask = vic_line_stall_mask();
    schedule.stall_mask_line = machine.raster_line;
    const int32_t c = machine.line_cycle;
    if (!clock_exact_steps && c < vic_cycles_per_line && !((schedule.stall_mask >> c) & 1)) {
        schedule.free_until = vic_free_run_from(c);
    }
}

// A free run is followed past the next line only within a run: the
// lines the deferred ticks of a run reach are a bad line's distance apart
// at most (8 lines).
inline constexpr int32_t run_free_lines_ahead = 8;

int32_t cpu_step() {
    schedule.free_lines_ahead = 1;
    clock_relearn();
    return step<false>();
}

// Between the steps of one run nothing outside the machine touches the
// record, so what clock_run knows about the quiet ticks ahead carries over
// from step to step. The stop conditions are the moments at which the
// callers' own checks (the pc they wait for, frame and tape counts) can
// change their answer. The tape only moves forward within a run.
int32_t cpu_run(uint16_t stop_pc, int32_t stop_pulse) {
    schedule.free_lines_ahead = run_free_lines_ahead;
    clock_relearn();
    const uint64_t frame = machine.frame;
    const int32_t stop_at = stop_pulse == cpu_run_next_pulse ? tape.pulse_index + 1 : stop_pulse;
    const bool sit_out = !clock_exact_steps && !QUORLINGS_BUS_TRACE;
    // The frame count and the tape position move only with the chips, whose
    // every tick counts in machine.cycles: while it stands still (the ticks
    // of the steps held back as quiet) they need not be looked at.
    uint64_t chips_at = ~uint64_t{0};
    run_stop_pc = stop_pc;
    run_plain_fetch_limit = std::clamp<uint32_t>(native_routines_from, 2, 0xD000) - 2;
    // The first step is checked alone: what the checks look at may have
    // reached its stop before the run.
    int32_t chain_length = 1;
    for (;;) {
        const int32_t r = step<true>(chain_length);
        chain_length = run_chain_length;
        if (r < 0) {
            clock_store_history();
            return -1;
        }
        const bool back = (r & run_went_back) != 0;
        bool stop = machine.pc == stop_pc;
        if (machine.cycles != chips_at) {
            chips_at = machine.cycles;
            stop = stop || machine.frame != frame || tape.pulse_index >= stop_at;
        }
        if (stop) {
            clock_catch_up();
            clock_store_history();
            return 0;
        }
        // After a jump or branch back, unless an interrupt is to be entered:
        // sitting out the loop there, if it is one. Right after passes were
        // sat out the next pass would not end before the next tick that is
        // not quiet, so the step that follows runs normally.
        if (back && sit_out && !(machine.take_irq | machine.take_nmi)) {
            sit_out_wait_loop(stop_pc);
        }
    }
}
