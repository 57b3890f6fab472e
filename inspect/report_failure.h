// A failed load as the report shows it: which file, where on side B its load
// began and stopped, why, the pulses around the stop that fit none of the
// side's pulse classes, and the stretch of tape to record again.
//
// The facts come from the extractor's error document (--json-errors), or,
// for a partial tape file without one, from the records themselves (and the
// side-B image, when given); both end in failed_load records, which the
// report draws the same way.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "extraction/record_files.h"
#include "inspect/tap_analysis.h"
#include "tape/pulse_classes.h"

// A place on side B: a pulse index and, where known, the tape time there.
struct tape_place {
    int64_t pulse = -1;  // -1: unknown
    std::optional<double> seconds;
};

// A run of side-B pulses that fit none of the side's classes.
struct suspect_stretch {
    int64_t first_pulse = 0;
    int64_t last_pulse = 0;  // inclusive
    int64_t count = 0;       // pulses of the run that fit no class
    uint32_t shortest = 0;   // cycles
    uint32_t longest = 0;
    std::optional<double> seconds;  // tape time at first_pulse
    bool after_last_write = false;  // in the stretch just after the last write
    bool later_on_tape = false;     // past the file's own stretch
    std::string text;               // the line as the extractor printed it
};

// The pulses around the failure in 8-cycle bins.
struct failure_histogram {
    int64_t first_pulse = 0;
    int64_t last_pulse = 0;  // inclusive
    std::vector<int64_t> counts;  // 128 bins: 8k to 8k+7 cycles
    int64_t longer = 0;           // 1024 cycles and more
};

struct failed_load {
    int file = -1;        // the side-B file; -1: side A (the boot) failed
    std::string title;    // the section's heading
    std::string message;  // the extractor's one-line message; may be empty
    std::string cause;    // why the load stopped, in words
    int64_t side_pulses = -1;  // pulses of side B; -1: unknown
    tape_place load_start;     // where the load began
    tape_place last_write;     // where it stored its last byte
    tape_place stop;           // where it was given up
    // Bounds of the file's stretch when its load's is unknown (a partial
    // tape file without its error document): the previous loaded file's end
    // (earliest_is_end) or, without the side-B image, its start; and the
    // next loaded file's start (-1: none loaded after it).
    tape_place earliest_start;
    bool earliest_is_end = false;
    tape_place latest_end;
    int64_t addresses_written = -1;  // -1: unknown
    std::optional<uint32_t> last_address;
    std::optional<uint32_t> loader_pc;
    std::vector<pulse_class> classes;
    std::vector<suspect_stretch> suspects;
    int64_t suspects_total = 0;
    std::optional<failure_histogram> histogram;
    std::optional<tape_place> rerecord_from, rerecord_to;
    // The stretch to record again is the extractor's, worked out from where
    // the load stopped storing; otherwise it is the whole stretch between
    // the files that loaded.
    bool rerecord_precise = false;
    // The load began this near side B's end: the recording stops before
    // the file.
    bool side_ended = false;
    std::vector<std::string> notes;  // further facts, one paragraph each
    // The further dumps (report --spare) the loader loads this file from
    // whole: where quorlings-extract --spare would take it from.
    std::vector<std::string> sound_copies;
    std::vector<std::string> lines;  // the diagnosis as the extractor printed it
};

// The failures an error document of the extractor describes: the failed
// load it explains, or every file a salvage lost. Throws inspect_error when
// the document is not one this inspector reads.
std::vector<failed_load> failures_of_errors_document(const nlohmann::json& document);
std::vector<failed_load> load_errors_document(const std::string& path);

// The failures a partial tape file shows without its error document: one
// per missing file. With the side-B image the stretch is analysed as the
// extractor analyses a failed load's: the side's classes, the suspect pulses
// just after the last write and before it, and the stretch to record again.
std::vector<failed_load> failures_of_partial(const tape_capture& tape, const tap_image* side_b);

// Runs the loader over each further dump of side B (spares), from the
// extraction's base state as quorlings-extract --spare does, and tells each
// lost file's failure which dumps hold a sound copy of it (sound_copies and
// a note), or where each was damaged too; a dump that cannot be used is
// named with the reason in every lost file's notes. side_b (may be null)
// is the main side B, whose speed the spares are brought to.
void add_spare_findings(std::vector<failed_load>& failures, const tape_capture& tape, const tap_image* side_b,
                        const std::vector<std::string>& spares);

// Whether the file at path is a JSON document (its first non-blank
// character opens an object).
bool looks_like_json(const std::string& path);

// The section that shows one failure inside a report page; side_b may be
// null.
std::string failure_section_html(const failed_load& failure, const tap_image* side_b, int index);

// The page for a run that left no tape file: the failures alone.
std::string failure_page_html(const std::vector<failed_load>& failures, const std::string& source,
                              const tap_image* side_a, const tap_image* side_b);

// "1:27.4": tape time in minutes and seconds, tenths cut off.
std::string tape_time(double seconds);

// The styles the failure sections and the failure marks on the timeline
// add to the report's.
extern const char* const failure_style;
