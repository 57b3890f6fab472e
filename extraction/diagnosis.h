// What an extraction attempt knows when it fails: which of side A's boot
// block copies it found and could use, and for a side-B file that could not
// be loaded, where on the tape its load began and stopped, why it stopped,
// what it had stored, and which pulses of its stretch no recorder of this
// format writes. The tool prints it and writes it as JSON; a salvage keeps
// one for every file it lost.
//
// Everything is worked out while the attempt still holds its pulse lists, so
// the record stands on its own afterwards (tape times included).
#pragma once

#include <cstdint>

#include "extraction/capture_record.h"
#include "extraction/extraction.h"
#include "tape/pulse_classes.h"

// A place on a side: a pulse index and the tape time at its start.
struct tape_point {
    int32_t pulse;
    double seconds;
};

enum load_stop_cause : int32_t {
    stop_tape_ran_out,
    stop_frame_limit,
    stop_processor,
    stop_too_many_writes,
};

// A run of pulses outside every class; neighbouring suspect pulses with a
// few sound ones between them form one run.
struct suspect_run {
    int32_t first_pulse;
    int32_t last_pulse;
    int32_t count;  // suspect pulses in it
    uint32_t min_cycles;
    uint32_t max_cycles;
    double seconds;  // tape time at first_pulse
    int32_t after_last_write;  // 1: in the stretch just after the last write
    int32_t later_on_tape;     // 1: past the file's own stretch, where the next file begins
};

inline constexpr int32_t max_suspect_runs = 20;
inline constexpr int32_t max_restarts = 8;
// How far after the last write the first look goes, and how far either side
// of the failure the histogram reaches, in pulses.
inline constexpr int32_t after_write_window = 2000;
inline constexpr int32_t histogram_half_window = 2000;
// A restart of the loader this few pulses after the last write came right
// after the file's checksum byte (8 pulses): the checksum did not match.
inline constexpr int32_t restart_after_checksum = 16;

// One side-B load that could not be completed.
struct load_failure {
    int32_t file;         // 0-10
    int32_t pulse_count;  // of side B
    tape_point load_start;
    tape_point stop;
    load_stop_cause cause;
    int32_t motor_on;     // at a frame limit
    uint64_t frames;      // the load ran
    uint8_t opcode;       // a stopped processor: the opcode at opcode_address
    uint16_t opcode_address;
    char stop_text[48];   // a stopped processor: what the machine reported
    tape_point restarts[max_restarts];  // the loader back at its start
    int32_t restart_count;              // max_restarts: that many or more
    uint32_t addresses_written;
    uint16_t last_address;  // written last for the first time
    tape_point last_write;  // pulse -1: nothing written
    uint16_t loader_pc;
    pulse_class classes[max_pulse_classes];
    int32_t class_count;
    suspect_run suspects[max_suspect_runs];
    int32_t suspect_count;
    int32_t suspects_total;
    pulse_histogram around;
    int32_t around_first;  // pulses counted in around, inclusive
    int32_t around_last;
    int32_t around_centre;
    tape_point rerecord_from;
    tape_point rerecord_to;
    // Where the next file's pilot tone begins, the end of this file's own
    // stretch; pulse -1: not found.
    tape_point next_file;
};

enum attempt_phase : int32_t {
    phase_done,
    phase_read,
    phase_boot_header,
    phase_boot,
    phase_side_b,
};

inline constexpr int32_t max_boot_copies = 16;

enum boot_copy_content : int32_t { copy_other, copy_boot_header, copy_boot_program };

struct boot_copy {
    int32_t start_pulse;
    int32_t end_pulse;
    int32_t bytes;
    int32_t kind;  // rom_copy_kind
    int32_t checksum_holds;
    int32_t content;  // boot_copy_content
};

// A side-B file loaded after a lost one: the pilot tone its load started at,
// and the pilot tone of the file itself, where the loader found it.
struct resumed_search {
    int32_t resumed;  // 0: the file loaded where the file before it ended
    tape_point from;
    tape_point found;
};

// One attempt, as the tool reports it.
struct attempt_report {
    attempt_phase phase;
    char message[256];
    int32_t side_a_read;  // the copies below are known
    boot_copy copies[max_boot_copies];
    int32_t copy_count;
    int32_t header_copy;   // -1: none
    int32_t program_copy;  // -1: none
    // Phase side B: the load that failed (in a salvage, the first one lost).
    load_failure failure;
    // Set by the caller before a salvage: a file lost with this set is only
    // marked lost (its load_start filled in), not loaded once more to be
    // diagnosed. A spare's capture needs the diagnosis only of the files the
    // main dump lost.
    int32_t undiagnosed[side_b_file_count];
    // A salvage: which files were lost, and why.
    int32_t salvaged;
    int32_t file_lost[side_b_file_count];
    load_failure lost[side_b_file_count];
    resumed_search resumed[side_b_file_count];
    // Where each file's load ended (the tape position at the loader's end
    // address); 0 for a file that did not load.
    int32_t load_end[side_b_file_count];
    // "side B: NAME: the file is cut short: ..." for a side read from a
    // recording shorter than its header declares (empty for the others): a
    // likely cause when a load then fails.
    char cut_short[2][320];
};

// run_extraction, telling what it did in report (which may be null) and,
// with salvage set, going on after a side-B file fails: the file's record
// is emptied (write_count 0, side_b_pulse -1, every other field zero) and
// the next file is looked for from each pilot tone after the failed load
// began (report->resumed says where it was found), or where none is, from
// the pulse at which the failed load last stored a byte. Returns 0 when the
// attempt booted and captured, even with files lost (report->salvaged then
// tells which), else 1. Recordings among the inputs are read as
// run_extraction reads them. With spares (further dumps of side B,
// extraction/spares.h) the files side B loses are taken from them.
struct spare_request;
int run_extraction_reporting(const char* side_a_path, const char* side_b_path,
                             tape_capture& capture, progress_callback progress, char* message,
                             int32_t message_size, attempt_report* report, int salvage,
                             recording_session* recordings = nullptr,
                             const spare_request* spares = nullptr);

// capture_side_b with the same two additions.
int capture_side_b_reporting(const uint32_t* pulses, int32_t count, tape_capture& capture,
                             progress_callback progress, char* message, int32_t message_size,
                             attempt_report* report, int salvage);

// Loads side-B file `file` from base at pulse `position` into its record, as
// the capture does; returns where the load ended, or -1 when it did not
// complete. Leaves the tape detached.
int32_t load_one_file(const uint32_t* pulses, int32_t count, tape_capture& capture, int file,
                      int32_t position);

// Runs the load of file `file` once more from base at side-B pulse start,
// exactly as the capture ran it, watching where it stored bytes and where
// the loader started over, and fills failure with what it saw and the
// analysis of the stretch. completed: the load reached the loader's end (and
// failed for too many writes). Leaves the tape detached and write_map empty.
void diagnose_failed_load(const uint32_t* pulses, int32_t count, const machine_state& base,
                          int32_t file, int32_t start, bool completed, load_failure* failure);

// The analysis of a failed load's stretch of tape: side B's classes, the
// suspect runs (those of the file's own stretch first, then those later on
// the tape, which a load that searched on also ran over), the histogram
// around the failure and the stretch to record again. Needs load_start,
// stop and last_write filled in.
void analyse_load_stretch(const uint32_t* pulses, int32_t count, load_failure* failure);

// Tape time at the start of pulse `pulse`.
double tape_seconds(const uint32_t* pulses, int32_t count, int32_t pulse);
