// What an extraction holds, in brief: the base state, each side-B file and
// the loading-screen snapshot. The JSON document is the primary form (its
// schema is documented in docs/summary-schema.md); the text is printed from it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extraction/record_files.h"

inline constexpr int summary_schema_version = 2;

// side_b_pulses: the pulse durations of the side-B image (CPU cycles), to
// give each file's length in seconds of tape; empty leaves them null.
nlohmann::ordered_json summarise(const tape_capture& tape, const machine_state& loader,
                         const std::vector<uint32_t>& side_b_pulses);

void print_summary_text(const nlohmann::ordered_json& summary, std::ostream& out);

// Adds what quorlings-extract wrote beside the sides it mended from several
// dumps (side_b.mended.json, side_a.mended.json in the extraction's
// directory) to a summary: "mended" (the spares and files of side B's
// document, or null), each file's "mended_from" (null for a file of the
// main dump) and "mended_side_a" (where side A's boot file came from when
// it was taken from a spare, else null). path: the extraction's directory
// or one of its files.
void add_mended(nlohmann::ordered_json& summary, const std::string& path);

// The chip registers, as their I/O addresses, whose written value differs
// between the two states of a file's record. CIA timer counts and the
// time-of-day clock run on their own and are left out; the timer latches
// stand for what was written to $DC04-$DC07.
std::vector<std::string> chip_registers_changed(const file_capture& file);

// "NV-BDIZC" style: upper case for a set flag, '-' for a clear one.
std::string status_text(uint8_t p);
// "A=$00 X=$05 Y=$00 SP=$FD P=nv-bdIZC" from a registers object of the summary.
std::string registers_line(const nlohmann::ordered_json& registers);
