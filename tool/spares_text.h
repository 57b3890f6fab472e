// What the tool says about the spares of a run (further dumps of side B)
// and the mended side B it writes: which spares were not used and why, how
// each used one was read, where each mended file came from, and for a file
// no dump loads, where each dump was damaged.
#pragma once

#include <string>
#include <vector>

#include "extraction/spares.h"

inline constexpr char mended_tap_name[] = "side_b.mended.tap";
// Beside it, where each of its files came from, for the inspector.
inline constexpr char mended_sources_name[] = "side_b.mended.json";

// The lines, one per fact; none without spares. side_b is the main dump's
// path, mended_path the mended TAP's (null when none was written).
std::vector<std::string> describe_spares(const mend_report& report, const char* side_b,
                                         const char* mended_path);

// Writes the mended side B as a TAP image (version 1, PAL) into out_dir
// when a file was mended, and beside it a JSON document of where each of
// its files came from (schema "quorlings-mended-side-b"); path receives
// the image's name. True when there was nothing to write or both were
// written. side_b is the main dump's path.
bool write_mended_tap(const mend_report& report, const char* side_b, const char* out_dir,
                      std::string* path);
