// The 6510 instruction set, cycle by cycle (included by cpu.cpp only).
//
// Every cycle of an instruction is one bus access (deferred_read or
// deferred_write, bus.h, which hand their clock ticks over later): the opcode
// fetch (made by cpu_step), the operand bytes, the dummy reads that the 6510
// makes while it adds an index or waits on its internal state, the extra read
// of a page crossing, and both writes of a read-modify-write, which stores the
// unchanged value first and the result one cycle later. Those dummy accesses are real:
// a dummy read of a CIA's interrupt control register acknowledges it, and the
// first write of an RMW on $D019 already acknowledges video interrupts.
//
// The addressing modes are shared steps that return the operand (read
// instructions) or the effective address (write and RMW instructions); each
// opcode is one line of the dispatch switch that joins a mode to an operation.
//
// NMOS details kept: JMP (abs) takes the pointer's high byte from the same
// page; zero-page pointers and indexed zero-page addresses wrap in page $00;
// decimal mode affects ADC, SBC, RRA and ISC only; the undocumented opcodes
// with stable behaviour are carried out, the unstable ones (and the JAMs)
// are refused with a trap.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Defined in cpu.cpp: the failure report through message_hook.
void cpu_report_failure(const char* text, uint16_t address);

// Everything below is private to cpu.cpp, the only file that includes this.
namespace {

// How an instruction ended, for the interrupt poll of cpu_step.
enum class cpu_ending : uint8_t {
    normal,
    branch_in_page,  // a taken branch without page crossing polls its first tick
    trap,            // refused opcode; pc is back on it and the failure reported
};

// ---- flags and stack ---------------------------------------------------------

inline void set_nz(uint8_t value) {
    machine.flag_n = value >> 7;
    machine.flag_z = value == 0;
}

inline void push(uint8_t value) {
    deferred_write(static_cast<uint16_t>(0x0100 | machine.sp), value);
    machine.sp = static_cast<uint8_t>(machine.sp - 1);
}

// The 6510 reads the current stack slot before it moves the pointer up.
inline void stack_dummy_read() {
    deferred_read(static_cast<uint16_t>(0x0100 | machine.sp));
}

// ---- addressing modes --------------------------------------------------------
//
// The addressing modes, operations and control-flow steps below are forced
// inline, so that each case of the dispatch switch compiles to the straight
// sequence of its bus cycles with the mode and the operation in view.

[[gnu::always_inline]] inline uint8_t fetch_operand() {
    return deferred_read(machine.pc++);
}

// Implied and accumulator instructions read the next byte and throw it away.
[[gnu::always_inline]] inline void dummy_read_pc() {
    deferred_read(machine.pc);
}

[[gnu::always_inline]] inline uint16_t fetch_address() {
    const uint8_t low = fetch_operand();
    const uint8_t high = fetch_operand();
    return static_cast<uint16_t>(low | (high << 8));
}

[[gnu::always_inline]] inline uint16_t ea_zero_page() {
    return fetch_operand();
}

// zp,X and zp,Y: the base is read while the index is added; the sum stays in
// page $00.
[[gnu::always_inline]] inline uint16_t ea_zero_page_indexed(uint8_t index) {
    const uint8_t base = fetch_operand();
    deferred_read(base);
    return static_cast<uint8_t>(base + index);
}

// (zp,X): the pointer's two bytes both lie in page $00.
[[gnu::always_inline]] inline uint16_t ea_indexed_indirect() {
    const uint8_t base = fetch_operand();
    deferred_read(base);
    const uint8_t at = static_cast<uint8_t>(base + machine.x);
    const uint8_t low = deferred_read(at);
    const uint8_t high = deferred_read(static_cast<uint8_t>(at + 1));
    return static_cast<uint16_t>(low | (high << 8));
}

[[gnu::always_inline]] inline uint16_t fetch_zero_page_pointer() {
    const uint8_t at = fetch_operand();
    const uint8_t low = deferred_read(at);
    const uint8_t high = deferred_read(static_cast<uint8_t>(at + 1));
    return static_cast<uint16_t>(low | (high << 8));
}

// The address formed before the carry of the index addition reaches the high
// byte: the 6510 reads it first in every indexed mode.
[[gnu::always_inline]] inline uint16_t unfixed_address(uint16_t base, uint8_t index) {
    return static_cast<uint16_t>((base & 0xFF00) | ((base + index) & 0x00FF));
}

// Read instructions with abs,X / abs,Y / (zp),Y: the read at the unfixed
// address is the real one unless the index crossed a page, in which case it
// was a dummy and the right address is read one cycle later.
[[gnu::always_inline]] inline uint8_t read_indexed(uint16_t base, uint8_t index) {
    const uint8_t value = deferred_read(unfixed_address(base, index));
    if ((base & 0xFF) + index <= 0xFF) {
        return value;
    }
    return deferred_read(static_cast<uint16_t>(base + index));
}

// Write and RMW instructions always spend the cycle of the unfixed read.
[[gnu::always_inline]] inline uint16_t ea_indexed_fixed(uint16_t base, uint8_t index) {
    deferred_read(unfixed_address(base, index));
    return static_cast<uint16_t>(base + index);
}

[[gnu::always_inline]] inline uint8_t operand_immediate() { return fetch_operand(); }
[[gnu::always_inline]] inline uint8_t operand_zero_page() { return deferred_read(ea_zero_page()); }
[[gnu::always_inline]] inline uint8_t operand_zero_page_x() { return deferred_read(ea_zero_page_indexed(machine.x)); }
[[gnu::always_inline]] inline uint8_t operand_zero_page_y() { return deferred_read(ea_zero_page_indexed(machine.y)); }
[[gnu::always_inline]] inline uint8_t operand_absolute() { return deferred_read(fetch_address()); }
[[gnu::always_inline]] inline uint8_t operand_absolute_x() { return read_indexed(fetch_address(), machine.x); }
[[gnu::always_inline]] inline uint8_t operand_absolute_y() { return read_indexed(fetch_address(), machine.y); }
[[gnu::always_inline]] inline uint8_t operand_indexed_indirect() { return deferred_read(ea_indexed_indirect()); }
[[gnu::always_inline]] inline uint8_t operand_indirect_indexed() {
    return read_indexed(fetch_zero_page_pointer(), machine.y);
}

[[gnu::always_inline]] inline uint16_t ea_absolute() { return fetch_address(); }
[[gnu::always_inline]] inline uint16_t ea_zero_page_x() { return ea_zero_page_indexed(machine.x); }
[[gnu::always_inline]] inline uint16_t ea_zero_page_y() { return ea_zero_page_indexed(machine.y); }
[[gnu::always_inline]] inline uint16_t ea_absolute_x() { return ea_indexed_fixed(fetch_address(), machine.x); }
[[gnu::always_inline]] inline uint16_t ea_absolute_y() { return ea_indexed_fixed(fetch_address(), machine.y); }
[[gnu::always_inline]] inline uint16_t ea_indirect_indexed() {
    return ea_indexed_fixed(fetch_zero_page_pointer(), machine.y);
}

// ---- operations --------------------------------------------------------------

[[gnu::always_inline]] inline void op_lda(uint8_t v) { machine.a = v; set_nz(v); }
[[gnu::always_inline]] inline void op_ldx(uint8_t v) { machine.x = v; set_nz(v); }
[[gnu::always_inline]] inline void op_ldy(uint8_t v) { machine.y = v; set_nz(v); }
[[gnu::always_inline]] inline void op_lax(uint8_t v) { machine.a = machine.x = v; set_nz(v); }
[[gnu::always_inline]] inline void op_ora(uint8_t v) { machine.a |= v; set_nz(machine.a); }
[[gnu::always_inline]] inline void op_and(uint8_t v) { machine.a &= v; set_nz(machine.a); }
[[gnu::always_inline]] inline void op_eor(uint8_t v) { machine.a ^= v; set_nz(machine.a); }
[[gnu::always_inline]] inline void op_adc(uint8_t v) { add_with_carry(v); }
[[gnu::always_inline]] inline void op_sbc(uint8_t v) { subtract_with_borrow(v); }
[[gnu::always_inline]] inline void op_nop(uint8_t) {}

[[gnu::always_inline]] inline void compare(uint8_t reg, uint8_t v) {
    machine.flag_c = reg >= v;
    set_nz(static_cast<uint8_t>(reg - v));
}
[[gnu::always_inline]] inline void op_cmp(uint8_t v) { compare(machine.a, v); }
[[gnu::always_inline]] inline void op_cpx(uint8_t v) { compare(machine.x, v); }
[[gnu::always_inline]] inline void op_cpy(uint8_t v) { compare(machine.y, v); }

[[gnu::always_inline]] inline void op_bit(uint8_t v) {
    machine.flag_z = (machine.a & v) == 0;
    machine.flag_n = v >> 7;
    machine.flag_v = (v >> 6) & 1;
}

[[gnu::always_inline]] inline void op_anc(uint8_t v) {
    op_and(v);
    machine.flag_c = machine.a >> 7;
}

[[gnu::always_inline]] inline void op_alr(uint8_t v) {
    const uint8_t t = machine.a & v;
    machine.flag_c = t & 1;
    machine.a = t >> 1;
    set_nz(machine.a);
}

// SBX: X = (A AND X) - value, a plain compare-style subtraction: no carry in,
// no decimal mode, V untouched.
[[gnu::always_inline]] inline void op_sbx(uint8_t v) {
    const uint8_t t = machine.a & machine.x;
    machine.flag_c = t >= v;
    machine.x = static_cast<uint8_t>(t - v);
    set_nz(machine.x);
}

// Shifts and steps: take the value, return the result, set the flags.
[[gnu::always_inline]] inline uint8_t shift_asl(uint8_t v) {
    machine.flag_c = v >> 7;
    const uint8_t r = static_cast<uint8_t>(v << 1);
    set_nz(r);
    return r;
}
[[gnu::always_inline]] inline uint8_t shift_lsr(uint8_t v) {
    machine.flag_c = v & 1;
    const uint8_t r = v >> 1;
    set_nz(r);
    return r;
}
[[gnu::always_inline]] inline uint8_t shift_rol(uint8_t v) {
    const uint8_t r = static_cast<uint8_t>((v << 1) | machine.flag_c);
    machine.flag_c = v >> 7;
    set_nz(r);
    return r;
}
[[gnu::always_inline]] inline uint8_t shift_ror(uint8_t v) {
    const uint8_t r = static_cast<uint8_t>((v >> 1) | (machine.flag_c << 7));
    machine.flag_c = v & 1;
    set_nz(r);
    return r;
}
[[gnu::always_inline]] inline uint8_t step_inc(uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v + 1);
    set_nz(r);
    return r;
}
[[gnu::always_inline]] inline uint8_t step_dec(uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v - 1);
    set_nz(r);
    return r;
}

