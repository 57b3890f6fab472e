// A failed load as the report shows it: which file, where on side B its load
// began and stopped, the pulses around the stop that fit none of the side's
// pulse classes, and the stretch of tape to record again.
//
// The facts come from the extractor's error document (--json-errors) or,
// for a partial tape file, from the records themselves with the side-B
// image; both end in one load_failure, which the report draws the same way.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "extraction/record_files.h"
#include "inspect/tap_analysis.h"

// A run of side-B pulses that fit none of the side's pulse classes.
struct suspect_run {
    int64_t first_pulse = 0;
    int64_t last_pulse = 0;  // inclusive
    uint32_t shortest = 0;   // cycles
    uint32_t longest = 0;
    int64_t count = 0;       // pulses of the run that fit no class
    // Tape time of the run's first pulse and of the end of its last.
    std::optional<double> seconds;
    std::optional<double> end_seconds;
};

struct load_failure {
    int file = -1;  // the side-B file; -1: side A (the boot) failed
    std::string message;  // the extractor's one-line message
    std::string cause;    // why the load stopped, in words
    // Side-B pulses: where the load began, and where it stopped (the last
    // write; the failed load's end when nothing was written). -1: unknown.
    int64_t start_pulse = -1;
    int64_t stop_pulse = -1;
    std::optional<double> start_seconds;  // tape time at those pulses
    std::optional<double> stop_seconds;
    // The stretch of side B that the failed load can have covered: from its
    // start (or, not known, the previous loaded file's start) to the next
    // loaded file's start or the end of side B. -1: unknown.
    int64_t stretch_start = -1;
    int64_t stretch_end = -1;
    std::optional<double> stretch_start_seconds;
    int64_t addresses_written = -1;  // -1: unknown
    std::optional<uint32_t> last_address;
    std::optional<uint32_t> loader_pc;
    std::vector<suspect_run> suspects;
    std::vector<uint32_t> classes;  // the side's pulse classes, cycles
    std::vector<std::string> notes;  // further lines of the diagnosis
};

// The pulse classes of a side: the peaks of its histogram of pulse lengths
// (8-cycle bins up to 1023 cycles), each at least a fiftieth of the tallest.
std::vector<uint32_t> pulse_classes_of(const std::vector<uint32_t>& pulses);

// Whether a pulse fits one of the classes: within a third of the class's
// length of its peak.
bool pulse_fits_classes(uint32_t cycles, const std::vector<uint32_t>& classes);

// The runs of pulses from first to last (exclusive) that fit no class; a
// single pause (a pulse of 10 ms or more), as the recording has between
// files, is no suspect.
std::vector<suspect_run> suspect_runs(const std::vector<uint32_t>& pulses, int64_t first, int64_t last,
                                      const std::vector<uint32_t>& classes);

// The failures a partial tape file shows: one per run of missing files.
// With the side-B image the suspects are looked for after the stop.
std::vector<load_failure> failures_of_partial(const tape_capture& tape, const tap_image* side_b);

// The failure an error document of the extractor describes; throws
// inspect_error when the document is not one.
load_failure failure_of_errors_document(const nlohmann::json& document);

// Whether the file at path is a JSON document (its first non-blank
// character opens an object).
bool looks_like_json(const std::string& path);

// Fills the tape times that the side-B image gives and the failure lacks.
void add_tape_times(load_failure& failure, const tap_image& side_b);

// The section that shows one failure inside a report page.
std::string failure_section_html(const load_failure& failure, const tap_image* side_b, int index);

// The page for a run that wrote no tape file: only the failure.
std::string failure_page_html(const load_failure& failure, const std::string& source,
                              const tap_image* side_a, const tap_image* side_b);

// "1:27.4": tape time in minutes and seconds with tenths.
std::string tape_time(double seconds);

// The styles the failure sections and the failure marks on the timeline
// add to the report's.
extern const char* const failure_style;
