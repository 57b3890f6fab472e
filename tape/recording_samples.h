// The part of reading a recording that works on samples, whatever decoded
// them: the checks of the format, the edge detectors on every channel until
// one shows a pilot, the level checks, the polarity and the speed. The
// samples come in blocks from a sample_source: libsndfile's reads on the
// command line (tape/recording.cpp), the samples a browser decoded in the
// web page.
#pragma once

#include <cstdint>

#include "tape/recording.h"

// Interleaved frames in blocks. 8- and 16-bit PCM comes as 16-bit codes
// (read_pcm16; the detector sums them as integers), anything else as
// floats at full scale 1 (read_float). Each read returns the frames it
// gave, 0 at the end.
struct sample_source {
    void* user;
    int64_t (*read_pcm16)(void* user, int16_t* into, int32_t frames);
    int64_t (*read_float)(void* user, float* into, int32_t frames);
    // Called once the samples have ended, with the facts of the reading
    // filled in: the source's own word on the reading (a read error, a
    // stream cut short), 0 or 1 with the message. May be null.
    int (*after_reading)(void* user, const recording_facts& f, const char* name, char* message,
                         int32_t message_size);
};

// The format's rate, channels and the channel asked for, checked before
// any sample is read (f.sample_rate, f.channels and f.bits filled).
int check_recording_format(const recording_facts& f, const char* name, const recording_options& options,
                           char* message, int32_t message_size);

// Reads the samples to their end and turns the chosen channel's periods
// into the pulse list, as read_recording describes; f has the format's
// facts filled in and passed check_recording_format.
int read_samples(const sample_source& source, const char* name, const recording_options& options,
                 pulse_list* out, recording_facts& f, char* message, int32_t message_size);

// A printf-style message into message; returns 1.
__attribute__((format(printf, 3, 4)))
int recording_fail(char* message, int32_t message_size, const char* format, ...);
