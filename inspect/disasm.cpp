/*
 * Turns bytes of a 64 KiB 6502 memory image into assembler text, led by a table lookup on each
 * opcode byte. disassemble_one decodes a single instruction and returns its text with its length;
 * disassemble walks a range by that length, so the size of one instruction decides where the next
 * one starts. Addresses are masked to 16 bits at each memory access, so reads past $FFFF continue
 * at $0000.
 */
#include "inspect/disasm.h"

#include <cstdio>
#include <ostream>

#include "machine/opcode_table.h"

disassembled disassemble_one(const uint8_t* memory, uint32_t address) {
    const uint8_t opcode = memory[address & 0xFFFF];
    const opcode_info& info = opcode_table[opcode];
    char text[64];
    if (info.kind == opcode_kind::unstable || info.kind == opcode_kind::jam) {
        std::snprintf(text, sizeof text, ".BYTE $%02X     ; %s%s", opcode, info.name,
                      info.kind == opcode_kind::unstable ? ", unstable" : "");
        return {text, 1};
    }
    const int length = instruction_length(info.mode);
    const unsigned low = memory[(address + 1) & 0xFFFF];
    // Low byte first: operand bytes 34 12 give $1234. Both are read whatever the length, and the
    // masks keep the reads inside the image.
    const unsigned word = low | unsigned{memory[(address + 2) & 0xFFFF]} << 8;
    char operand[24] = "";
    switch (info.mode) {
    case address_mode::implied: break;
    case address_mode::accumulator: std::snprintf(operand, sizeof operand, "A"); break;
    case address_mode::immediate: std::snprintf(operand, sizeof operand, "#$%02X", low); break;
    case address_mode::zero_page: std::snprintf(operand, sizeof operand, "$%02X", low); break;
    case address_mode::zero_page_x: std::snprintf(operand, sizeof operand, "$%02X,X", low); break;
    case address_mode::zero_page_y: std::snprintf(operand, sizeof operand, "$%02X,Y", low); break;
    case address_mode::absolute: std::snprintf(operand, sizeof operand, "$%04X", word); break;
    case address_mode::absolute_x: std::snprintf(operand, sizeof operand, "$%04X,X", word); break;
    case address_mode::absolute_y: std::snprintf(operand, sizeof operand, "$%04X,Y", word); break;
    case address_mode::indirect: std::snprintf(operand, sizeof operand, "($%04X)", word); break;
    case address_mode::indexed_indirect:
        std::snprintf(operand, sizeof operand, "($%02X,X)", low);
        break;
    case address_mode::indirect_indexed:
        std::snprintf(operand, sizeof operand, "($%02X),Y", low);
        break;
    case address_mode::relative: {
        // The offset is signed and counts from the byte after the two-byte branch: at $C000 an
        // operand of $FE is -2, so the target is $C000 again. The unsigned sum may wrap; the mask
        // brings it back to 16 bits.
        const uint32_t target = (address + 2 + static_cast<uint32_t>(static_cast<int8_t>(low))) & 0xFFFF;
        std::snprintf(operand, sizeof operand, "$%04X", target);
        break;
    }
    }
    char instruction[32];
    std::snprintf(instruction, sizeof instruction, "%s%s%s", info.name, operand[0] ? " " : "", operand);
    if (info.kind == opcode_kind::undocumented) {
        std::snprintf(text, sizeof text, "%-15s; undocumented", instruction);
    } else {
        std::snprintf(text, sizeof text, "%s", instruction);
    }
    return {text, length};
}

void disassemble(const uint8_t* memory, uint32_t first, uint32_t last, std::ostream& out) {
    uint32_t address = first;
    // address itself stays unmasked, so a last of $FFFF ends the loop once address reaches $10000;
    // masked, it would start over at $0000.
    while (address <= last) {
        const disassembled instruction = disassemble_one(memory, address);
        char line[32];
        int used = std::snprintf(line, sizeof line, "$%04X ", address & 0xFFFF);
        for (int i = 0; i < 3; ++i) {
            if (i < instruction.length) {
                used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), " %02X",
                                      memory[(address + static_cast<uint32_t>(i)) & 0xFFFF]);
            } else {
                // As wide as one printed byte, so the text starts in the same column whatever the
                // length.
                used += std::snprintf(line + used, sizeof line - static_cast<size_t>(used), "   ");
            }
        }
        out << line << "  " << instruction.text << "\n";
        address += static_cast<uint32_t>(instruction.length);
    }
}
