// Disassembly text for each addressing mode, the marks of undocumented and
// refused opcodes, and the wrap of operands past $FFFF.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "inspect/disasm.h"

namespace {

// Places instruction bytes in a 64 KiB memory image and compares the disassembler's text and
// length with what is written here, first for one instruction at a time, then for a listed range.
TEST(Disasm, WritesEachModeAndMarksOpcodesOutsideTheDocumentedSet) {
    struct disasm_case {
        std::vector<uint8_t> bytes;
        uint32_t at;
        const char* text;
        int length;
    };
    // Branch targets count from the byte after the instruction: $1000 + 2 - 2 gives $1000, and
    // $FFF0 + 2 + $7F wraps to $0071. Refused opcodes have length 1, even where a further byte was
    // supplied.
    const disasm_case cases[] = {
        {{0xA9, 0x07}, 0x1000, "LDA #$07", 2},
        {{0x0A}, 0x1000, "ASL A", 1},
        {{0xB6, 0x12}, 0x1000, "LDX $12,Y", 2},
        {{0x9D, 0x34, 0x12}, 0x1000, "STA $1234,X", 3},
        {{0x6C, 0xFF, 0x02}, 0x1000, "JMP ($02FF)", 3},
        {{0xA1, 0x80}, 0x1000, "LDA ($80,X)", 2},
        {{0x91, 0xFB}, 0x1000, "STA ($FB),Y", 2},
        {{0xD0, 0xFE}, 0x1000, "BNE $1000", 2},
        {{0x10, 0x7F}, 0xFFF0, "BPL $0071", 2},
        {{0xA7, 0x20}, 0x1000, "LAX $20        ; undocumented", 2},
        {{0x8B, 0x20}, 0x1000, ".BYTE $8B     ; ANE, unstable", 1},
        {{0x02}, 0x1000, ".BYTE $02     ; JAM", 1},
        {{0x4C, 0x34, 0x12}, 0xFFFF, "JMP $1234", 3},  // operand from $0000-$0001
    };
    for (const disasm_case& c : cases) {
        std::vector<uint8_t> memory(65536, 0);
        for (size_t i = 0; i < c.bytes.size(); ++i) memory[(c.at + i) & 0xFFFF] = c.bytes[i];
        const disassembled d = disassemble_one(memory.data(), c.at);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.length, c.length) << c.text;
    }
}

TEST(Disasm, ListsEveryInstructionThatStartsInTheRange) {
    std::vector<uint8_t> memory(65536, 0xEA);
    memory[0xC000] = 0x20;  // JSR $EAEA
    std::ostringstream out;
    // The end address is inclusive and counts instruction starts: JSR fills $C000-$C002, so the
    // listing goes on at $C003 and still includes $C004.
    disassemble(memory.data(), 0xC000, 0xC004, out);
    EXPECT_EQ(out.str(),
              "$C000  20 EA EA  JSR $EAEA\n"
              "$C003  EA        NOP\n"
              "$C004  EA        NOP\n");
}

}  // namespace
