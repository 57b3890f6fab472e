// What the tool says about the spares of a run (further dumps of either
// side) and the mended sides it writes: which spares were not used and why,
// how each used one was read, where side A's boot file and each mended file
// came from, and for a file no dump loads, where each dump was damaged.
#pragma once

#include <string>
#include <vector>

#include "extraction/spares.h"

inline constexpr char mended_tap_name[] = "side_b.mended.tap";
// Beside it, where each of its files came from, for the inspector.
inline constexpr char mended_sources_name[] = "side_b.mended.json";
// Side A with its boot file from a spare, and where that came from.
inline constexpr char mended_side_a_name[] = "side_a.mended.tap";
inline constexpr char mended_side_a_sources_name[] = "side_a.mended.json";

// The mended sides' TAP images as written (empty: none).
struct mended_paths {
    std::string side_a;
    std::string side_b;
};

// The lines, one per fact; none without spares. The main dumps are named
// as the report's attempt was given them.
std::vector<std::string> describe_spares(const mend_report& report, const mended_paths& written);

// Prints those lines to the error stream, then a "wrote PATH" line for each
// mended side written; returns the lines.
std::vector<std::string> print_spares(const mend_report& report, const mended_paths& written);

// Writes each mended side as a TAP image (version 1, PAL) into out_dir,
// and beside it a JSON document of where its pieces came from (schemas
// "quorlings-mended-side-a" and "quorlings-mended-side-b"); written
// receives the images' names. True when there was nothing to write or all
// was written.
bool write_mended_taps(const mend_report& report, const char* out_dir, mended_paths* written);
