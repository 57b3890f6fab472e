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
#include <bit>

#include "machine/machine.h"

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
    const machine_state& m = machine;
    return static_cast<uint8_t>((m.flag_n << 7) | (m.flag_v << 6) | 0x20 |
                                (break_bit ? 0x10 : 0) | (m.flag_d << 3) |
                                (m.flag_i << 2) | (m.flag_z << 1) | m.flag_c);
}

// B and bit 5 have no storage in the 6510: a pulled status ignores them.
void set_status_byte(uint8_t value) {
    clock_catch_up();  // I enters the interrupt samples from here on
    machine_state& m = machine;
    m.flag_n = (value >> 7) & 1;
    m.flag_v = (value >> 6) & 1;
    m.flag_d = (value >> 3) & 1;
    m.flag_i = (value >> 2) & 1;
    m.flag_z = (value >> 1) & 1;
    m.flag_c = value & 1;
    clock_inputs_changed();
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
    clock_catch_up();  // the NMI edge and I as of this cycle
    const bool take_nmi = nmi || m.nmi_edge;
    push(status_byte(0));
    clock_catch_up();  // the status push is still sampled with the old I
    m.flag_i = 1;
    if (take_nmi) {
        m.nmi_edge = 0;
    }
    clock_inputs_changed();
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

// The end of a step inside cpu_run. When every deferred tick is known to be
// quiet the chips may stay behind into the next step: nothing a quiet tick
// does is seen by the callers' stop checks (frame, tape position), and the
// step's remaining interrupt samples, all equal, go into its history now.
// The poll then takes that sample without reading it back. Otherwise the
// chips are brought up to date.
static inline void end_step_in_run(cpu_ending ending, bool poll) {
    if (schedule.deferred > schedule.quiet_left) {
        clock_catch_up();
        if (poll) poll_interrupts(ending);
        return;
    }
    const uint8_t sample = schedule.sample;
    const int32_t first_new = machine.history_len;
    clock_record_samples(sample, schedule.deferred - schedule.presampled);
    schedule.presampled = schedule.deferred;
    if (poll) poll_quiet_step(ending, first_new, sample);
}

// The end of a step called alone: the chips are brought up to date. The
// usual case, every deferred tick quiet, is taken here in one go, and the
// poll then takes the quiet ticks' sample without reading it back.
static inline void end_step_alone(cpu_ending ending, bool poll) {
    const int32_t n = schedule.deferred;
    if (schedule.quiet_left < 0) clock_learn_quiet();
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

// One step. Alone (InRun false) it leaves the chips up to date; inside
// cpu_run they may stay behind by quiet ticks (end_step_in_run).
template <bool InRun>
static inline int32_t step() {
    machine_state& m = machine;
    const uint32_t start = static_cast<uint32_t>(m.cycles);

    if (m.take_nmi | m.take_irq) {
        m.op_pc = m.pc;
        const bool nmi = m.take_nmi != 0;
        m.take_irq = 0;
        m.take_nmi = 0;
        m.history_len = 0;
        interrupt_entry(nmi);
        if (InRun) {
            end_step_in_run(cpu_ending::normal, false);
        } else {
            end_step_alone(cpu_ending::normal, false);
        }
        return static_cast<int32_t>(static_cast<uint32_t>(m.cycles) - start);
    }

    if (!native_bypass) {
        const native_routine routine = native_routines[m.pc];
        if (routine) {
            return run_native_routine(routine);
        }
    }

    m.history_len = 0;
    // The KERNAL image holds only a few real bytes; anything else there is a
    // routine this machine does not have. With HIRAM low it is plain RAM.
    if (m.pc >= 0xE000 && !kernal_present[m.pc - 0xE000] && kernal_visible()) {
        cpu_report_failure("KERNAL routine not provided", m.pc);
        return -1;
    }

    m.op_pc = m.pc;
    m.pc = static_cast<uint16_t>(m.pc + 1);
    const uint8_t opcode = deferred_read(m.op_pc);
    const cpu_ending ending = execute_opcode(opcode);
    if (ending == cpu_ending::trap) {
        clock_catch_up();
        return -1;
    }
    if (InRun) {
        end_step_in_run(ending, true);
    } else {
        end_step_alone(ending, true);
    }
    return static_cast<int32_t>(static_cast<uint32_t>(m.cycles) - start);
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

int32_t cpu_step() {
    clock_relearn();
    return step<false>();
}

// ---- waiting loops ------------------------------------------------------------
//
// A program that waits for the hardware spins in a loop that reads one I/O
// register and branches back to the read:
//
//     BIT reg / Bxx back     LDA reg / Bxx back     LDA reg / CMP #n / Bxx back
//
// While the chips only count (quiet ticks, see clock_run) such a register
// reads the same each time: a CIA's interrupt control register reads 0, and
// clears nothing, while no flag is set and the output is off; the raster
// register keeps its value up to the end of the line. If one pass from the present
// registers leaves them as they are and takes the branch back, every pass
// does, and only time moves. Every access of a pass is a read, so each waits
// while the video chip holds the bus; a pass's length follows from the
// line's stall pattern. sit_out_wait_loop takes the passes that end within
// the quiet ticks ahead in one go, with the history and op_pc the last of
// them leaves. The pass that would reach the next tick that is not quiet runs
// normally. With the interrupt samples all 0 no interrupt is taken between
// passes; nothing is written, so the code and write_map stay as they are.

struct wait_loop {
    uint16_t reg;         // the register read
    uint8_t read_op;      // $2C BIT abs or $AD LDA abs
    bool compare;         // CMP #imm follows the read
    uint8_t compare_value;
    uint16_t branch_at;
    uint8_t branch_op;
    bool page_crossed;    // the branch back crosses a page: one more read
};

// The value the register would give now, when reading it has no side effect
// and it cannot change before a tick that is not quiet: what each chip says
// of its own registers. A video register holds only within the line.
static bool peek_wait_register(uint16_t addr, uint8_t& value, bool& line_bound) {
    if (!io_visible()) return false;
    if (addr >= 0xD000 && addr < 0xD400) {
        const uint8_t reg = addr & 0x3F;
        if (!vic_read_steady_within_line(reg)) return false;
        line_bound = true;
        value = vic_read(reg);
        return true;
    }
    if ((addr & 0xFE0F) != 0xDC0D) return false;
    const cia_state& chip = addr < 0xDD00 ? machine.cia1 : machine.cia2;
    return cia_peek_idle_icr(chip, value);
}

// The registers a pass can touch.
struct pass_registers {
    uint8_t a;
    uint8_t flag_n;
    uint8_t flag_v;
    uint8_t flag_z;
    uint8_t flag_c;
};

static bool branch_condition(uint8_t opcode, const pass_registers& r) {
    uint8_t flag;
    switch (opcode >> 6) {
    case 0: flag = r.flag_n; break;
    case 1: flag = r.flag_v; break;
    case 2: flag = r.flag_c; break;
    default: flag = r.flag_z; break;
    }
    return flag == ((opcode >> 5) & 1);
}

static bool match_wait_loop(uint16_t at, wait_loop& loop) {
    const uint8_t* ram = machine.ram;
    if (at >= 0xCFF0) return false;  // code and operands in plain RAM
    loop.read_op = ram[at];
    if (loop.read_op != 0x2C && loop.read_op != 0xAD) return false;
    loop.reg = static_cast<uint16_t>(ram[at + 1] | (ram[at + 2] << 8));
    loop.compare = loop.read_op == 0xAD && ram[at + 3] == 0xC9;
    loop.compare_value = ram[at + 4];
    loop.branch_at = static_cast<uint16_t>(at + (loop.compare ? 5 : 3));
    loop.branch_op = ram[loop.branch_at];
    if ((loop.branch_op & 0x1F) != 0x10) return false;
    const uint16_t next = static_cast<uint16_t>(loop.branch_at + 2);
    if (static_cast<uint16_t>(next + static_cast<int8_t>(ram[loop.branch_at + 1])) != at) {
        return false;
    }
    loop.page_crossed = ((next ^ at) & 0xFF00) != 0;
    return native_routines[at] == nullptr && native_routines[loop.branch_at] == nullptr &&
           (!loop.compare || native_routines[at + 3] == nullptr);
}

// One pass leaves the registers as they are and branches back.
static bool pass_is_fixed_point(const wait_loop& loop, uint8_t value) {
    pass_registers r = {machine.a, machine.flag_n, machine.flag_v, machine.flag_z,
                         machine.flag_c};
    if (loop.read_op == 0x2C) {
        r.flag_z = (r.a & value) == 0;
        r.flag_n = value >> 7;
        r.flag_v = (value >> 6) & 1;
    } else {
        r.a = value;
        r.flag_n = value >> 7;
        r.flag_z = value == 0;
    }
    if (loop.compare) {
        const uint8_t d = static_cast<uint8_t>(r.a - loop.compare_value);
        r.flag_c = r.a >= loop.compare_value;
        r.flag_n = d >> 7;
        r.flag_z = d == 0;
    }
    return r.a == machine.a && r.flag_n == machine.flag_n && r.flag_v == machine.flag_v &&
           r.flag_z == machine.flag_z && r.flag_c == machine.flag_c &&
           branch_condition(loop.branch_op, r);
}

// Where deferred tick d falls on the beam: the line, the tick at which that
// line began (counted like d, so negative for the current line) and the
// line's stall pattern, known ahead while no register is written.
struct beam_cursor {
    int32_t line;
    int32_t line_start;
    uint64_t stalls;
};

// Ticks of `reads` bus reads from deferred tick d, each waiting while the bus
// is held; false when they would reach the end of the frame.
// Each read takes the next free cycle of the line, so the reads are counted
// on the free cycles of the line's stall pattern (bit c clear, c < 63): the
// r-th free cycle from cycle c on is the lowest set bit of the free pattern
// after clearing the r - 1 below it. Reads the line has no room for go on
// from the start of the next line.
static inline bool count_reads(int32_t reads, int32_t& d, beam_cursor& beam) {
    static_assert(vic_cycles_per_line < 64);
    constexpr uint64_t line_cycles = (uint64_t{1} << vic_cycles_per_line) - 1;
    for (;;) {
        const int32_t c = d - beam.line_start;
        if (c >= vic_cycles_per_line) {
            if (beam.line + 1 >= vic_lines_per_frame) return false;
            ++beam.line;
            beam.line_start += vic_cycles_per_line;
            beam.stalls = vic_stall_mask_synced(beam.line, vic_bad_line_ahead(beam.line));
            continue;
        }
        uint64_t free = (~beam.stalls & line_cycles) >> c;
        for (; reads > 1 && free; --reads) free &= free - 1;
        if (free) {
            d += std::countr_zero(free) + 1;
            return true;
        }
        // The line ran out of free cycles before the last read.
        d = beam.line_start + vic_cycles_per_line;
    }
}

// A cheap first look: a waiting loop starts with BIT abs or LDA abs in plain
// RAM, and no interrupt is about to be entered.
static inline bool may_start_wait_loop(uint16_t pc) {
    const uint8_t opcode = machine.ram[pc];
    return (opcode == 0x2C || opcode == 0xAD) && pc < 0xCFF0 &&
           !(machine.take_irq | machine.take_nmi);
}

// Sits out whole passes of a waiting loop at pc; false when there is none to
// sit out. Called between the steps of cpu_run only.
[[gnu::noinline]] static bool sit_out_wait_loop(uint16_t stop_pc) {
    machine_state& m = machine;
    wait_loop loop;
    if (!match_wait_loop(m.pc, loop)) return false;
    if (stop_pc == m.pc || stop_pc == loop.branch_at || (loop.compare && stop_pc == m.pc + 3)) {
        return false;
    }
    if (schedule.quiet_left < 0) {
        if (schedule.deferred) return false;
        clock_learn_quiet();
    }
    uint8_t value;
    bool line_bound = false;
    if (!peek_wait_register(loop.reg, value, line_bound) || !pass_is_fixed_point(loop, value)) {
        return false;
    }
    const uint8_t sample = schedule.sample;
    if (sample) return false;
    vic_stall_mask_says(0);  // the stall pattern of this line is known
    vic_sprite_stall_memo_sync();  // and those of the lines ahead (count_reads)
    beam_cursor beam = {machine.raster_line, -machine.line_cycle, schedule.stall_mask};

    int32_t d = schedule.deferred;
    int32_t longest = 0;
    int32_t branch_ticks = 0;
    int32_t passes = 0;
    const int32_t pass_reads = 4 + (loop.compare ? 2 : 0) + (loop.page_crossed ? 4 : 3);
    for (;;) {
        // The common case first: whole passes on a free bus within the line
        // take one tick per read, 4 for the longest instruction.
        const int32_t c = d - beam.line_start;
        if (line_bound && beam.line != machine.raster_line) break;
        if (c + pass_reads <= vic_cycles_per_line) {
            const uint64_t ahead = beam.stalls >> c;
            int32_t room = ahead ? std::countr_zero(ahead) : 64;
            if (room > vic_cycles_per_line - c) room = vic_cycles_per_line - c;
            if (room > schedule.quiet_left - d) room = schedule.quiet_left - d;
            const int32_t fit = room / pass_reads;
            if (fit > 0) {
                d += fit * pass_reads;
                passes += fit;
                if (longest < 4) longest = 4;
                branch_ticks = loop.page_crossed ? 4 : 3;
                continue;
            }
        }
        beam_cursor pass_beam = beam;
        int32_t t = d;
        if (!count_reads(4, t, pass_beam)) break;  // opcode, address, register
        // The raster register changes at the start of a line (a quiet tick):
        // its value holds for reads on the current line only.
        if (line_bound && pass_beam.line != machine.raster_line) break;
        int32_t pass_longest = t - d;
        if (loop.compare) {
            const int32_t from = t;
            if (!count_reads(2, t, pass_beam)) break;
            if (t - from > pass_longest) pass_longest = t - from;
        }
        const int32_t from = t;
        if (!count_reads(loop.page_crossed ? 4 : 3, t, pass_beam)) break;
        if (t > schedule.quiet_left) break;
        if (t - from > pass_longest) pass_longest = t - from;
        if (pass_longest > longest) longest = pass_longest;
        branch_ticks = t - from;
        d = t;
        beam = pass_beam;
        ++passes;
    }
    if (passes == 0) return false;

    schedule.deferred = d;
    schedule.presampled = d;
    m.history_len = 0;
    clock_record_samples(0, longest);
    m.history_len = branch_ticks;
    m.op_pc = loop.branch_at;
    return true;
}

// Between the steps of one run nothing outside the machine touches the
// record, so what clock_run knows about the quiet ticks ahead carries over
// from step to step. The stop conditions are the moments at which the
// callers' own checks (the pc they wait for, frame and tape counts) can
// change their answer.
int32_t cpu_run(uint16_t stop_pc) {
    clock_relearn();
    const uint64_t frame = machine.frame;
    const int32_t pulse = tape.pulse_index;
    const bool sit_out = !clock_exact_steps && !QUORLINGS_BUS_TRACE;
    for (;;) {
        if (sit_out && may_start_wait_loop(machine.pc) && sit_out_wait_loop(stop_pc)) continue;
        if (step<true>() < 0) return -1;
        if (machine.pc == stop_pc || machine.frame != frame || tape.pulse_index != pulse) {
            clock_catch_up();
            return 0;
        }
    }
}
