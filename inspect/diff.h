// Comparison of two extractions, for example of two dumps of one cassette.
//
// Good dumps of one cassette differ in timing alone: where on the tape each
// file began, the cycle, frame and raster counters, the CIA timer counts and
// time-of-day clocks, interrupt flags, and the zero page and stack
// ($0000-$01FF), which hold timing-dependent loader state (the fingerprint
// leaves them out for that reason), and the loader snapshot as a whole,
// which catches an animated screen at a moment set by timing. Those are
// reported apart and count as differences only when strict.
//
// A partial tape file lacks the files whose load failed: the comparison
// takes the files both have, and a file that only one lacks is a difference
// in contents.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "extraction/record_files.h"

struct extraction_diff {
    std::vector<std::string> contents;  // one line per difference in what was loaded
    std::vector<std::string> timing;    // one line per difference by timing alone
    // Files that did not load in both (partial tape files): not compared,
    // and no difference.
    std::vector<std::string> not_compared;
};

extraction_diff diff_extractions(const tape_capture& a, const machine_state& loader_a,
                                 const tape_capture& b, const machine_state& loader_b);

// Prints the report; returns 0 when the extractions agree (in timing too
// when strict), 1 when they differ.
int print_diff(const extraction_diff& diff, bool strict, std::ostream& out);
