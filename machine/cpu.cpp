// The 6510 processor: the step loop, interrupt entry and the interrupt poll.
//
// One call of cpu_step is one unit of work: the entry into a pending
// interrupt (seven cycles), one native KERNAL routine, or one instruction.
// Time passes only through clock_tick, one tick per bus cycle plus the ticks
// a read waits while the video chip holds the bus.
//
// Interrupt timing. The 6510 decides whether to take an interrupt before the
// next instruction from the state of its lines during the instruction's
// second-to-last cycle: clock_tick records one sample per tick (IRQ line
// asserted with I clear, NMI edge pending), and the poll at the end of the
// instruction reads the sample of that tick. A taken branch that stays in its
// page is the known exception: it polls on its first cycle, so an interrupt
// arriving during its later cycles waits one more instruction.
#include "machine/cpu_ops.h"

#include "machine/machine.h"

void cpu_report_failure(const char* text, uint16_t address) {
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
    machine_state& m = machine;
    m.flag_n = (value >> 7) & 1;
    m.flag_v = (value >> 6) & 1;
    m.flag_d = (value >> 3) & 1;
    m.flag_i = (value >> 2) & 1;
    m.flag_z = (value >> 1) & 1;
    m.flag_c = value & 1;
}

uint8_t cpu_pull() {
    machine.sp = static_cast<uint8_t>(machine.sp + 1);
    return cpu_read(static_cast<uint16_t>(0x0100 | machine.sp));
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
    cpu_read(m.pc);
    cpu_read(m.pc);
    push(m.pc >> 8);
    push(m.pc & 0xFF);
    const bool take_nmi = nmi || m.nmi_edge;
    push(status_byte(0));
    m.flag_i = 1;
    if (take_nmi) {
        m.nmi_edge = 0;
    }
    const uint16_t vector = take_nmi ? 0xFFFA : 0xFFFE;
    const uint8_t low = cpu_read(vector);
    const uint8_t high = cpu_read(static_cast<uint16_t>(vector + 1));
    m.pc = static_cast<uint16_t>(low | (high << 8));
}

// End of an instruction: the sample of its second-to-last tick (the first
// tick for a taken branch within its page) decides. Only the first 16 ticks
// are sampled, so a longer instruction decides on the last stored one.
static void poll_interrupts(cpu_ending ending) {
    machine_state& m = machine;
    int k = ending == cpu_ending::branch_in_page ? 0 : m.history_len - 2;
    if (k < 0) k = 0;
    if (k > 15) k = 15;
    const uint8_t sample = m.irq_history[k];
    if (sample & 2) {
        m.take_nmi = 1;
    } else if (sample & 1) {
        m.take_irq = 1;
    }
}

// A native routine returns at once and is charged a fixed cycle count. Its
// interrupt decision comes from the lines as they stand after those ticks.
static int32_t run_native_routine(native_routine routine) {
    machine_state& m = machine;
    m.op_pc = m.pc;
    m.history_len = 0;
    const int32_t n = routine();
    if (n <= 0) {
        m.history_len = 0;
        return n;
    }
    for (int32_t i = 0; i < n; ++i) {
        clock_tick();
    }
    m.history_len = 0;
    if (m.nmi_edge) {
        m.take_nmi = 1;
    } else if (!m.flag_i && irq_line_asserted()) {
        m.take_irq = 1;
    }
    return n;
}

int32_t cpu_step() {
    machine_state& m = machine;
    const uint32_t start = static_cast<uint32_t>(m.cycles);

    if (m.take_nmi | m.take_irq) {
        m.op_pc = m.pc;
        const bool nmi = m.take_nmi != 0;
        m.take_irq = 0;
        m.take_nmi = 0;
        m.history_len = 0;
        interrupt_entry(nmi);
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
    const uint8_t opcode = cpu_read(m.op_pc);
    const cpu_ending ending = execute_opcode(opcode);
    if (ending == cpu_ending::trap) {
        return -1;
    }
    poll_interrupts(ending);
    return static_cast<int32_t>(static_cast<uint32_t>(m.cycles) - start);
}
