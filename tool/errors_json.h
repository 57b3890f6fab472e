// The JSON document of --json-errors: a failed or salvaged run's attempts,
// the failed side-B loads and their suspect pulses (docs/errors-schema.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extraction/diagnosis.h"
#include "extraction/spares.h"

inline constexpr int errors_schema_version = 2;

struct run_outcome {
    const char* side_a;  // as given on the command line
    const char* side_b;
    const char* out_dir;
    int salvage_requested;
    const char* message;     // the first line's message
    int exit_status;
    const attempt_report* attempts[2];
    int attempt_count;
    int explained_attempt;
    const std::vector<std::string>* lines;  // the diagnosis as printed
    // A salvage that lost files: the attempt salvaged and the files written
    // (null where one could not be written); salvaged_attempt -1 otherwise.
    int salvaged_attempt;
    const tape_capture* capture;
    const char* partial_file;
    const char* loader_file;
    const mend_report* mending;  // the spares' outcome; null without spares
    const char* mended_file;     // the mended side B written; null: none
    const char* mended_side_a_file;  // the mended side A written; null: none
};

// The document, pretty-printed, ending in a newline. Bytes of the paths and
// messages that are no UTF-8 are replaced, so the text is always valid JSON.
std::string errors_document(const run_outcome& outcome);

// Writes text to path as a whole: under a temporary name first, renamed into
// place once written and closed. Returns 0 on success, 1 otherwise.
int write_text_file(const char* path, const std::string& text);
