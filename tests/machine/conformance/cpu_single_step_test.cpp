// Every opcode against the public per-instruction 6502 test set: one
// instruction through the real cpu_step, then the registers, the RAM, the
// tick count and every bus cycle (address, value, direction, in order).
//
// Where the data records less than a real NMOS 6502 does, the harness adds
// what the processor must do and checks it: NOP abs ($0C) is recorded without
// the read of its operand address, and NOP abs,X without the extra read of a
// page crossing. Decimal-mode flags are compared like any others: the data
// sets N, V and Z of ADC, SBC, RRA and ISC exactly as this processor does.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/conformance/cpu_test_data.h"

namespace {

// The registers in the order in which the file stores them. p is the raw status byte, B and bit 5
// included; the comparison masks those two out.
struct cpu_registers {
    uint16_t pc;
    uint8_t s, a, x, y, p;
};

struct ram_entry {
    uint16_t addr;
    uint8_t value;
};

// One recorded instruction: load_state puts initial and ram_before into the machine, and after the
// step the test compares it with final, ram_after and cycles.
struct single_step_case {
    std::string name;
    cpu_registers initial, final;
    std::vector<ram_entry> ram_before, ram_after;
    std::vector<bus_cycle> cycles;
};

// The file layout: a 10-byte NUL-padded name, then 16-bit values high byte
// first; see the data's README.
class case_reader {
public:
    explicit case_reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Running out of bytes inside a case also makes this true, so a caller has to ask failed() as
    // well before it trusts the last case.
    bool done() const { return at_ >= bytes_.size(); }
    bool failed() const { return failed_; }

