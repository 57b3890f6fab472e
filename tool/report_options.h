// The options that ask for more than the extraction: --salvage (go on after
// a side-B file fails and keep what loaded), --json-errors FILE (write the
// diagnosis of a failed run as JSON) and --spare DUMP (a further dump of
// side B to take the files from that the main one loses; repeatable). They
// may stand anywhere among the arguments.
#pragma once

#include "extraction/spares.h"

// As many as the extraction takes.
inline constexpr int max_spare_options = max_spares;

struct report_options {
    int salvage;
    const char* json_errors;  // null: none asked for
    const char* spares[max_spare_options];
    int spare_count;
};

// Takes the options out of argv (the other arguments keep their order and
// argc shrinks to match). Returns 0, 1 when --json-errors has no file name
// after it, 2 when --spare has none, 3 for more spares than
// max_spare_options.
int take_report_options(int* argc, char** argv, report_options* options);
