// Where the files of side B begin on the tape. The turbo format opens every
// file with a pilot tone: a long run of its shortest pulse, after a pause.
// A load that failed may have run on past the next file's start, so a
// salvage looks for the next file's own pilot tone instead of starting where
// the failed load stopped; the diagnosis uses the same landmarks to tell a
// file's own stretch of tape from the files after it.
#pragma once

#include <cstdint>

#include "tape/pulse_classes.h"

// A pilot tone holds this many pulses of its class at least; the format
// writes about 2000, and a file's data rarely holds so many in a row.
inline constexpr int32_t min_pilot_pulses = 512;

// A pulse this long is a pause; the format puts one between a file's
// trailer and the next file's pilot tone.
inline constexpr uint32_t pause_pulse_cycles = 20000;

// Pulses first to end - 1 of one pilot tone. A file's trailer (a few pulses
// of the pilot's class), the pause and the next file's pilot make one tone,
// which then holds the pause; a run of zero bits in a file's data holds none.
struct pilot_tone {
    int32_t first;
    int32_t end;
    int32_t after_pause;  // 1: a pause lies in it or right before it
};

// A side's pulse classes; the shortest (the format's zero bit, of which
// pilots are made) is the pilots' class.
struct side_classes {
    pulse_class classes[max_pulse_classes];
    int32_t count;
};

void find_side_classes(const uint32_t* pulses, int32_t count, side_classes* out);

// The first pilot tone that begins at pulse `from` or later (a tone that
// runs through `from` is not one); first -1 when none does or the side
// shows no class. A single stray pulse, outside every class (a glitch of
// worn tape), does not end a tone; a pulse of another class or two strays
// in a row do.
pilot_tone next_pilot_tone(const uint32_t* pulses, int32_t count, const side_classes& side,
                           int32_t from);

// The first tone after a pause, a file's start, from pulse `from` on; with
// running_through set, a tone that runs through `from` is one too (where a
// load begins at the end of the file before, it stands on its own file's
// tone or just before it). first -1 when there is none.
pilot_tone next_file_tone(const uint32_t* pulses, int32_t count, const side_classes& side,
                          int32_t from, bool running_through);
