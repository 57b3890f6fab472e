// Sitting out waiting loops (see wait_loops.h).
//
// Which loops. A loop is a straight run of instructions from its head to a
// conditional branch or a JMP back to the head; conditional branches inside
// it must fall through (they are its exits). Its instructions are taken
// from a small set whose effect is simple to state:
//
//   loads and tests   LDA LDX LDY (immediate, zero page, absolute), BIT,
//                     CMP CPX CPY, AND ORA EOR (immediate, zero page,
//                     absolute)
//   counting          INX INY DEX DEY, INC DEC (zero page, absolute)
//   others            NOP, the branches, JMP absolute
//
// Nothing else writes, so the only memory a pass changes is its counters
// (the cells of INC and DEC, in plain RAM and away from the loop's code).
//
// Why every pass does the same. A value the loop reads is steady when
// nothing can change it before the next tick that is not quiet: RAM and the
// KERNAL image (only the processor writes memory, and it runs nothing but
// the loop), and the chip registers whose own files say so (a CIA's idle
// interrupt register, the video chip's raster registers within the line).
// Each value in a pass is then one of three kinds:
//
//   clean    made from steady values and the registers the loop leaves as
//            they are;
//   counted  made from a counter: a register only counted by the loop (X
//            with INX or DEX and no LDX), a counter cell, or anything
//            computed from one;
//   stale    a register or flag whose value at the start of a pass is the
//            counted result of the pass before.
//
// A loop qualifies when no branch decides on a counted value, no pass reads
// a stale value, and one pass from the present registers leaves every clean
// value as it found it. Then every pass takes the same path with the same
// clean values, counters move by the same step each pass, and the record
// after k passes follows: counters advanced k steps, and the counted
// results as the last pass computes them from the counters before it.
//
// When. The passes are timed from the stall pattern of each line (a read
// waits while the video chip holds the bus, a write never does), and only
// passes that end within the quiet ticks ahead, before the end of the
// frame, are taken. A pass's timing depends on nothing but where it starts
// in its line and the stall patterns of that line and the next, and is
// remembered by them (time_pass_remembered). With the interrupt samples of quiet ticks all 0 no
// interrupt is taken between passes, and each instruction's history is
// all 0; the record is left as the last pass's branch leaves it.
//
// Two ways on beyond that. A loop that reads the raster registers and does
// not count is followed across line ends: the pass whose reads fall on a
// new line is worked out from the line of each read, and the passes within
// a line are taken at once again (a loop that counts stays on its line).
// And a loop that reads only RAM and the KERNAL image takes the pass that
// reaches the next tick that is not quiet as a whole when that tick can
// change nothing it or cpu_run's callers see: no pulse end, no frame end,
// no interrupt input raised (a continuous timer's underflow whose interrupt
// is off, say; a one-shot timer's is a quiet tick already). A loop that
// reads a CIA's data or control register stops before that chip's next
// unseen underflow, which changes them, unless its only CIA read is of that
// chip's interrupt data register: the underflow sets a masked flag there,
// which the next read clears, so only the pass whose read finds the flag
// differs, and it is taken alone, exactly, when it goes round as the others
// (take_pass_over_underflow).
#include "machine/wait_loops.h"

#include <bit>
#include <cstring>

#include "machine/machine.h"