    // Reads the fields strictly in file order, since each one starts where the one before it
    // ended. After a failure the returned case is partly made of zeros and must be dropped.
    single_step_case next() {
        single_step_case c;
        for (int i = 0; i < 10; ++i) {
            const char ch = static_cast<char>(byte());
            // The name ends at its first NUL: from there on its size lags behind i, so later bytes
            // are consumed but not added. All ten bytes must be read to reach the registers.
            if (ch != 0 && c.name.size() == static_cast<size_t>(i)) c.name += ch;
        }
        c.initial = registers();
        c.ram_before = ram();
        c.final = registers();
        c.ram_after = ram();
        const int n = byte();
        for (int i = 0; i < n; ++i) {
            const uint16_t addr = word();
            const uint8_t value = byte();
            const uint8_t kind = byte();
            if (kind != 'r' && kind != 'w') failed_ = true;
            c.cycles.push_back({addr, value, kind == 'w'});
        }
        return c;
    }

private:
    // Past the end it returns 0 and sets failed_, which is never cleared. Counts then read as 0
    // too, so a truncated file cannot keep the loops in next() going.
    uint8_t byte() {
        if (at_ >= bytes_.size()) {
            failed_ = true;
            return 0;
        }
        return bytes_[at_++];
    }
    uint16_t word() {
        // The high byte is read in a statement of its own because C++ does not fix the order in
        // which the operands of | are evaluated. Bytes $12, $34 give $1234.
        const uint8_t high = byte();
        return static_cast<uint16_t>((high << 8) | byte());
    }
    cpu_registers registers() {
        cpu_registers r;
        r.pc = word();
        r.s = byte();
        r.a = byte();
        r.x = byte();
        r.y = byte();
        r.p = byte();
        return r;
    }
    std::vector<ram_entry> ram() {
        std::vector<ram_entry> entries(byte());
        for (ram_entry& e : entries) {
            e.addr = word();
            e.value = byte();
        }
        return entries;
    }

    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
    bool failed_ = false;
};

// Addresses 0 and 1 are the processor port rather than plain RAM, so a case that starts with, ends
// with or accesses either of them cannot be compared with the data.
bool touches_processor_port(const single_step_case& c) {
    for (const auto& e : c.ram_before) if (e.addr <= 1) return true;
    for (const auto& e : c.ram_after) if (e.addr <= 1) return true;
    for (const auto& b : c.cycles) if (b.addr <= 1) return true;
    return false;
}

// The opcodes cpu_step refuses with -1. The list feeds the TrappedOpcode suite and
// carried_out_opcodes takes the rest, so each of the 256 opcodes is in exactly one suite.
constexpr std::array<uint8_t, 21> trapped_opcodes = {
    0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2,
    0xF2, 0x6B, 0x8B, 0x93, 0x9B, 0x9C, 0x9E, 0x9F, 0xAB, 0xBB};

bool is_trapped(int opcode) {
    for (uint8_t t : trapped_opcodes) if (t == opcode) return true;
    return false;
}

bool is_nop_absolute_x(int opcode) {
    // The low five bits $1C match eight opcodes. $9C and $BC are not NOPs, which leaves $1C, $3C,
    // $5C, $7C, $DC and $FC.
    return (opcode & 0x1F) == 0x1C && opcode != 0x9C && opcode != 0xBC;
}

// Returns an empty list when the folder or file is missing or the file does not parse; both suites
// skip on an empty list.
std::vector<single_step_case> load_cases(int opcode) {
    const auto dir = cpu_tests_dir();
    if (dir.empty()) return {};
    char file[16];
    std::snprintf(file, sizeof file, "%02x.bin", opcode);
    std::ifstream in(dir / "single-step" / "6502" / file, std::ios::binary);
    if (!in) return {};
    case_reader reader(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    std::vector<single_step_case> cases;
    while (!reader.done() && !reader.failed()) cases.push_back(reader.next());
    if (reader.failed()) cases.clear();
    return cases;
}

void load_state(const single_step_case& c) {
    machine.pc = c.initial.pc;
    machine.sp = c.initial.s;
    machine.a = c.initial.a;
    machine.x = c.initial.x;
    machine.y = c.initial.y;
    set_status_byte(c.initial.p);
    // A pending interrupt would make cpu_step run an interrupt entry instead of the instruction
    // under test.
    machine.take_irq = machine.take_nmi = machine.nmi_edge = 0;
    // Only the bytes the case names are written; the rest of RAM keeps what earlier cases left
    // there.
    for (const ram_entry& e : c.ram_before) machine.ram[e.addr] = e.value;
}

// The bus cycles this processor must make: the data's, plus the reads it
// leaves out for the NOPs named above. Returns a note when it added one.
const char* expected_cycles(int opcode, const single_step_case& c,
                            std::vector<bus_cycle>& out) {
    // The added reads take their value from machine.ram, so this has to run after load_state and
    // before cpu_step.
    out = c.cycles;
    // The length check leaves the data alone if it already holds the fourth cycle. Cycles 1 and 2
    // are the fetches of the operand's low and high byte.
    if (opcode == 0x0C && out.size() == 3) {
        const auto e = static_cast<uint16_t>(out[1].value | (out[2].value << 8));
        out.push_back({e, machine.ram[e], false});
        return "NOP abs: the data lacks the read of the operand address";
    }
    if (is_nop_absolute_x(opcode) && out.size() == 4) {
        const auto base = static_cast<uint16_t>(out[1].value | (out[2].value << 8));
        // Base $12F0 with x = $20 gives $F0 + $20 = $110, which crosses the page, so a fifth cycle
        // reading $1310 is expected. Without a crossing the four recorded cycles are complete.
        if ((base & 0xFF) + c.initial.x > 0xFF) {
            const auto e = static_cast<uint16_t>(base + c.initial.x);
            out.push_back({e, machine.ram[e], false});
            return "NOP abs,X: the data lacks the read after a page crossing";
        }
    }
    return nullptr;
}

class SingleStepOpcode : public testing::TestWithParam<int> {};

TEST_P(SingleStepOpcode, MatchesRegistersRamAndEveryBusCycle) {
    const int opcode = GetParam();
    const auto cases = load_cases(opcode);
    if (cases.empty()) GTEST_SKIP() << "processor test data not found (set CPU_TESTS_DIR)";

    reset_flat_ram_machine();
    int run = 0, failures = 0, data_faults = 0;
    const char* fault_note = nullptr;
    std::vector<bus_cycle> want;
    for (const single_step_case& c : cases) {
        if (touches_processor_port(c)) continue;
        ++run;
        load_state(c);
        const char* note = expected_cycles(opcode, c, want);
        if (note) {
            ++data_faults;
            fault_note = note;
        }

        int32_t ticks;
        {
            // The recorder lives only around the step, so that the harness's own work stays
            // outside the recording.
            bus_recorder recorder;
            ticks = cpu_step();
        }

        // Neither B nor bit 5 exists in the processor.
        const uint8_t got_p = status_byte(0) & 0xCF;
        const uint8_t want_p = c.final.p & 0xCF;
        // The 6502 makes one bus access in every cycle, so the tick count must equal the length of
        // the expected list, added reads included.
        bool ok = machine.pc == c.final.pc && machine.sp == c.final.s &&
                  machine.a == c.final.a && machine.x == c.final.x &&
                  machine.y == c.final.y && got_p == want_p &&
                  ticks == static_cast<int32_t>(want.size()) && recorded_cycles == want;
        for (const ram_entry& e : c.ram_after) ok = ok && machine.ram[e.addr] == e.value;
        // Every failure is counted but only the first three are printed, as one broken opcode can
        // fail in a great many cases.
        if (!ok && ++failures <= 3) {
            ADD_FAILURE() << "test \"" << c.name << "\"\n"
                          << "  pc " << std::hex << machine.pc << " want " << c.final.pc
                          << ", a " << +machine.a << " want " << +c.final.a << ", x "
                          << +machine.x << " want " << +c.final.x << ", y " << +machine.y
                          << " want " << +c.final.y << ", s " << +machine.sp << " want "
                          << +c.final.s << ", p " << +got_p << " want " << +want_p
                          << std::dec << ", ticks " << ticks << "\n  bus " << describe(recorded_cycles)
                          << "\n want" << describe(want);
        }
    }
    EXPECT_EQ(failures, 0) << "of " << run << " tests";
    // Guards against a pass that rests on too few cases, for instance after the port filter has
    // dropped many of them.
    EXPECT_GT(run, 500);
    if (data_faults) {
        std::printf("  opcode $%02X: %d of %d tests: %s\n", opcode, data_faults, run, fault_note);
    }
}

std::vector<int> carried_out_opcodes() {
    std::vector<int> ops;
    for (int op = 0; op < 256; ++op) if (!is_trapped(op)) ops.push_back(op);
    return ops;
}

// Names such as op_0C keep to the letters, digits and underscores that GoogleTest allows, and make
// a single opcode easy to filter for.
std::string opcode_name(const testing::TestParamInfo<int>& info) {
    char name[8];
    std::snprintf(name, sizeof name, "op_%02X", info.param);
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cpu, SingleStepOpcode, testing::ValuesIn(carried_out_opcodes()),
                         opcode_name);

// The refused opcodes, from the data's starting states: only the opcode
// fetch happens, then pc is back on the opcode and nothing else changed.
class TrappedOpcode : public testing::TestWithParam<int> {};

TEST_P(TrappedOpcode, TrapsAfterTheFetchAlone) {
    const int opcode = GetParam();
    auto cases = load_cases(opcode);
    if (cases.empty()) GTEST_SKIP() << "processor test data not found (set CPU_TESTS_DIR)";
    if (cases.size() > 50) cases.resize(50);

    reset_flat_ram_machine();
    for (const single_step_case& c : cases) {
        if (touches_processor_port(c)) continue;
        load_state(c);
        const int32_t illegal_before = machine.illegal_count;
        // Taken from the machine after load_state, not from the case, so that both sides of the
        // later comparison come from status_byte and treat B and bit 5 alike.
        const uint8_t p_before = status_byte(0);
        int32_t result;
        {
            bus_recorder recorder;
            result = cpu_step();
        }
        ASSERT_EQ(result, -1) << c.name;
        EXPECT_EQ(machine.pc, c.initial.pc) << c.name;
        EXPECT_EQ(machine.op_pc, c.initial.pc) << c.name;
        EXPECT_EQ(machine.illegal_count, illegal_before + 1) << c.name;
        EXPECT_EQ(machine.a, c.initial.a);
        EXPECT_EQ(machine.x, c.initial.x);
        EXPECT_EQ(machine.y, c.initial.y);
        EXPECT_EQ(machine.sp, c.initial.s);
        EXPECT_EQ(status_byte(0), p_before);
        const std::vector<bus_cycle> fetch_only = {{c.initial.pc, static_cast<uint8_t>(opcode), false}};
        // A mismatch here ends the test for this opcode at once, while the plain register checks
        // above let the loop go on.
        ASSERT_EQ(recorded_cycles, fetch_only) << c.name << ":" << describe(recorded_cycles);
    }
}

INSTANTIATE_TEST_SUITE_P(Cpu, TrappedOpcode,
                         testing::ValuesIn(std::vector<int>(trapped_opcodes.begin(),
                                                            trapped_opcodes.end())),
                         opcode_name);

}  // namespace
