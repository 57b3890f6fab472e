// Damage to one byte frame of a ROM-format recording, as a worn tape shows
// it: a bit that reads as the other value while the frame keeps its shape,
// or a bit cell that no longer forms a bit at all.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

enum class rom_damage {
    misread_bit,   // bit 0's two pulses swapped: a valid frame of another byte
    broken_frame,  // bit 0 as two pulses of the longer length: the frame ends the block
};

// Damages byte `byte` of the block whose first marker is pulse block_start.
inline void damage_rom_byte(std::vector<uint32_t>& pulses, int32_t block_start, int32_t byte,
                            rom_damage kind) {
    uint32_t* cell = &pulses[static_cast<size_t>(block_start + 20 * byte + 2)];
    if (kind == rom_damage::misread_bit) {
        std::swap(cell[0], cell[1]);
    } else {
        cell[0] = cell[1] = cell[0] > cell[1] ? cell[0] : cell[1];
    }
}
