// The opcode table agrees with the processor: the opcodes it calls unstable
// or JAM are the ones cpu_step refuses, and every other instruction that does
// not change the flow moves pc on by the table's length.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/cpu_test_machine.h"
#include "machine/opcode_table.h"

namespace {

bool changes_flow(uint8_t opcode) {
    switch (opcode) {
    case 0x00: case 0x20: case 0x40: case 0x60: case 0x4C: case 0x6C: return true;
    default: return opcode_table[opcode].mode == address_mode::relative;
    }
}

TEST(OpcodeTable, MatchesWhatTheProcessorRunsAndRefuses) {
    int documented = 0;
    for (int opcode = 0; opcode < 256; ++opcode) {
        const opcode_info& info = opcode_table[opcode];
        documented += info.kind == opcode_kind::documented;
        EXPECT_EQ(std::strlen(info.name), 3u) << opcode;
        reset_cpu_test_machine();
        // Operands $10 $30: zero page $10 holds the pointer $3000, and
        // absolute $3010 is plain RAM.
        load_program(0x2000, {static_cast<uint8_t>(opcode), 0x10, 0x30});
        machine.ram[0x10] = 0x00;
        machine.ram[0x11] = 0x30;
        const int32_t before = machine.illegal_count;
        cpu_step();
        const bool refused = machine.illegal_count != before;
        const bool table_refuses =
            info.kind == opcode_kind::unstable || info.kind == opcode_kind::jam;
        EXPECT_EQ(refused, table_refuses) << "opcode $" << std::hex << opcode << " " << info.name;
        if (!refused && !changes_flow(static_cast<uint8_t>(opcode))) {
            EXPECT_EQ(machine.pc, 0x2000 + instruction_length(info.mode))
                << "opcode $" << std::hex << opcode << " " << info.name;
        }
    }
    EXPECT_EQ(documented, 151);
}

}  // namespace
