// A cassette side as the user hands it over: a TAP image or a sound
// recording, told apart by the file's content, read into one pulse list.
#pragma once

#include <cstdint>

#include "tape/recording.h"
#include "tape/tape.h"

// Reads the side at path. A file that opens with the TAP magic, and
// anything that is not a readable regular file, goes to the TAP reader
// with its messages unchanged; any other file is read as a recording with
// the options. Returns 0 with a newly allocated pulse list (free_pulse_list)
// or 1 with a one-line message. facts->is_recording tells which it was.
int read_tape_input(const char* path, const recording_options& options, pulse_list* out,
                    recording_facts* facts, char* message, int32_t message_size);

// The same, reading path once (so a pipe reads like a file), for a caller
// that looks at a TAP image's own bytes: a TAP comes back as its bytes in
// tap_bytes (free_tap_bytes; pulses with tap_pulses_of_bytes), a recording
// as pulses in out with facts->is_recording; tap_bytes is null then.
int read_tape_input_once(const char* path, const recording_options& options, pulse_list* out,
                         recording_facts* facts, uint8_t** tap_bytes, int32_t* tap_size, char* message,
                         int32_t message_size);

// True when read_tape_input would read path as a recording, or explain it
// as one: a regular file that is not a TAP image, or is named as a
// recording.
bool tape_input_is_recording(const char* path);
