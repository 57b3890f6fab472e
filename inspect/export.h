// Export of an extraction as files other tools open: RAM images, PRG files,
// the loading screen as PNG and an index with hashes.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "extraction/record_files.h"

// Writes into dest (made when missing) and lists every file written on out.
// Throws inspect_error when a file cannot be written.
void export_extraction(const tape_capture& tape, const machine_state& loader,
                       const std::string& dest,
                       const std::array<uint8_t, 4096>* character_rom, std::ostream& out,
                       std::ostream& messages);