// The undocumented RMW instructions: a shift or step on memory, then an
// accumulator operation with the result.
[[gnu::always_inline]] inline uint8_t combo_slo(uint8_t v) {
    const uint8_t r = shift_asl(v);
    op_ora(r);
    return r;
}
[[gnu::always_inline]] inline uint8_t combo_rla(uint8_t v) {
    const uint8_t r = shift_rol(v);
    op_and(r);
    return r;
}
[[gnu::always_inline]] inline uint8_t combo_sre(uint8_t v) {
    const uint8_t r = shift_lsr(v);
    op_eor(r);
    return r;
}
[[gnu::always_inline]] inline uint8_t combo_rra(uint8_t v) {
    const uint8_t r = shift_ror(v);
    add_with_carry(r);
    return r;
}
[[gnu::always_inline]] inline uint8_t combo_dcp(uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v - 1);
    compare(machine.a, r);
    return r;
}
[[gnu::always_inline]] inline uint8_t combo_isc(uint8_t v) {
    const uint8_t r = static_cast<uint8_t>(v + 1);
    subtract_with_borrow(r);
    return r;
}

// Read-modify-write: read, write the unchanged value back while the ALU
// works, then write the result.
template <uint8_t (*Op)(uint8_t)>
[[gnu::always_inline]] inline void read_modify_write(uint16_t ea) {
    const uint8_t v = deferred_read(ea);
    deferred_write(ea, v);
    deferred_write(ea, Op(v));
}

