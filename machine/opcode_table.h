// The 6510's 256 opcodes by name and addressing mode, for disassembly and
// for naming the opcode at which the processor stopped.
#pragma once

#include <cstdint>

enum class address_mode : uint8_t {
    implied,           // CLC
    accumulator,       // ASL A
    immediate,         // LDA #$nn
    zero_page,         // LDA $nn
    zero_page_x,       // LDA $nn,X
    zero_page_y,       // LDX $nn,Y
    absolute,          // LDA $nnnn
    absolute_x,        // LDA $nnnn,X
    absolute_y,        // LDA $nnnn,Y
    indirect,          // JMP ($nnnn)
    indexed_indirect,  // LDA ($nn,X)
    indirect_indexed,  // LDA ($nn),Y
    relative,          // BNE $nnnn
};

enum class opcode_kind : uint8_t {
    documented,
    undocumented,  // stable on every NMOS part; the processor model carries it out
    unstable,      // depends on the part and its temperature; the model refuses it
    jam,           // halts the processor
};

struct opcode_info {
    char name[4];  // upper-case mnemonic
    address_mode mode;
    opcode_kind kind;
};

extern const opcode_info opcode_table[256];

// Bytes taken by an instruction in this mode, the opcode included (1-3).
int instruction_length(address_mode mode);
