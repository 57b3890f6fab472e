// Export of an extraction as files other tools open: RAM images, PRG files,
// the loading screen as PNG and an index with hashes.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "extraction/record_files.h"
#include "inspect/records.h"

// One PRG covers the recorded ranges of a file whose gaps are shorter than
// 256 bytes, the gaps filled from the file's RAM image: a store that left a
// byte at its base value is not recorded (under the I/O area), and such a
// byte inside a loaded block still belongs to it. A wider gap starts the
// next PRG.
inline constexpr uint32_t max_prg_gap = 255;

struct prg_cluster {
    uint32_t first;
    uint32_t last;  // inclusive
    std::vector<address_range> ranges;
};

std::vector<prg_cluster> prg_clusters(const std::vector<address_range>& ranges);

// Writes into dest (made when missing) and lists every file written on out.
// dest must be missing, empty, or hold an earlier export (every file listed
// by its index.json), which only replace allows to be replaced. The files
// are written into a new folder beside dest that takes dest's place once
// complete: on any failure (inspect_error) dest is left as it was.
void export_extraction(const tape_capture& tape, const machine_state& loader,
                       const std::string& dest,
                       const std::array<uint8_t, 4096>* character_rom, std::ostream& out,
                       std::ostream& messages, bool replace = false);