namespace {

constexpr int max_loop_instructions = 8;
constexpr int max_counter_cells = 4;
constexpr int max_loop_bytes = 3 * max_loop_instructions;

// What an instruction of a loop does.
enum class loop_op : uint8_t {
    load,     // register <- operand
    bit,      // BIT
    compare,  // CMP CPX CPY
    logic_and,
    logic_or,
    logic_xor,
    count,    // INX INY DEX DEY
    count_mem,  // INC DEC
    nop,
    branch,   // a conditional branch
    jump,     // JMP absolute, back to the head
};

enum class loop_mode : uint8_t { implied, immediate, memory };

// Register numbers in a pass's values.
enum : uint8_t { reg_a, reg_x, reg_y, flag_n, flag_v, flag_z, flag_c, value_count };

enum : uint8_t { clean = 0, counted = 1, stale = 2 };

struct loop_instruction {
    uint16_t pc;
    uint16_t operand;  // address, immediate value or branch target
    loop_op op;
    loop_mode mode;
    uint8_t reg;       // the register loaded, compared or counted
    int8_t step;       // +1 or -1 for counting
    uint8_t opcode;
    uint8_t cycles;    // bus cycles, a branch as it goes in the loop
    uint8_t writes;    // bit i: cycle i is a write
    uint8_t read_cycle;  // the cycle that reads the operand from memory
};

struct loop_shape {
    uint32_t serial;          // which decoding this is (pass_timing_memo)
    uint16_t head;
    uint8_t count;            // instructions
    uint8_t bytes;            // code bytes from the head
    uint64_t code_words[3];   // the code bytes, and a mask of them, as words
    uint64_t code_mask[3];
    uint8_t start_kind[7];    // the kinds of the values at a pass's start
    bool usable;              // the shape qualifies, whatever the state
    // A branch of the loop was found to decide on a counted value. Which
    // values are counted follows from the shape alone, so every pass that
    // gets that far does the same: the loop is never sat out.
    mutable bool decides_on_count;
    bool reads_memory_only;   // every operand lies in RAM or the KERNAL image
    uint8_t data_register_reads;  // bit c: the loop reads CIA c+1's interrupt data register
    // The instruction that is the loop's only read of memory, when that is
    // of an interrupt data register and the loop does not count; else -1.
    // Its passes then follow from the registers alone (remembered_verdict).
    int8_t only_read;
    // Every value a pass reads was made earlier in the same pass: a pass
    // depends on what it reads from memory alone (values it does not make
    // it leaves as they are), so a second pass that reads the same leaves
    // every value as the first did.
    bool pass_from_reads;
    mutable bool verdict_known;
    mutable bool verdict_repeats;
    mutable uint8_t verdict_from[7];  // A X Y N V Z C at the start of the pass
    mutable uint8_t verdict_after[7];  // and after it
    // The same for a pass whose read finds flags (take_pass_over_underflow).
    mutable bool flags_verdict_known;
    mutable bool flags_verdict_round;
    mutable uint8_t flags_verdict_flags;
    mutable uint8_t flags_verdict_from[7];
    uint8_t counted_regs;     // bit r: register r is only counted
    uint8_t cell_count;
    uint16_t cells[max_counter_cells];
    uint16_t pass_cycles;
    uint32_t pass_reciprocal;  // ceil(2^32 / pass_cycles), for whole_passes
    uint8_t longest;          // the longest instruction, in cycles
    loop_instruction at[max_loop_instructions];
};

static_assert(sizeof(loop_shape::code_words) == max_loop_bytes);

// Decoded loops, by head, with the code bytes they were decoded from; a
// shape is used again only while those bytes stay the same.
constexpr int shape_slots = 32;
loop_shape shapes[shape_slots];
uint32_t shape_serial;  // the last serial given out

uint32_t next_shape_serial();  // (with the pass timings it keys)

int shape_slot(uint16_t head) {
    return (head ^ (head >> 5)) & (shape_slots - 1);
}

// ---- decoding ------------------------------------------------------------------

struct opcode_form {
    loop_op op;
    uint8_t reg;
    int8_t step;
};

// The loop's instruction set; false for anything else. The addressing mode
// comes from the processor's opcode table (loop_mode_of).
bool form_of(uint8_t opcode, opcode_form& f) {
    auto set = [&](loop_op op, uint8_t reg = reg_a, int8_t step = 0) {
        f = {op, reg, step};
        return true;
    };
    switch (opcode) {
    case 0xA9: case 0xA5: case 0xAD: return set(loop_op::load, reg_a);
    case 0xA2: case 0xA6: case 0xAE: return set(loop_op::load, reg_x);
    case 0xA0: case 0xA4: case 0xAC: return set(loop_op::load, reg_y);
    case 0x24: case 0x2C: return set(loop_op::bit);
    case 0xC9: case 0xC5: case 0xCD: return set(loop_op::compare, reg_a);
    case 0xE0: case 0xE4: case 0xEC: return set(loop_op::compare, reg_x);
    case 0xC0: case 0xC4: case 0xCC: return set(loop_op::compare, reg_y);
    case 0x29: case 0x25: case 0x2D: return set(loop_op::logic_and);
    case 0x09: case 0x05: case 0x0D: return set(loop_op::logic_or);
    case 0x49: case 0x45: case 0x4D: return set(loop_op::logic_xor);
    case 0xE8: return set(loop_op::count, reg_x, 1);
    case 0xCA: return set(loop_op::count, reg_x, -1);
    case 0xC8: return set(loop_op::count, reg_y, 1);
    case 0x88: return set(loop_op::count, reg_y, -1);
    case 0xE6: case 0xEE: return set(loop_op::count_mem, reg_a, 1);
    case 0xC6: case 0xCE: return set(loop_op::count_mem, reg_a, -1);
    case 0xEA: return set(loop_op::nop);
    case 0x4C: return set(loop_op::jump);
    default:
        if ((opcode & 0x1F) == 0x10) return set(loop_op::branch);
        return false;
    }
}

// Implied, an operand byte (immediate or a branch offset), or an address
// (zero page or absolute: the loop's other modes).
loop_mode loop_mode_of(uint8_t opcode) {
    switch (opcode_table[opcode].mode) {
    case address_mode::implied: return loop_mode::implied;
    case address_mode::immediate:
    case address_mode::relative: return loop_mode::immediate;
    default: return loop_mode::memory;
    }
}

// Whether addr is a CIA's interrupt data register (with its mirrors).
bool is_cia_data_register(uint16_t addr) {
    return addr >= 0xDC00 && addr < 0xDE00 && (addr & 0x0F) == 0x0D;
}

// Whether every register or flag that an instruction of the pass reads was
// made by an instruction before it in the pass (loop_shape::pass_from_reads).
bool pass_made_from_reads(const loop_shape& s) {
    constexpr uint8_t nz = (1u << flag_n) | (1u << flag_z);
    static constexpr uint8_t branch_flag[4] = {flag_n, flag_v, flag_c, flag_z};
    uint8_t made = 0;
    for (int i = 0; i < s.count; ++i) {
        const loop_instruction& in = s.at[i];
        uint8_t needs = 0;
        uint8_t makes = 0;
        switch (in.op) {
        case loop_op::load: makes = static_cast<uint8_t>((1u << in.reg) | nz); break;
        case loop_op::bit: needs = 1u << reg_a; makes = nz | (1u << flag_v); break;
        case loop_op::compare:
            needs = static_cast<uint8_t>(1u << in.reg);
            makes = nz | (1u << flag_c);
            break;
        case loop_op::logic_and:
        case loop_op::logic_or:
        case loop_op::logic_xor: needs = 1u << reg_a; makes = (1u << reg_a) | nz; break;
        case loop_op::count:
            needs = static_cast<uint8_t>(1u << in.reg);
            makes = static_cast<uint8_t>((1u << in.reg) | nz);
            break;
        case loop_op::count_mem: return false;  // a counter cell carries from pass to pass
        case loop_op::branch:
            needs = static_cast<uint8_t>(1u << branch_flag[in.opcode >> 6]);
            break;
        case loop_op::nop:
        case loop_op::jump: break;
        }
        if (needs & ~made) return false;
        made |= makes;
    }
    return true;
}

// Fills in the shape of the loop at head from the code in RAM: its
// instructions up to the branch or jump back, their cycles, its counters.
// The shape is unusable when the code is anything else.
void decode_shape(uint16_t head, loop_shape& s) {
    const uint8_t* ram = machine.ram;
    s.serial = next_shape_serial();
    s.head = head;
    s.count = 0;
    s.bytes = 0;
    std::memset(s.code_words, 0, sizeof s.code_words);
    s.usable = false;
    s.decides_on_count = false;
    s.reads_memory_only = true;
    s.data_register_reads = 0;
    s.only_read = -1;
    s.verdict_known = false;
    s.flags_verdict_known = false;
    int memory_reads = 0;
    s.counted_regs = 0;
    s.cell_count = 0;
    s.pass_cycles = 0;
    s.longest = 0;
    uint8_t loaded_regs = 0;
    uint16_t pc = head;
    for (;;) {
        if (s.count == max_loop_instructions) return;
        opcode_form f{};
        const uint8_t opcode = ram[pc];
        const int length =
            form_of(opcode, f) ? instruction_length(opcode_table[opcode].mode) : 0;
        // The bytes are copied even for an instruction that ends the
        // decoding, so that the shape is known unusable for as long as
        // they stay.
        const int copy = length ? length : 1;
        if (s.bytes + copy > max_loop_bytes || !plain_ram(pc) ||
            !plain_ram(static_cast<uint16_t>(pc + copy - 1))) {
            return;
        }
        std::memcpy(reinterpret_cast<uint8_t*>(s.code_words) + s.bytes, ram + pc, copy);
        s.bytes = static_cast<uint8_t>(s.bytes + copy);
        if (!length || native_routines[pc] != nullptr) return;

        loop_instruction& in = s.at[s.count++];
        in.pc = pc;
        in.opcode = opcode;
        in.op = f.op;
        in.mode = loop_mode_of(opcode);
        in.reg = f.reg;
        in.step = f.step;
        in.writes = 0;
        in.read_cycle = 0;
        const uint16_t next = static_cast<uint16_t>(pc + length);
        if (length == 2) {
            in.operand = ram[pc + 1];
        } else if (length == 3) {
            in.operand = static_cast<uint16_t>(ram[pc + 1] | (ram[pc + 2] << 8));
        }
        switch (f.op) {
        case loop_op::count:
            in.cycles = 2;
            s.counted_regs = static_cast<uint8_t>(s.counted_regs | (1u << f.reg));
            break;
        case loop_op::nop:
            in.cycles = 2;
            break;
        case loop_op::count_mem:
            // Read-modify-write: the operand read, then the unchanged and
            // the new value written.
            in.cycles = static_cast<uint8_t>(length + 3);
            in.writes = static_cast<uint8_t>(3u << (length + 1));
            in.read_cycle = static_cast<uint8_t>(length);
            if (!plain_ram(in.operand) || s.cell_count == max_counter_cells) return;
            s.cells[s.cell_count++] = in.operand;
            break;
        case loop_op::jump:
            in.cycles = 3;
            if (in.operand != head) return;
            break;
        case loop_op::branch: {
            const uint16_t target = static_cast<uint16_t>(next + static_cast<int8_t>(in.operand));
            in.operand = target;
            if (target == head) {
                // Taken: one more cycle, and one more to cross a page.
                in.cycles = ((next ^ target) & 0xFF00) ? 4 : 3;
            } else {
                in.cycles = 2;  // an exit, which the loop falls through
            }
            break;
        }
        default:
            if (in.mode == loop_mode::immediate) {
                in.cycles = 2;
            } else {
                in.cycles = static_cast<uint8_t>(length + 1);
                in.read_cycle = static_cast<uint8_t>(length);
            }
            if (f.op == loop_op::load) {
                loaded_regs = static_cast<uint8_t>(loaded_regs | (1u << f.reg));
            }
            if (in.mode == loop_mode::memory) {
                ++memory_reads;
                s.only_read = static_cast<int8_t>(s.count - 1);
            }
            if (in.mode == loop_mode::memory && !plain_ram(in.operand) && in.operand < 0xE000) {
                s.reads_memory_only = false;
                if (is_cia_data_register(in.operand)) {
                    s.data_register_reads = static_cast<uint8_t>(
                        s.data_register_reads | (in.operand < 0xDD00 ? 1 : 2));
                }
            }
            break;
        }
        s.pass_cycles = static_cast<uint16_t>(s.pass_cycles + in.cycles);
        if (in.cycles > s.longest) s.longest = in.cycles;
        pc = next;
        const bool back = (f.op == loop_op::jump) ||
                          (f.op == loop_op::branch && in.operand == head);
        if (back) break;
    }
    s.pass_reciprocal = static_cast<uint32_t>(((uint64_t{1} << 32) + s.pass_cycles - 1) / s.pass_cycles);
    // A register that is loaded as well as counted is no counter.
    s.counted_regs = static_cast<uint8_t>(s.counted_regs & ~loaded_regs);
    // Counter cells must not be the loop's own code.
    for (int i = 0; i < s.cell_count; ++i) {
        if (static_cast<uint16_t>(s.cells[i] - head) < s.bytes) return;
    }
    for (int r = 0; r < value_count; ++r) {
        s.start_kind[r] = (s.counted_regs >> r) & 1 ? counted : clean;
    }
    s.pass_from_reads = pass_made_from_reads(s);
    if (memory_reads != 1 || s.counted_regs != 0 || s.cell_count != 0 ||
        !is_cia_data_register(s.at[s.only_read].operand)) {
        s.only_read = -1;
    }
    s.usable = true;
}

// The mask of the shape's code bytes, for same_code; kept for an unusable
// shape too, so that it stays known unusable.
void note_code(loop_shape& s) {
    uint8_t mask[sizeof s.code_mask] = {};
    std::memset(mask, 0xFF, s.bytes);
    std::memcpy(s.code_mask, mask, sizeof s.code_mask);
}

// Whether the code bytes at head are still those of the shape: compared as
// three words under the shape's mask (the head lies below $D000, so the
// words stay within RAM).
bool same_code(const loop_shape& s, uint16_t head) {
    uint64_t now[3];
    std::memcpy(now, machine.ram + head, sizeof now);
    return ((now[0] ^ s.code_words[0]) & s.code_mask[0]) == 0 &&
           ((now[1] ^ s.code_words[1]) & s.code_mask[1]) == 0 &&
           ((now[2] ^ s.code_words[2]) & s.code_mask[2]) == 0;
}

const loop_shape& shape_at(uint16_t head) {
    loop_shape& s = shapes[shape_slot(head)];
    if (s.head != head || s.bytes == 0 || !same_code(s, head)) {
        decode_shape(head, s);
        note_code(s);
    }
    return s;
}

// Whether the loop counts: in a register or in memory.
bool has_counters(const loop_shape& s) {
    return s.counted_regs != 0 || s.cell_count != 0;
}

// ---- one pass, worked out ---------------------------------------------------------

// The values a pass reads and makes, each with its kind.
struct pass_state {
    uint8_t value[value_count];
    uint8_t kind[value_count];
    uint8_t cell[max_counter_cells];
};

// How long the values a pass reads hold: line_bound, only within a raster
// line; until, at most that many ticks from the chips' present state (a CIA
// register that an unseen underflow changes), else cia_quiet_forever.
struct read_bounds {
    bool line_bound = false;
    int32_t until = cia_quiet_forever;
};

// A steady read of memory: what the operand gives, when reading it has no
// side effect and nothing before the next tick that is not quiet can change
// it, or before bounds.until. Within a raster line it is the value that the
// read gives on line `line`.
bool steady_read(uint16_t address, int32_t line, uint8_t& value, read_bounds& bounds) {
    if (address < 0x0002) return false;  // the port: not a waiting loop's business
    if (address < 0xD000 || address >= 0xE000 || !io_visible()) {
        value = mem_read(address);  // RAM or the KERNAL image: no side effect
        return true;
    }
    if (address < 0xD400) {
        const uint8_t reg = address & 0x3F;
        if (!vic_read_steady_within_line(reg)) return false;
        bounds.line_bound = true;
        value = vic_raster_register_on_line(reg, line);
        return true;
    }
    if (address >= 0xDC00 && address < 0xDE00) {
        const cia_state& chip = address < 0xDD00 ? machine.cia1 : machine.cia2;
        if (!cia_peek_steady(chip, address & 0x0F, value)) return false;
        if (cia_read_sees_underflows(address & 0x0F)) {
            const int32_t until = cia_unseen_underflow_ticks(chip);
            if (until < bounds.until) bounds.until = until;
        }
        return true;
    }
    value = io_read(address);  // sound chip, colour RAM, open bus
    return true;
}

// The kind of a value read as an input: stale values must not be read.
bool read_kind(const pass_state& p, uint8_t r, uint8_t& kind) {
    if (p.kind[r] == stale) return false;
    kind = p.kind[r];
    return true;
}

void set_result(pass_state& p, uint8_t r, uint8_t value, uint8_t kind) {
    p.value[r] = value;
    p.kind[r] = kind;
}

void set_nz(pass_state& p, uint8_t value, uint8_t kind) {
    set_result(p, flag_n, value >> 7, kind);
    set_result(p, flag_z, value == 0, kind);
}

bool branch_taken(uint8_t opcode, const pass_state& p, bool& taken) {
    static constexpr uint8_t flag_of[4] = {flag_n, flag_v, flag_c, flag_z};
    const uint8_t flag = flag_of[opcode >> 6];
    if (p.kind[flag] != clean) return false;  // no decision on a counted value
    taken = p.value[flag] == ((opcode >> 5) & 1);
    return true;
}

// One pass from p, in place. False when the pass leaves the loop, decides
// on a counted value or reads a stale one. Counted values come from a
// counter cell or a counted register; any value made from one is counted.
// read_lines: the raster line of each instruction's read (time_pass), or
// null for a pass whose reads all fall on the present line. Instruction
// `given` (if any) reads given_value instead (a register that a chip event
// in the pass changes, take_pass_over_underflow).
bool run_pass(const loop_shape& s, pass_state& p, read_bounds& bounds,
              const int32_t* read_lines = nullptr, int given = -1, uint8_t given_value = 0) {
    for (int i = 0; i < s.count; ++i) {
        const loop_instruction& in = s.at[i];
        uint8_t operand = static_cast<uint8_t>(in.operand);
        uint8_t operand_kind = clean;
        if (in.mode == loop_mode::memory && in.op != loop_op::jump) {
            int cell = -1;
            for (int c = 0; c < s.cell_count; ++c) {
                if (s.cells[c] == in.operand) cell = c;
            }
            if (cell >= 0) {
                operand = p.cell[cell];
                operand_kind = counted;
            } else if (i == given) {
                operand = given_value;
            } else if (!steady_read(in.operand, read_lines ? read_lines[i] : machine.raster_line,
                                    operand, bounds)) {
                return false;
            }
        }
        uint8_t k = clean;
        switch (in.op) {
        case loop_op::load:
            set_result(p, in.reg, operand, operand_kind);
            set_nz(p, operand, operand_kind);
            break;
        case loop_op::bit: {
            if (!read_kind(p, reg_a, k)) return false;
            set_result(p, flag_z, (p.value[reg_a] & operand) == 0, k | operand_kind);
            set_result(p, flag_n, operand >> 7, operand_kind);
            set_result(p, flag_v, (operand >> 6) & 1, operand_kind);
            break;
        }
        case loop_op::compare: {
            if (!read_kind(p, in.reg, k)) return false;
            const uint8_t reg = p.value[in.reg];
            const uint8_t kind = k | operand_kind;
            set_nz(p, static_cast<uint8_t>(reg - operand), kind);
            set_result(p, flag_c, reg >= operand, kind);
            break;
        }
        case loop_op::logic_and:
        case loop_op::logic_or:
        case loop_op::logic_xor: {
            if (!read_kind(p, reg_a, k)) return false;
            const uint8_t a = p.value[reg_a];
            const uint8_t r = in.op == loop_op::logic_and  ? a & operand
                              : in.op == loop_op::logic_or ? a | operand
                                                           : a ^ operand;
            set_result(p, reg_a, r, k | operand_kind);
            set_nz(p, r, k | operand_kind);
            break;
        }
        case loop_op::count: {
            if (!read_kind(p, in.reg, k)) return false;
            const uint8_t r = static_cast<uint8_t>(p.value[in.reg] + in.step);
            set_result(p, in.reg, r, k);
            set_nz(p, r, k);
            break;
        }
        case loop_op::count_mem: {
            for (int c = 0; c < s.cell_count; ++c) {
                if (s.cells[c] != in.operand) continue;
                p.cell[c] = static_cast<uint8_t>(p.cell[c] + in.step);
                set_nz(p, p.cell[c], counted);
                break;
            }
            break;
        }
        case loop_op::branch: {
            bool taken = false;
            if (!branch_taken(in.opcode, p, taken)) {
                s.decides_on_count = true;
                return false;
            }
            if (taken != (in.operand == s.head)) return false;
            break;
        }
        case loop_op::nop:
        case loop_op::jump:
            break;
        }
    }
    return true;
}

// How many whole passes fit in `room` cycles, without a division: with
// r = ceil(2^32 / p) = (2^32 + e) / p and e < p, room * r / 2^32 is
// room / p + room * e / (p * 2^32), whose second part stays below 1/p for
// room < 2^32 / p, so the floor is exact. The room is at most a frame.
inline int32_t whole_passes(const loop_shape& s, int32_t room) {
    QUORLINGS_CHECK(room >= 0 && room <= vic_lines_per_frame * vic_cycles_per_line);
    const int32_t fit = static_cast<int32_t>((static_cast<uint64_t>(room) * s.pass_reciprocal) >> 32);
    QUORLINGS_CHECK(fit == room / s.pass_cycles);
    return fit;
}

pass_state present_state(const loop_shape& s) {
    const machine_state& m = machine;
    pass_state p = {{m.a, m.x, m.y, m.flag_n, m.flag_v, m.flag_z, m.flag_c}, {}, {}};
    std::memcpy(p.kind, s.start_kind, sizeof p.kind);
    for (int c = 0; c < s.cell_count; ++c) p.cell[c] = m.ram[s.cells[c]];
    return p;
}

// passes_repeat for a loop whose only read of memory is an interrupt data
// register and which does not count. With the register holding no flag
// and no assertion the read gives 0 (steady_read), so a pass is a function
// of the registers at its start alone: the verdict and the state after the
// pass are kept for the last registers seen and used again while the
// registers are the same. The read holds until the chip's next unseen
// underflow, bounded anew each time.
bool remembered_verdict(const loop_shape& s, pass_state& first, read_bounds& bounds) {
    const uint16_t address = s.at[s.only_read].operand;
    const cia_state& chip = address < 0xDD00 ? machine.cia1 : machine.cia2;
    if (cia_data_register_holds_flags(chip)) return false;
    first = present_state(s);
    if (!s.verdict_known || std::memcmp(first.value, s.verdict_from, sizeof s.verdict_from) != 0) {
        pass_state p = first;
        read_bounds unused;
        s.verdict_repeats = run_pass(s, p, unused) &&
                            std::memcmp(p.value, first.value, sizeof p.value) == 0;
        std::memcpy(s.verdict_from, first.value, sizeof s.verdict_from);
        std::memcpy(s.verdict_after, p.value, sizeof s.verdict_after);
        s.verdict_known = true;
    }
    if (!s.verdict_repeats) return false;
    std::memcpy(first.value, s.verdict_after, sizeof first.value);
    const int32_t until = cia_unseen_underflow_ticks(chip);
    if (until < bounds.until) bounds.until = until;
    return true;
}

// Whether every pass from the present state does the same: see the top of
// the file. On success, first holds the state after one pass.
bool passes_repeat(const loop_shape& s, pass_state& first, read_bounds& bounds) {
    if (s.only_read >= 0 && io_visible()) return remembered_verdict(s, first, bounds);
    if (!has_counters(s)) {
        // Without counters every value is clean.
        first = present_state(s);
        const pass_state start = first;
        if (!run_pass(s, first, bounds)) return false;
        return std::memcmp(first.value, start.value, sizeof first.value) == 0;
    }
    // Which values the pass leaves counted: at the start of the next pass
    // those that are not counters themselves are stale.
    pass_state probe = present_state(s);
    if (!run_pass(s, probe, bounds)) return false;
    pass_state start = present_state(s);
    for (int r = 0; r < value_count; ++r) {
        if (probe.kind[r] != clean && start.kind[r] != counted) start.kind[r] = stale;
    }
    first = start;
    if (!run_pass(s, first, bounds)) return false;
    for (int r = 0; r < value_count; ++r) {
        if (first.kind[r] == clean && first.value[r] != start.value[r]) return false;
    }
    return true;
}

// ---- timing ---------------------------------------------------------------------

// Where deferred tick d falls on the beam: the line, the tick at which that
// line began (counted like d, so negative for the present line) and the
// line's stall pattern, known ahead while no register is written.
struct beam_cursor {
    int32_t line;
    int32_t line_start;
    uint64_t stalls;
};

// The next line's place on the beam; false at the end of the frame.
inline bool next_line(beam_cursor& beam) {
    if (beam.line + 1 >= vic_lines_per_frame) return false;
    ++beam.line;
    beam.line_start += vic_cycles_per_line;
    beam.stalls = vic_stall_mask_ahead(beam.line);
    return true;
}

// The beam moved on to the line of deferred tick d (within the frame).
inline void move_to(beam_cursor& beam, int32_t d) {
    while (d - beam.line_start >= vic_cycles_per_line && next_line(beam)) {
    }
}

// Free bus cycles in a row from deferred tick d on, at most limit, within
// the line or, with across_lines, on into the lines after it while they
// start free, up to the end of the frame.
inline int32_t free_run(const beam_cursor& from, int32_t d, int32_t limit, bool across_lines) {
    beam_cursor beam = from;
    int32_t run = 0;
    for (;;) {
        const int32_t c = d + run - beam.line_start;
        if (c >= vic_cycles_per_line) {
            if (!across_lines || !next_line(beam)) return run;
            continue;
        }
        const int32_t free = vic_free_cycles(beam.stalls, c);
        run += free;
        if (run >= limit) return limit;
        if (c + free < vic_cycles_per_line) return run;  // a held cycle
    }
}

// One bus cycle from deferred tick d: a read waits while the bus is held, a
// write does not. False when it would reach the end of the frame.
inline bool bus_cycle(bool read, int32_t& d, beam_cursor& beam) {
    for (;;) {
        const int32_t c = d - beam.line_start;
        if (c >= vic_cycles_per_line) {
            if (!next_line(beam)) return false;
            continue;
        }
        if (read) {
            // Wait out the run of held cycles at once.
            const int32_t held = std::countr_one(beam.stalls >> c);
            if (held) {
                d += held;
                continue;
            }
        }
        ++d;
        return true;
    }
}

// One pass timed from d; false when it does not end within the frame.
// read_lines[i] is the raster line on which instruction i reads its
// operand. An instruction whose cycles all fall on a free bus
// within the line takes one tick each; the others are timed cycle by cycle.
[[gnu::always_inline]] inline bool time_pass(const loop_shape& s, int32_t& d, beam_cursor& beam,
                                             int32_t& longest, int32_t& last, int32_t* read_lines,
                                             int32_t* read_ticks = nullptr) {
    for (int i = 0; i < s.count; ++i) {
        const loop_instruction& in = s.at[i];
        const int32_t from = d;
        const int32_t c = d - beam.line_start;
        const uint64_t span = (uint64_t{1} << in.cycles) - 1;
        read_lines[i] = beam.line;
        if (c + in.cycles <= vic_cycles_per_line && ((beam.stalls >> c) & span) == 0) {
            d += in.cycles;
            if (read_ticks) read_ticks[i] = from + in.read_cycle;
        } else {
            for (int cycle = 0; cycle < in.cycles; ++cycle) {
                if (!bus_cycle(!((in.writes >> cycle) & 1), d, beam)) return false;
                if (cycle == in.read_cycle) {
                    read_lines[i] = beam.line;
                    if (read_ticks) read_ticks[i] = d - 1;
                }
            }
        }
        if (d - from > longest) longest = d - from;
        last = d - from;
    }
    return true;
}

// Pass timings remembered. A pass's timing (time_pass) follows from nothing
// but the cycles of the shape's instructions, the line cycle it starts at,
// and the stall patterns of its line and, when it reaches it, the next line:
// the beam's place and the stall pattern of each line are all it reads. So
// a timing worked out once is used again wherever a pass of the same
// decoding starts at the same line cycle of a line with the same pattern,
// and, for a pass that reaches the next line, the same pattern there. The
// entries are keyed by all of that and never go stale; a pass that reaches
// a third line or the end of the frame is timed afresh each time.
struct pass_timing {
    uint64_t stalls;       // the pattern of the pass's first line
    uint64_t next_stalls;  // that of the next line, for a pass that reaches it
    uint32_t serial;       // the shape's decoding; 0: empty
    int8_t start;          // the line cycle at which the pass starts
    bool crosses;          // the pass reaches the next line
    uint8_t length;        // ticks from start to end
    uint8_t longest;       // the longest instruction, in ticks
    uint8_t last;          // the last instruction, in ticks
    uint8_t read_next_line;  // bit i: instruction i reads on the next line
    uint8_t read_offset[max_loop_instructions];  // read tick - start
};

constexpr int pass_timing_bits = 11;
constexpr int pass_timing_slots = 1 << pass_timing_bits;
pass_timing pass_timings[pass_timing_slots];

uint32_t next_shape_serial() {
    if (++shape_serial == 0) {
        // Serials run out after 2^32 decodings: every timing is forgotten
        // before one is given out again.
        std::memset(pass_timings, 0, sizeof pass_timings);
        shape_serial = 1;
    }
    return shape_serial;
}

pass_timing& pass_timing_slot(uint32_t serial, int32_t start, uint64_t stalls) {
    uint64_t key = stalls ^ (uint64_t{serial} << 6) ^ static_cast<uint64_t>(start);
    key *= 0x9E3779B97F4A7C15ull;
    return pass_timings[key >> (64 - pass_timing_bits)];
}

// time_pass for a pass whose timing is not remembered yet: the timing is
// worked out and kept in e (a pass that reaches a third line is not kept).
[[gnu::noinline]] bool time_pass_to_remember(const loop_shape& s, pass_timing& e, int32_t& d,
                                             beam_cursor& beam, int32_t& longest,
                                             int32_t& last, int32_t* read_lines,
                                             int32_t* read_ticks) {
    const int32_t from = d;
    const beam_cursor before = beam;
    int32_t pass_longest = 0;
    int32_t pass_last = 0;
    int32_t ticks[max_loop_instructions];
    if (!time_pass(s, d, beam, pass_longest, pass_last, read_lines, ticks)) return false;
    if (pass_longest > longest) longest = pass_longest;
    last = pass_last;
    for (int i = 0; i < s.count; ++i) {
        if (read_ticks) read_ticks[i] = ticks[i];
    }
    if (beam.line > before.line + 1) return true;
    e.serial = s.serial;
    e.start = static_cast<int8_t>(from - before.line_start);
    e.stalls = before.stalls;
    e.crosses = beam.line != before.line;
    e.next_stalls = e.crosses ? beam.stalls : 0;
    e.length = static_cast<uint8_t>(d - from);
    e.longest = static_cast<uint8_t>(pass_longest);
    e.last = static_cast<uint8_t>(pass_last);
    e.read_next_line = 0;
    for (int i = 0; i < s.count; ++i) {
        e.read_offset[i] = static_cast<uint8_t>(ticks[i] - from);
        if (read_lines[i] != before.line) {
            e.read_next_line = static_cast<uint8_t>(e.read_next_line | (1u << i));
        }
    }
    return true;
}

// time_pass, from the remembered timings where one fits.
inline bool time_pass_remembered(const loop_shape& s, int32_t& d, beam_cursor& beam,
                                 int32_t& longest, int32_t& last, int32_t* read_lines,
                                 int32_t* read_ticks = nullptr) {
    move_to(beam, d);  // as time_pass would, before its first cycle
    const int32_t start = d - beam.line_start;
    if (start >= vic_cycles_per_line) {  // the end of the frame
        return time_pass(s, d, beam, longest, last, read_lines, read_ticks);
    }
    pass_timing& e = pass_timing_slot(s.serial, start, beam.stalls);
    const bool fits = e.serial == s.serial && e.start == start && e.stalls == beam.stalls &&
                      (!e.crosses || (beam.line + 1 < vic_lines_per_frame &&
                                      e.next_stalls == vic_stall_mask_ahead(beam.line + 1)));
    if (!fits) {
        return time_pass_to_remember(s, e, d, beam, longest, last, read_lines, read_ticks);
    }
    for (int i = 0; i < s.count; ++i) {
        read_lines[i] = beam.line + ((e.read_next_line >> i) & 1);
        if (read_ticks) read_ticks[i] = d + e.read_offset[i];
    }
    d += e.length;
    if (e.longest > longest) longest = e.longest;
    last = e.last;
    if (e.crosses) {
        ++beam.line;
        beam.line_start += vic_cycles_per_line;
        beam.stalls = e.next_stalls;
    }
    return true;
}

// Whether every operand the pass reads from memory is read on line `line`.
bool reads_on_line(const loop_shape& s, const int32_t* read_lines, int32_t line) {
    for (int i = 0; i < s.count; ++i) {
        if (s.at[i].read_cycle != 0 && read_lines[i] != line) return false;
    }
    return true;
}

// The line on which a pass that reads everything on one line repeats: one
// more pass there leaves every value as `after` holds it. -1 when there is
// none.
int32_t line_of_repeat(const loop_shape& s, const pass_state& after, const int32_t* read_lines) {
    const int32_t line = read_lines[s.count - 1];
    if (!reads_on_line(s, read_lines, line)) return -1;
    if (s.pass_from_reads) return line;  // the same reads make the same values
    int32_t same[max_loop_instructions];
    for (int i = 0; i < s.count; ++i) same[i] = line;
    pass_state again = after;
    read_bounds bounds;
    if (!run_pass(s, again, bounds, same)) return -1;
    return std::memcmp(again.value, after.value, sizeof again.value) == 0 ? line : -1;
}

// Whether a CIA's ticks up to the next pulse end or frame end can change no
// interrupt input: no assertion on its way, and no timer whose underflow
// may raise one (the FLAG and alarm flags need a pulse end or a frame end).
// For CIA 1 with I set its output is no input of the samples at all.
bool cia_events_unseen(const cia_state& chip, bool output_counts) {
    if (!output_counts) return true;
    return !cia_output_about_to_change(chip) &&
           (chip.icr_mask & (cia_icr_timer_a | cia_icr_timer_b)) == 0;
}

// The next pass from d, timed alone: where it ends, the beam there, the
// longest and last instruction with it, and the line and tick of each
// instruction's read.
struct timed_pass {
    int32_t end;
    beam_cursor beam;
    int32_t longest;
    int32_t last;
    int32_t read_lines[max_loop_instructions];
    int32_t read_ticks[max_loop_instructions];
};

// False when the pass does not end within the frame; beam is moved on to
// d's line.
bool time_next_pass(const loop_shape& s, int32_t d, beam_cursor& beam, int32_t longest,
                    int32_t last, timed_pass& pass) {
    move_to(beam, d);
    pass.end = d;
    pass.beam = beam;
    pass.longest = longest;
    pass.last = last;
    return time_pass_remembered(s, pass.end, pass.beam, pass.longest, pass.last,
                                pass.read_lines, pass.read_ticks);
}

// The pass from d that reaches the next tick that is not quiet, taken as a
// whole when nothing that tick or the ticks up to the end of the pass do
// can be seen: the loop reads only RAM and the KERNAL image, which the
// chips do not touch (the caller checks); no pulse ends and the frame does
// not end (cpu_run's callers look at both); and the interrupt samples stay
// 0, since no chip event in between can assert an interrupt input (a
// continuous timer's underflow whose flag is not enabled, say). The chips
// are then brought up to the end of the pass, exactly, and what is known
// about the quiet ticks is learnt anew; d becomes 0 and beam is placed on
// the chips' present line.
[[gnu::noinline]] bool take_pass_over_chip_event(const loop_shape& s, int32_t& d,
                                                beam_cursor& beam, int32_t& longest,
                                                int32_t& last) {
    // The next pulse end or frame end must come after the pass; as the pass
    // takes at least its cycles, most refusals are known before it is timed.
    const int32_t tape_ticks = datasette_quiet_ticks(datasette_running());
    const int32_t beam_ticks = vic_beam_quiet_ticks();
    const int32_t next_seen = tape_ticks < beam_ticks ? tape_ticks : beam_ticks;
    if (next_seen < d + s.pass_cycles || !cia_events_unseen(machine.cia1, machine.flag_i == 0) ||
        !cia_events_unseen(machine.cia2, true)) {
        return false;
    }
    timed_pass pass;
    if (!time_next_pass(s, d, beam, longest, last, pass)) return false;
    const int32_t t = pass.end;
    if (next_seen < t) return false;
    [[maybe_unused]] const uint64_t frame = machine.frame;
    [[maybe_unused]] const int32_t pulse = tape.pulse_index;
    // The ticks before the event are quiet; the catch-up takes the rest tick
    // by tick where needed. Their samples, all 0, are written by the caller,
    // so none is stored here.
    schedule.deferred = t;
    schedule.presampled = schedule.quiet_left;
    machine.history_len = 16;
    clock_catch_up_now();
    if (schedule.quiet_left < 0) clock_learn_quiet();
    QUORLINGS_CHECK(schedule.sample == 0 && machine.frame == frame && tape.pulse_index == pulse);
    vic_stall_mask_says(0);
    beam = {machine.raster_line, -machine.line_cycle, schedule.stall_mask};
    d = 0;
    longest = pass.longest;
    last = pass.last;
    return true;
}

// The instruction of a loop that reads a CIA's interrupt data register,
// when that is the loop's only read of a CIA register; -1 otherwise.
int cia_data_register_reader(const loop_shape& s) {
    if (!io_visible()) return -1;
    int reader = -1;
    for (int i = 0; i < s.count; ++i) {
        const loop_instruction& in = s.at[i];
        if (in.mode != loop_mode::memory || in.op == loop_op::jump) continue;
        if (in.operand < 0xDC00 || in.operand >= 0xDE00) continue;
        if (reader >= 0 || (in.operand & 0x0F) != 0x0D) return -1;
        reader = i;
    }
    return reader;
}

// What the interrupt data register holds after n quiet ticks of a chip
// whose register holds no flag and no assertion now: the flag of each
// timer whose unseen underflow comes within them. Quiet ticks set no other
// flag, and an unseen underflow's flag is masked, so nothing asserts.
uint8_t flags_found_by_read(const cia_state& chip, int32_t n) {
    uint8_t flags = chip.icr_data;
    if (n > cia_timer_unseen_ticks(chip.timer_a, chip.latch_a, chip.cra, chip.pipe_a,
                                   cia_counts_a(chip), cia_timer_a_unseen(chip))) {
        flags |= cia_icr_timer_a;
    }
    if (n > cia_timer_unseen_ticks(chip.timer_b, chip.latch_b, chip.crb, chip.pipe_b,
                                   cia_counts_b_quietly(chip), cia_timer_b_unseen(chip))) {
        flags |= cia_icr_timer_b;
    }
    return flags;
}

// Whether a pass from steady whose read of the data register (reader)
// gives flags goes round and leaves every value as the steady passes do.
// For a loop whose only read that is (only_read) the answer follows from
// the registers and the flags, and is kept for the last ones asked.
bool pass_with_flags_goes_round(const loop_shape& s, const pass_state& steady, int reader,
                                uint8_t flags) {
    const bool remembered = s.only_read >= 0;
    if (remembered && s.flags_verdict_known && s.flags_verdict_flags == flags &&
        std::memcmp(s.flags_verdict_from, steady.value, sizeof s.flags_verdict_from) == 0) {
        return s.flags_verdict_round;
    }
    pass_state p = steady;
    read_bounds unused;
    const bool round = run_pass(s, p, unused, nullptr, reader, flags) &&
                       std::memcmp(p.value, steady.value, sizeof p.value) == 0;
    if (remembered) {
        s.flags_verdict_known = true;
        s.flags_verdict_flags = flags;
        std::memcpy(s.flags_verdict_from, steady.value, sizeof s.flags_verdict_from);
        s.flags_verdict_round = round;
    }
    return round;
}

// The pass from d that the next unseen underflow of a CIA timer falls in,
// for a loop without counters, not bound to the raster line, whose only CIA
// read is of that chip's interrupt data register (the caller checks the
// rest). The underflow sets its flag there, masked, so it asserts nothing;
// a read of the register clears it again, and the timer, one-shot, stops.
// If the pass reads the register before the underflow tick it is an
// ordinary pass. If after it, the read gives the flag (worked out on a copy
// of the chip brought up to that tick): when the pass then goes round and
// leaves every value as the steady passes do (`steady`), the chips are
// brought up to the read exactly, the read is made, and the pass is taken;
// the passes after it read the register as the steady ones did, and what
// else the chip does is bounded again from its state after the read. The
// pass must end within the quiet ticks (nothing else that is not quiet
// comes in it), and before the end of the frame. d becomes relative to the
// chips' new state, and beam is placed on their present line.
[[gnu::noinline]] bool take_pass_over_underflow(const loop_shape& s, const pass_state& steady,
                                                int reader, int32_t& d, beam_cursor& beam,
                                                int32_t& longest, int32_t& last) {
    const uint16_t address = s.at[reader].operand;
    cia_state& chip = address < 0xDD00 ? machine.cia1 : machine.cia2;
    timed_pass pass;
    if (!time_next_pass(s, d, beam, longest, last, pass) || pass.end > schedule.quiet_left) {
        return false;
    }
    int32_t t = pass.end;
    const int32_t read_at = pass.read_ticks[reader];
    if (read_at > cia_unseen_underflow_ticks(chip)) {
        const uint8_t flags = flags_found_by_read(chip, read_at);
        if (!pass_with_flags_goes_round(s, steady, reader, flags)) return false;
        [[maybe_unused]] const uint64_t frame = machine.frame;
        [[maybe_unused]] const int32_t pulse = tape.pulse_index;
        // The ticks up to the read are quiet and sampled 0 (by the caller,
        // as for every pass taken).
        schedule.deferred = read_at;
        schedule.presampled = read_at;
        machine.history_len = 16;
        clock_catch_up_now();
        QUORLINGS_CHECK(schedule.sample == 0 && machine.frame == frame && tape.pulse_index == pulse);
        [[maybe_unused]] const uint8_t read = cia_read(chip, address & 0x0F);
        QUORLINGS_CHECK(read == flags && clock_sample_is_live());
        vic_stall_mask_says(0);
        beam = {machine.raster_line, -machine.line_cycle, schedule.stall_mask};
        t -= read_at;
        move_to(beam, t);
    } else {
        beam = pass.beam;
    }
    d = t;
    longest = pass.longest;
    last = pass.last;
    return true;
}

// Whether a loop reads an interrupt data register that holds a flag or an
// assertion. Its first pass, sat out or followed, would then make a read
// that is no steady read (steady_read refuses it) or leave the loop, so the
// attempt is refused at once: the polling loader's pass that finds the
// tape's FLAG, which the processor runs itself.
bool data_register_holds_flags(const loop_shape& s) {
    if (!io_visible()) return false;
    return ((s.data_register_reads & 1) && cia_data_register_holds_flags(machine.cia1)) ||
           ((s.data_register_reads & 2) && cia_data_register_holds_flags(machine.cia2));
}

// The passes of a usable loop, sat out as far as they can be (below).
[[gnu::noinline]] bool sit_out_passes(const loop_shape& s, uint16_t stop_pc);

}  // namespace