template <uint8_t (*Op)(uint8_t)>
[[gnu::always_inline]] inline void modify_accumulator() {
    dummy_read_pc();
    machine.a = Op(machine.a);
}

[[gnu::always_inline]] inline void transfer(uint8_t& to, uint8_t from) {
    dummy_read_pc();
    to = from;
    set_nz(from);
}

[[gnu::always_inline]] inline void implied_register_step(uint8_t& reg, int delta) {
    dummy_read_pc();
    reg = static_cast<uint8_t>(reg + delta);
    set_nz(reg);
}

// A flag instruction changes its flag after its last cycle; for I that is
// what makes the poll at the end of CLI or SEI still see the old value.
[[gnu::always_inline]] inline void set_flag(uint8_t& flag, uint8_t value) {
    dummy_read_pc();
    flag = value;
}

// I enters every interrupt sample, so the ticks before the change are handed
// to the chips first.
[[gnu::always_inline]] inline void set_interrupt_disable(uint8_t value) {
    dummy_read_pc();
    clock_catch_up();
    machine.flag_i = value;
    clock_inputs_changed();
}

// ---- control flow and stack --------------------------------------------------

[[gnu::always_inline]] inline cpu_ending branch(bool condition) {
    const int8_t offset = static_cast<int8_t>(fetch_operand());
    if (!condition) {
        return cpu_ending::normal;
    }
    const uint16_t from = machine.pc;
    dummy_read_pc();
    const uint16_t target = static_cast<uint16_t>(from + offset);
    machine.pc = target;
    if ((target ^ from) & 0xFF00) {
        // The carry into the high byte costs one more cycle, which reads at
        // the target's low byte in the old page.
        deferred_read(static_cast<uint16_t>((from & 0xFF00) | (target & 0x00FF)));
        return cpu_ending::normal;
    }
    return cpu_ending::branch_in_page;
}

