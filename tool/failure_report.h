// What the tool says and writes when a run does not end in a complete
// extraction: the diagnosis after both attempts failed, and the outcome of
// a salvage that lost files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extraction/diagnosis.h"
#include "extraction/extraction.h"
#include "tool/report_options.h"

// Room for an output file's path; a longer one is refused, not cut.
inline constexpr size_t path_size = 1024;

// Formats "<dir>/<name>" into buffer; false when it does not fit, since a
// cut path would name another file.
bool make_output_path(char (&buffer)[path_size], const char* dir, const char* name);

struct mend_report;

struct run_paths {
    const char* side_a;
    const char* side_b;
    const char* out_dir;
    const mend_report* mending;  // the spares' outcome; null without spares
};

// Both attempts failed: prints the first attempt's message as the first
// line ("\nerror: %s\n"), then its diagnosis (and that of the swapped
// attempt when only that one booted), and for each input that is a lossy
// recording a line saying its codec has likely damaged it too much,
// writes the JSON document when asked for, and returns 2. recordings holds
// what the last attempt read (the sides swapped after two attempts).
int report_failed_run(const run_paths& paths, const report_options& options,
                      const attempt_report reports[2], int attempt_count,
                      const recording_session* recordings = nullptr);

// A salvage of attempt `salvaged` lost files: writes the partial tape file,
// the loader file and a mended side B (when spares mended a file) into the
// output directory, prints the diagnosis of
// every lost file, which are missing and the summary, writes the JSON
// document when asked for, and returns 4 (3 when a file could not be
// written).
int finish_salvage(const run_paths& paths, const report_options& options,
                   const attempt_report reports[2], int attempt_count, int salvaged,
                   const tape_capture& capture);

// The exit status of a salvage that lost files.
inline constexpr int salvage_status = 4;
