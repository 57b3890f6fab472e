// Several dumps of one cassette. A worn tape rarely fails at the
// same place twice, so a file that does not load from the main dump is
// taken from a further dump (a spare) from which the game's loader loads
// it: the main dump's pulses up to where that file's load began, the
// spare's stretch that the loader read the file from, then the main dump
// again from the next file's start. The whole side B is then captured once
// more from that mended pulse list, so the records are exactly what the
// loader makes of it, and the list can be written as a TAP image that
// loads to the same records.
//
// A spare whose start holds standard (ROM loader) blocks is a dump of side
// A: side B holds none. When neither copy of a boot block (the header or
// the program) is sound on the main side A, the boot file is taken whole
// from the first side-A spare that holds it sound: the spare's pulses up to
// the end of the program's repeat, then the main side A from the same place
// of the format on, and the boot runs on that mended side A.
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
    int32_t side_a;         // 1: a dump of side A (its start holds standard blocks)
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

// Side A's boot file taken from a side-A spare.
enum boot_block_lost : int32_t { boot_nothing_lost, boot_header_lost, boot_program_lost };
struct mended_boot {
    int32_t lost;      // boot_block_lost: what the main side A has no sound copy of
    int32_t mended;    // 1: taken from a spare
    int32_t spare;     // index into the spares
    int32_t to;        // the spare's pulses [0, to): through the program's repeat
    int32_t main_from; // the main side A again from this pulse, at list index `to`
    // The mended side A (free_pulse_list); pulses null when not mended.
    pulse_list list;
};

struct mend_report {
    // The sides of the attempt the report is of, as given to it.
    const char* side_a;
    const char* side_b;
    int32_t spare_count;
    spare_outcome spares[max_spares];
    mended_boot boot;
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

// Starts the report of an attempt with spares on sides side_a and side_b:
// frees what an earlier attempt left and clears it. Nothing is read yet.
void begin_mending(const spare_request& request, const char* side_a, const char* side_b);

// Whether a dump's start holds standard blocks: side A's does, side B's
// (only in the game's own format) does not.
bool holds_standard_blocks(const uint32_t* pulses, int32_t count);

// The main side A (pulses, count) holds standard blocks but no sound boot
// file: looks among the spares for a dump of side A whose boot file is
// sound and mends side A with it (report->boot). Returns the mended list, or
// null when none helps (each side-A spare's outcome says why).
const pulse_list* mend_side_a(const uint32_t* pulses, int32_t count, const spare_request& request);

// Frees the spares' pulses read during an attempt.
void release_spares();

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

// For an extraction already made (the inspector's report of one that lost
// files): reads the dump at path and runs the loader over it from
// capture.base as a run with spares does, which tells for each side-B file
// whether it loads from that dump (outcome->file_loaded; outcome->damage
// where not) and from which of its pulses [starts[j], ends[j]). main (null:
// none) is the main side B, whose speed the spare is brought to; lost the
// files the extraction lacks, the others being compared with capture's to
// tell another cassette. outcome->used 0 with the message when the dump
// cannot be used.
void survey_spare(const char* path, const uint32_t* main, int32_t main_count, const tape_capture& capture,
                  const int32_t* lost, spare_outcome* outcome, int32_t* starts, int32_t* ends);