[[gnu::always_inline]] inline void op_php() {
    dummy_read_pc();
    push(status_byte(1));
}

[[gnu::always_inline]] inline void op_pha() {
    dummy_read_pc();
    push(machine.a);
}

[[gnu::always_inline]] inline void op_pla() {
    dummy_read_pc();
    stack_dummy_read();
    machine.a = cpu_pull();
    set_nz(machine.a);
}

// The flags, I included, change only after the pull, the last cycle.
[[gnu::always_inline]] inline void op_plp() {
    dummy_read_pc();
    stack_dummy_read();
    set_status_byte(cpu_pull());
}

// JSR pushes the address of its own high operand byte, which it reads last.
[[gnu::always_inline]] inline void op_jsr() {
    const uint8_t low = fetch_operand();
    stack_dummy_read();
    push(machine.pc >> 8);
    push(machine.pc & 0xFF);
    const uint8_t high = deferred_read(machine.pc);
    machine.pc = static_cast<uint16_t>(low | (high << 8));
}

[[gnu::always_inline]] inline void op_rts() {
    dummy_read_pc();
    stack_dummy_read();
    const uint8_t low = cpu_pull();
    const uint8_t high = cpu_pull();
    const uint16_t address = static_cast<uint16_t>(low | (high << 8));
    deferred_read(address);
    machine.pc = static_cast<uint16_t>(address + 1);
}

// RTI takes the status, I included, as soon as it is pulled: the poll at the
// end of RTI already sees the restored I.
[[gnu::always_inline]] inline void op_rti() {
    dummy_read_pc();
    stack_dummy_read();
    set_status_byte(cpu_pull());
    const uint8_t low = cpu_pull();
    const uint8_t high = cpu_pull();
    machine.pc = static_cast<uint16_t>(low | (high << 8));
}

[[gnu::always_inline]] inline void op_jmp_absolute() {
    const uint8_t low = fetch_operand();
    const uint8_t high = deferred_read(machine.pc);
    machine.pc = static_cast<uint16_t>(low | (high << 8));
}

// The pointer's high byte comes from the same page: JMP ($30FF) reads $3000.
[[gnu::always_inline]] inline void op_jmp_indirect() {
    const uint16_t pointer = fetch_address();
    const uint8_t low = deferred_read(pointer);
    const uint8_t high = deferred_read(unfixed_address(pointer, 1));
    machine.pc = static_cast<uint16_t>(low | (high << 8));
}

// BRK skips the byte after the opcode and pushes B = 1. An NMI edge seen by
// the end of the status push hijacks the vector fetch.
[[gnu::always_inline]] inline void op_brk() {
    fetch_operand();
    push(machine.pc >> 8);
    push(machine.pc & 0xFF);
    push(status_byte(1));
    clock_catch_up();  // the NMI edge and I as of this cycle
    uint16_t vector = 0xFFFE;
    if (machine.nmi_edge) {
        vector = 0xFFFA;
        machine.nmi_edge = 0;
    }
    machine.flag_i = 1;
    const uint8_t low = deferred_read(vector);
    const uint8_t high = deferred_read(static_cast<uint16_t>(vector + 1));
    machine.pc = static_cast<uint16_t>(low | (high << 8));
}

