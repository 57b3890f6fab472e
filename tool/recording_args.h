// The extractor's options for sound recordings among its inputs, and the
// lines of its run summary that say how each recording was read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "extraction/extraction.h"

// Takes --channel N, --invert and --speed PERCENT|auto (also as
// --option=value) out of argv wherever they stand, keeping the other
// arguments in order, and returns how many are left; -1 with a one-line
// message for a value that is not one.
int take_recording_options(int argc, char** argv, recording_options* options, char* message,
                           int32_t message_size);

// One line per recording among the inputs: channel, polarity and speed,
// and a warning for one shorter than its header declares; a note when
// recording options were given and both sides are TAP images.
void print_recording_summary(std::FILE* out, const recording_session& session,
                             const char* side_a_path, const char* side_b_path);
