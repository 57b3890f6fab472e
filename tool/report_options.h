// The options that ask for more than the extraction: --salvage (go on after
// a side-B file fails and keep what loaded) and --json-errors FILE (write
// the diagnosis of a failed run as JSON). They may stand anywhere among the
// arguments.
#pragma once

struct report_options {
    int salvage;
    const char* json_errors;  // null: none asked for
};

// Takes the two options out of argv (the other arguments keep their order
// and argc shrinks to match). Returns 0, or 1 when --json-errors has no file
// name after it.
int take_report_options(int* argc, char** argv, report_options* options);