// A refused opcode: nothing but its fetch has happened.
[[gnu::always_inline]] inline cpu_ending trap_illegal_opcode() {
    machine.illegal_count++;
    machine.pc = machine.op_pc;
    cpu_report_failure("illegal opcode", machine.op_pc);
    return cpu_ending::trap;
}

// ---- dispatch ----------------------------------------------------------------

// Runs the cycles of one instruction after its opcode fetch; pc is past the
// opcode and op_pc on it.
inline cpu_ending execute_opcode(uint8_t opcode) {
    machine_state& m = machine;
    switch (opcode) {
    // ORA
    case 0x09: op_ora(operand_immediate()); break;
    case 0x05: op_ora(operand_zero_page()); break;
    case 0x15: op_ora(operand_zero_page_x()); break;
    case 0x0D: op_ora(operand_absolute()); break;
    case 0x1D: op_ora(operand_absolute_x()); break;
    case 0x19: op_ora(operand_absolute_y()); break;
    case 0x01: op_ora(operand_indexed_indirect()); break;
    case 0x11: op_ora(operand_indirect_indexed()); break;
    // AND
    case 0x29: op_and(operand_immediate()); break;
    case 0x25: op_and(operand_zero_page()); break;
    case 0x35: op_and(operand_zero_page_x()); break;
    case 0x2D: op_and(operand_absolute()); break;
    case 0x3D: op_and(operand_absolute_x()); break;
    case 0x39: op_and(operand_absolute_y()); break;
    case 0x21: op_and(operand_indexed_indirect()); break;
    case 0x31: op_and(operand_indirect_indexed()); break;
    // EOR
    case 0x49: op_eor(operand_immediate()); break;
    case 0x45: op_eor(operand_zero_page()); break;
    case 0x55: op_eor(operand_zero_page_x()); break;
    case 0x4D: op_eor(operand_absolute()); break;
    case 0x5D: op_eor(operand_absolute_x()); break;
    case 0x59: op_eor(operand_absolute_y()); break;
    case 0x41: op_eor(operand_indexed_indirect()); break;
    case 0x51: op_eor(operand_indirect_indexed()); break;
    // ADC
    case 0x69: op_adc(operand_immediate()); break;
    case 0x65: op_adc(operand_zero_page()); break;
    case 0x75: op_adc(operand_zero_page_x()); break;
    case 0x6D: op_adc(operand_absolute()); break;
    case 0x7D: op_adc(operand_absolute_x()); break;
    case 0x79: op_adc(operand_absolute_y()); break;
    case 0x61: op_adc(operand_indexed_indirect()); break;
    case 0x71: op_adc(operand_indirect_indexed()); break;
    // SBC ($EB is the undocumented copy of $E9)
    case 0xE9: case 0xEB: op_sbc(operand_immediate()); break;
    case 0xE5: op_sbc(operand_zero_page()); break;
    case 0xF5: op_sbc(operand_zero_page_x()); break;
    case 0xED: op_sbc(operand_absolute()); break;
    case 0xFD: op_sbc(operand_absolute_x()); break;
    case 0xF9: op_sbc(operand_absolute_y()); break;
    case 0xE1: op_sbc(operand_indexed_indirect()); break;
    case 0xF1: op_sbc(operand_indirect_indexed()); break;
    // CMP, CPX, CPY
    case 0xC9: op_cmp(operand_immediate()); break;
    case 0xC5: op_cmp(operand_zero_page()); break;
    case 0xD5: op_cmp(operand_zero_page_x()); break;
    case 0xCD: op_cmp(operand_absolute()); break;
    case 0xDD: op_cmp(operand_absolute_x()); break;
    case 0xD9: op_cmp(operand_absolute_y()); break;
    case 0xC1: op_cmp(operand_indexed_indirect()); break;
    case 0xD1: op_cmp(operand_indirect_indexed()); break;
    case 0xE0: op_cpx(operand_immediate()); break;
    case 0xE4: op_cpx(operand_zero_page()); break;
    case 0xEC: op_cpx(operand_absolute()); break;
    case 0xC0: op_cpy(operand_immediate()); break;
    case 0xC4: op_cpy(operand_zero_page()); break;
    case 0xCC: op_cpy(operand_absolute()); break;
    // BIT
    case 0x24: op_bit(operand_zero_page()); break;
    case 0x2C: op_bit(operand_absolute()); break;
    // LDA, LDX, LDY, LAX
    case 0xA9: op_lda(operand_immediate()); break;
    case 0xA5: op_lda(operand_zero_page()); break;
    case 0xB5: op_lda(operand_zero_page_x()); break;
    case 0xAD: op_lda(operand_absolute()); break;
    case 0xBD: op_lda(operand_absolute_x()); break;
    case 0xB9: op_lda(operand_absolute_y()); break;
    case 0xA1: op_lda(operand_indexed_indirect()); break;
    case 0xB1: op_lda(operand_indirect_indexed()); break;
    case 0xA2: op_ldx(operand_immediate()); break;
    case 0xA6: op_ldx(operand_zero_page()); break;
    case 0xB6: op_ldx(operand_zero_page_y()); break;
    case 0xAE: op_ldx(operand_absolute()); break;
    case 0xBE: op_ldx(operand_absolute_y()); break;
    case 0xA0: op_ldy(operand_immediate()); break;
    case 0xA4: op_ldy(operand_zero_page()); break;
    case 0xB4: op_ldy(operand_zero_page_x()); break;
    case 0xAC: op_ldy(operand_absolute()); break;
    case 0xBC: op_ldy(operand_absolute_x()); break;
    case 0xA7: op_lax(operand_zero_page()); break;
    case 0xB7: op_lax(operand_zero_page_y()); break;
    case 0xAF: op_lax(operand_absolute()); break;
    case 0xBF: op_lax(operand_absolute_y()); break;
    case 0xA3: op_lax(operand_indexed_indirect()); break;
    case 0xB3: op_lax(operand_indirect_indexed()); break;
    // Undocumented immediates
    case 0x0B: case 0x2B: op_anc(operand_immediate()); break;
    case 0x4B: op_alr(operand_immediate()); break;
    case 0xCB: op_sbx(operand_immediate()); break;
    // STA, STX, STY, SAX
    case 0x85: deferred_write(ea_zero_page(), m.a); break;
    case 0x95: deferred_write(ea_zero_page_x(), m.a); break;
    case 0x8D: deferred_write(ea_absolute(), m.a); break;
    case 0x9D: deferred_write(ea_absolute_x(), m.a); break;
    case 0x99: deferred_write(ea_absolute_y(), m.a); break;
    case 0x81: deferred_write(ea_indexed_indirect(), m.a); break;
    case 0x91: deferred_write(ea_indirect_indexed(), m.a); break;
    case 0x86: deferred_write(ea_zero_page(), m.x); break;
    case 0x96: deferred_write(ea_zero_page_y(), m.x); break;
    case 0x8E: deferred_write(ea_absolute(), m.x); break;
    case 0x84: deferred_write(ea_zero_page(), m.y); break;
    case 0x94: deferred_write(ea_zero_page_x(), m.y); break;
    case 0x8C: deferred_write(ea_absolute(), m.y); break;
    case 0x87: deferred_write(ea_zero_page(), m.a & m.x); break;
    case 0x97: deferred_write(ea_zero_page_y(), m.a & m.x); break;
    case 0x8F: deferred_write(ea_absolute(), m.a & m.x); break;
    case 0x83: deferred_write(ea_indexed_indirect(), m.a & m.x); break;
    // Shifts and rotates, on A and on memory
    case 0x0A: modify_accumulator<shift_asl>(); break;
    case 0x06: read_modify_write<shift_asl>(ea_zero_page()); break;
    case 0x16: read_modify_write<shift_asl>(ea_zero_page_x()); break;
    case 0x0E: read_modify_write<shift_asl>(ea_absolute()); break;
    case 0x1E: read_modify_write<shift_asl>(ea_absolute_x()); break;
    case 0x4A: modify_accumulator<shift_lsr>(); break;
    case 0x46: read_modify_write<shift_lsr>(ea_zero_page()); break;
    case 0x56: read_modify_write<shift_lsr>(ea_zero_page_x()); break;
    case 0x4E: read_modify_write<shift_lsr>(ea_absolute()); break;
    case 0x5E: read_modify_write<shift_lsr>(ea_absolute_x()); break;
    case 0x2A: modify_accumulator<shift_rol>(); break;
    case 0x26: read_modify_write<shift_rol>(ea_zero_page()); break;
    case 0x36: read_modify_write<shift_rol>(ea_zero_page_x()); break;
    case 0x2E: read_modify_write<shift_rol>(ea_absolute()); break;
    case 0x3E: read_modify_write<shift_rol>(ea_absolute_x()); break;
    case 0x6A: modify_accumulator<shift_ror>(); break;
    case 0x66: read_modify_write<shift_ror>(ea_zero_page()); break;
    case 0x76: read_modify_write<shift_ror>(ea_zero_page_x()); break;
    case 0x6E: read_modify_write<shift_ror>(ea_absolute()); break;
    case 0x7E: read_modify_write<shift_ror>(ea_absolute_x()); break;
    // INC, DEC on memory
    case 0xE6: read_modify_write<step_inc>(ea_zero_page()); break;
    case 0xF6: read_modify_write<step_inc>(ea_zero_page_x()); break;
    case 0xEE: read_modify_write<step_inc>(ea_absolute()); break;
    case 0xFE: read_modify_write<step_inc>(ea_absolute_x()); break;
    case 0xC6: read_modify_write<step_dec>(ea_zero_page()); break;
    case 0xD6: read_modify_write<step_dec>(ea_zero_page_x()); break;
    case 0xCE: read_modify_write<step_dec>(ea_absolute()); break;
    case 0xDE: read_modify_write<step_dec>(ea_absolute_x()); break;
    // Undocumented read-modify-write combinations, seven modes each
    case 0x07: read_modify_write<combo_slo>(ea_zero_page()); break;
    case 0x17: read_modify_write<combo_slo>(ea_zero_page_x()); break;
    case 0x0F: read_modify_write<combo_slo>(ea_absolute()); break;
    case 0x1F: read_modify_write<combo_slo>(ea_absolute_x()); break;
    case 0x1B: read_modify_write<combo_slo>(ea_absolute_y()); break;
    case 0x03: read_modify_write<combo_slo>(ea_indexed_indirect()); break;
    case 0x13: read_modify_write<combo_slo>(ea_indirect_indexed()); break;
    case 0x27: read_modify_write<combo_rla>(ea_zero_page()); break;
    case 0x37: read_modify_write<combo_rla>(ea_zero_page_x()); break;
    case 0x2F: read_modify_write<combo_rla>(ea_absolute()); break;
    case 0x3F: read_modify_write<combo_rla>(ea_absolute_x()); break;
    case 0x3B: read_modify_write<combo_rla>(ea_absolute_y()); break;
    case 0x23: read_modify_write<combo_rla>(ea_indexed_indirect()); break;
    case 0x33: read_modify_write<combo_rla>(ea_indirect_indexed()); break;
    case 0x47: read_modify_write<combo_sre>(ea_zero_page()); break;
    case 0x57: read_modify_write<combo_sre>(ea_zero_page_x()); break;
    case 0x4F: read_modify_write<combo_sre>(ea_absolute()); break;
    case 0x5F: read_modify_write<combo_sre>(ea_absolute_x()); break;
    case 0x5B: read_modify_write<combo_sre>(ea_absolute_y()); break;
    case 0x43: read_modify_write<combo_sre>(ea_indexed_indirect()); break;
    case 0x53: read_modify_write<combo_sre>(ea_indirect_indexed()); break;
    case 0x67: read_modify_write<combo_rra>(ea_zero_page()); break;
    case 0x77: read_modify_write<combo_rra>(ea_zero_page_x()); break;
    case 0x6F: read_modify_write<combo_rra>(ea_absolute()); break;
    case 0x7F: read_modify_write<combo_rra>(ea_absolute_x()); break;
    case 0x7B: read_modify_write<combo_rra>(ea_absolute_y()); break;
    case 0x63: read_modify_write<combo_rra>(ea_indexed_indirect()); break;
    case 0x73: read_modify_write<combo_rra>(ea_indirect_indexed()); break;
    case 0xC7: read_modify_write<combo_dcp>(ea_zero_page()); break;
    case 0xD7: read_modify_write<combo_dcp>(ea_zero_page_x()); break;
    case 0xCF: read_modify_write<combo_dcp>(ea_absolute()); break;
    case 0xDF: read_modify_write<combo_dcp>(ea_absolute_x()); break;
    case 0xDB: read_modify_write<combo_dcp>(ea_absolute_y()); break;
    case 0xC3: read_modify_write<combo_dcp>(ea_indexed_indirect()); break;
    case 0xD3: read_modify_write<combo_dcp>(ea_indirect_indexed()); break;
    case 0xE7: read_modify_write<combo_isc>(ea_zero_page()); break;
    case 0xF7: read_modify_write<combo_isc>(ea_zero_page_x()); break;
    case 0xEF: read_modify_write<combo_isc>(ea_absolute()); break;
    case 0xFF: read_modify_write<combo_isc>(ea_absolute_x()); break;
    case 0xFB: read_modify_write<combo_isc>(ea_absolute_y()); break;
    case 0xE3: read_modify_write<combo_isc>(ea_indexed_indirect()); break;
    case 0xF3: read_modify_write<combo_isc>(ea_indirect_indexed()); break;
    // Register steps and transfers
    case 0xE8: implied_register_step(m.x, +1); break;
    case 0xC8: implied_register_step(m.y, +1); break;
    case 0xCA: implied_register_step(m.x, -1); break;
    case 0x88: implied_register_step(m.y, -1); break;
    case 0xAA: transfer(m.x, m.a); break;
    case 0xA8: transfer(m.y, m.a); break;
    case 0x8A: transfer(m.a, m.x); break;
    case 0x98: transfer(m.a, m.y); break;
    case 0xBA: transfer(m.x, m.sp); break;
    case 0x9A: dummy_read_pc(); m.sp = m.x; break;
    // Flags
    case 0x18: set_flag(m.flag_c, 0); break;
    case 0x38: set_flag(m.flag_c, 1); break;
    case 0x58: set_interrupt_disable(0); break;
    case 0x78: set_interrupt_disable(1); break;
    case 0xB8: set_flag(m.flag_v, 0); break;
    case 0xD8: set_flag(m.flag_d, 0); break;
    case 0xF8: set_flag(m.flag_d, 1); break;
    // NOPs, documented and not; those with an operand make its reads
    case 0xEA: case 0x1A: case 0x3A: case 0x5A: case 0x7A: case 0xDA: case 0xFA:
        dummy_read_pc();
        break;
    case 0x80: case 0x82: case 0x89: case 0xC2: case 0xE2: op_nop(operand_immediate()); break;
    case 0x04: case 0x44: case 0x64: op_nop(operand_zero_page()); break;
    case 0x14: case 0x34: case 0x54: case 0x74: case 0xD4: case 0xF4:
        op_nop(operand_zero_page_x());
        break;
    case 0x0C: op_nop(operand_absolute()); break;
    case 0x1C: case 0x3C: case 0x5C: case 0x7C: case 0xDC: case 0xFC:
        op_nop(operand_absolute_x());
        break;
    // Stack
    case 0x48: op_pha(); break;
    case 0x08: op_php(); break;
    case 0x68: op_pla(); break;
    case 0x28: op_plp(); break;
    // Control flow
    case 0x00: op_brk(); break;
    case 0x20: op_jsr(); break;
    case 0x60: op_rts(); break;
    case 0x40: op_rti(); break;
    case 0x4C: op_jmp_absolute(); break;
    case 0x6C: op_jmp_indirect(); break;
    case 0x10: return branch(!m.flag_n);
    case 0x30: return branch(m.flag_n);
    case 0x50: return branch(!m.flag_v);
    case 0x70: return branch(m.flag_v);
    case 0x90: return branch(!m.flag_c);
    case 0xB0: return branch(m.flag_c);
    case 0xD0: return branch(!m.flag_z);
    case 0xF0: return branch(m.flag_z);
    // JAM and the unstable undocumented opcodes (ARR, ANE, SHA, TAS, SHY,
    // SHX, LXA, LAS): refused
    case 0x02: case 0x12: case 0x22: case 0x32: case 0x42: case 0x52:
    case 0x62: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2:
    case 0x6B: case 0x8B: case 0x93: case 0x9B: case 0x9C: case 0x9E:
    case 0x9F: case 0xAB: case 0xBB:
        return trap_illegal_opcode();
    }
    return cpu_ending::normal;
}

}  // namespace