uint8_t wait_loop_unusable[0x10000];

// Most loops that a program branches back into are no waiting loops (they
// store, shift or index), and are known so from their remembered shape: the
// refusal is kept small, apart from the work of a loop that may qualify.
bool sit_out_wait_loop(uint16_t stop_pc) {
    const loop_shape& s = shape_at(machine.pc);
    if (!s.usable || s.decides_on_count) {
        wait_loop_unusable[machine.pc] = wait_loop_recheck;
        return false;
    }
    if (s.data_register_reads && data_register_holds_flags(s)) return false;
    return sit_out_passes(s, stop_pc);
}

namespace {

bool sit_out_passes(const loop_shape& s, uint16_t stop_pc) {
    machine_state& m = machine;
    for (int i = 0; i < s.count; ++i) {
        if (s.at[i].pc == stop_pc) return false;
    }
    if (schedule.quiet_left < 0) {
        if (schedule.deferred) return false;
        clock_learn_quiet();
    }
    if (schedule.sample) return false;
    // Not even one pass before the next tick that is not quiet.
    if (schedule.deferred + s.pass_cycles > schedule.quiet_left) return false;
    read_bounds bounds;
    pass_state first;
    const bool repeats = passes_repeat(s, first, bounds);
    const bool line_bound = bounds.line_bound;
    // A loop that reads the raster registers and does not count can be
    // followed pass by pass even when its passes do not repeat yet (below).
    const bool follows_lines = line_bound && !has_counters(s);
    if (!repeats && !follows_lines) return false;
    // The passes end within the quiet ticks, and before an unseen underflow
    // changes a CIA register that the loop reads; a loop that reads only the
    // interrupt data register of that chip may go on over the underflow
    // (take_pass_over_underflow).
    int32_t limit = schedule.quiet_left < bounds.until ? schedule.quiet_left : bounds.until;
    const int underflow_reader =
        repeats && !line_bound && !has_counters(s) ? cia_data_register_reader(s) : -1;
    if (schedule.deferred + s.pass_cycles > limit && underflow_reader < 0) return false;

    vic_stall_mask_says(0);  // the stall pattern of this line is known, those ahead as asked
    beam_cursor beam = {machine.raster_line, -machine.line_cycle, schedule.stall_mask};

    // A loop that reads the raster registers sees a new value on each line.
    // Without counters its passes are followed across line ends: a pass
    // that does not read on steady_line is worked out from the lines of its
    // reads (after: the state it leaves), and once one more pass on its line
    // leaves every value as it is, the passes on that line are taken in one
    // go again. A loop that also counts stays on the present line.
    pass_state after = repeats ? first : present_state(s);
    int32_t steady_line = repeats ? machine.raster_line : -1;
    int32_t read_lines[max_loop_instructions];

    int32_t d = schedule.deferred;
    int32_t longest = 0;
    int32_t last = 0;
    int32_t passes = 0;
    const int32_t pass_cycles = s.pass_cycles;
    bool free_run_cut_short = false;
    // The pass that reaches beyond the quiet ticks, taken whole if the event
    // in it cannot be seen.
    const auto take_pass_over_event = [&] {
        if (underflow_reader >= 0 && limit < schedule.quiet_left) {
            if (!take_pass_over_underflow(s, first, underflow_reader, d, beam, longest, last)) {
                return false;
            }
            const cia_state& chip = s.at[underflow_reader].operand < 0xDD00 ? m.cia1 : m.cia2;
            const int32_t until = cia_unseen_underflow_ticks(chip);
            limit = schedule.quiet_left < until ? schedule.quiet_left : until;
            ++passes;
            return true;
        }
        if (!s.reads_memory_only || !take_pass_over_chip_event(s, d, beam, longest, last)) {
            return false;
        }
        limit = schedule.quiet_left;  // a loop on memory reads no CIA register
        ++passes;
        return true;
    };
    for (;;) {
        // A pass takes at least its cycles.
        if (d + pass_cycles > limit) {
            if (take_pass_over_event()) continue;
            break;
        }
        if (line_bound && !follows_lines && beam.line != machine.raster_line) break;
        // The common case first: whole passes on a free bus take one tick
        // per cycle, across line ends too unless a raster register is read.
        // After whole passes that a held cycle (or the line's end) cut
        // short, the free run from their end is shorter than a pass: the
        // next pass is timed at once.
        if ((!line_bound || beam.line == steady_line) && !free_run_cut_short) {
            const int32_t room = free_run(beam, d, limit - d, !line_bound);
            const int32_t fit = whole_passes(s, room);
            if (fit > 0) {
                free_run_cut_short = room < limit - d;
                d += fit * pass_cycles;
                passes += fit;
                if (longest < s.longest) longest = s.longest;
                last = s.at[s.count - 1].cycles;
                // The beam is placed only for more passes within the quiet ticks.
                if (d + pass_cycles <= limit) move_to(beam, d);
                continue;
            }
        }
        free_run_cut_short = false;
        beam_cursor pass_beam = beam;
        int32_t t = d;
        int32_t pass_longest = longest;
        int32_t pass_last = last;
        if (!time_pass_remembered(s, t, pass_beam, pass_longest, pass_last, read_lines)) break;
        if (t > limit) {  // the bus stalls carry it beyond them
            if (take_pass_over_event()) continue;
            break;
        }
        if (line_bound && !reads_on_line(s, read_lines, steady_line)) {
            if (!follows_lines) break;
            pass_state next = after;
            read_bounds unused;
            if (!run_pass(s, next, unused, read_lines)) break;  // it would leave the loop
            after = next;
            steady_line = line_of_repeat(s, after, read_lines);
        }
        d = t;
        beam = pass_beam;
        longest = pass_longest;
        last = pass_last;
        ++passes;
    }
    if (passes == 0) return false;

    // The record after the passes: counters advanced, the counted results
    // as the last pass makes them from the state before it.
    pass_state p = after;
    if (passes > 1 && has_counters(s)) {
        pass_state before = present_state(s);
        const uint32_t earlier = static_cast<uint32_t>(passes - 1);
        for (int r = reg_x; r <= reg_y; ++r) {
            if (!((s.counted_regs >> r) & 1)) continue;
            const uint8_t step = static_cast<uint8_t>(first.value[r] - before.value[r]);
            before.value[r] = static_cast<uint8_t>(before.value[r] + step * earlier);
        }
        for (int c = 0; c < s.cell_count; ++c) {
            const uint8_t step = static_cast<uint8_t>(first.cell[c] - before.cell[c]);
            before.cell[c] = static_cast<uint8_t>(before.cell[c] + step * earlier);
        }
        // Values stale at a pass's start are never read, so those of the
        // present state do as well as the true ones.
        p = before;
        read_bounds unused;
        run_pass(s, p, unused);
    }
    m.a = p.value[reg_a];
    m.x = p.value[reg_x];
    m.y = p.value[reg_y];
    m.flag_n = p.value[flag_n];
    m.flag_v = p.value[flag_v];
    m.flag_z = p.value[flag_z];
    m.flag_c = p.value[flag_c];
    for (int c = 0; c < s.cell_count; ++c) {
        m.ram[s.cells[c]] = p.cell[c];
        if (write_map) write_map[s.cells[c]] = 1;
    }

    schedule.deferred = d;
    schedule.presampled = d;
    m.history_len = 0;
    clock_record_samples(0, longest);
    m.history_len = last;
    m.op_pc = s.at[s.count - 1].pc;
    return true;
}

}  // namespace
