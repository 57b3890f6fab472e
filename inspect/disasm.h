// 6502 disassembly of a 64 KiB memory image, from the processor's opcode
// table.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// One instruction at address: its text ("LDA #$00") and its length. Unstable
// opcodes and JAMs come out as a one-byte .BYTE with the name as a comment,
// since their operands mean nothing certain.
struct disassembled {
    std::string text;
    int length;
};

disassembled disassemble_one(const uint8_t* memory, uint32_t address);

// Every instruction that starts from first up to last (inclusive), one line
// each: address, bytes, text.
void disassemble(const uint8_t* memory, uint32_t first, uint32_t last, std::ostream& out);
