// Several dumps of one cassette's side B. A worn tape rarely fails at the
// same place twice, so a file that does not load from the main dump is
// taken from a further dump (a spare) from which the game's loader loads
// it: the main dump's pulses up to where that file's load began, the
// spare's stretch that the loader read the file from, then the main dump
// again from the next file's start. The whole side B is then captured once
// more from that mended pulse list, so the records are exactly what the
// loader makes of it, and the list can be written as a TAP image that
// loads to the same records.
#pragma once

#include <cstdint>

#include "extraction/capture_record.h"
#include "extraction/diagnosis.h"
#include "tape/recording.h"
#include "tape/tape.h"

inline constexpr int32_t max_spares = 8;

// What became of one spare.
struct spare_outcome {
    const char* path;
    int32_t used;           // 0: not taken into account; message says why
    char message[256];
    recording_facts facts;  // facts.is_recording: it was a recording
    double scale;           // its pulse lengths were multiplied by this
    int32_t pulse_count;
    int32_t file_loaded[side_b_file_count];
    // Where a file that did not load from it was damaged (its own
    // stretch's biggest suspect run, else its last write); pulse -1 unknown.
    tape_point damage[side_b_file_count];
};

// A stretch of a spare put into a file of the main dump in place of a
// damaged one.
struct mended_piece {
    int32_t spare;
    int32_t from;  // the spare's pulses [from, to)
    int32_t to;
    int32_t main_from;  // the main dump's pulses [main_from, main_to) they replace
    int32_t main_to;
};

inline constexpr int32_t max_mended_pieces = 4;

// Where a file of the mended list came from.
struct mended_file {
    int32_t mended;  // 1: from a spare
    int32_t spare;   // index into the spares
    int32_t from;    // the spare's pulses [from, to)
    int32_t to;
    int32_t at;      // where they begin in the mended list
    // A file no dump loads whole, put together: the main dump's stretch
    // with the pieces in place of its damaged ones (mended 0).
    int32_t piece_count;
    mended_piece pieces[max_mended_pieces];
};

struct mend_report {
    int32_t spare_count;
    spare_outcome spares[max_spares];
    int32_t main_lost[side_b_file_count];    // lost from the main dump
    tape_point main_damage[side_b_file_count];
    mended_file files[side_b_file_count];
    int32_t mended_count;
    // The mended side B, when a file was mended (free_pulse_list); pulses
    // null otherwise.
    pulse_list mended;
};

// The spares of a run and where their outcome goes.
struct spare_request {
    const char* const* paths;
    int32_t count;
    mend_report* report;
};

// capture_side_b_reporting with spares: the main side B is captured as a
// salvage to learn which files it loses; each lost file is taken from the
// first spare that loads it, or where none does, put together from the
// stretches of the dumps that are sound where the others are damaged, if
// the loader then loads it; then side B is captured from the mended list
// (as a salvage when salvage is set). Same result and report as the
// capture, whose report covers the last capture.
int capture_side_b_with_spares(const uint32_t* pulses, int32_t count, tape_capture& capture,
                               progress_callback progress, char* message, int32_t message_size,
                               attempt_report* report, int salvage, const spare_request& spares);

// The length that a TAP image (version 1) keeps of a pulse of `cycles`.
uint32_t tap_kept_length(uint32_t cycles);
