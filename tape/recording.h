// Sound recordings of a cassette side (WAV, AIFF, FLAC, Ogg and whatever
// else libsndfile reads) turned into the same pulse list as a TAP image.
//
// The samples are streamed in blocks, so memory does not grow with the
// recording's length beyond the pulse list itself. Every channel is
// followed until one of them shows a pilot tone; from then on only the
// channel with the most regular pulses is. Polarity is chosen at the end
// from the pulse classes at the start of the side, and the lengths are
// converted into PAL CPU cycles, corrected for a deck's speed when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tape/tape.h"

// Lowest sample rate taken: below it a 208-cycle turbo pulse (4.7 kHz)
// spans fewer than 4.7 samples and cannot be timed reliably.
inline constexpr int32_t lowest_sample_rate = 22050;

// How the user wants a recording read; the defaults choose everything.
struct recording_options {
    int32_t channel = 0;         // 1-based channel to read; 0 takes the strongest
    bool invert = false;         // the other polarity than the automatic choice
    bool speed_auto = false;     // correct by the speed measured on a standard leader
    double speed_percent = 0.0;  // the deck ran this much fast (+) or slow (-)
};

// What reading a recording found, for the tool's summary and the analysis.
struct recording_facts {
    bool is_recording;      // false: the input was a TAP image
    char format[96];        // libsndfile's names of the container and encoding
    int32_t sample_rate;
    int32_t channels;
    int32_t bits;           // of the sample format, 0 for a compressed or float one
    bool lossy;             // a lossy codec's (MP3, Vorbis, Opus): it may have damaged the pulses
    int64_t frames;         // read, not as the header declares
    double seconds;
    int32_t channel;        // 1-based channel used
    bool channel_chosen;    // true: chosen by strength, false: given
    bool rising_edges;      // the edge direction whose periods are the pulses
    bool inverted_by_user;  // --invert turned the automatic choice round
    // Levels of the channel used, relative to full scale.
    double peak;
    double rms;
    double dc_offset;
    int64_t clipped_samples;
    // The deck's speed deviation measured on a standard ROM leader, in per
    // cent; leader_found false where the recording has none.
    bool leader_found;
    double measured_speed_percent;
    double applied_speed_percent;  // the correction the pulse lengths carry
    // Pulses mended by the side's classes (pulse_repair.h): joined to a
    // neighbour, and cut in two.
    int32_t pulses_joined;
    int32_t pulses_cut;
    // The length of sound the header declares, 0 where it leaves it open: a
    // recording shorter than that (a copy broken off, a download cut short)
    // is read as far as it goes and said to be cut short. streamed: read
    // from a pipe.
    double declared_seconds;
    bool streamed;
};

// Reads the recording at path (or, with data non-null, the size bytes at
// data) with the options' channel, polarity and speed; speed_auto corrects
// by the speed measured on the recording's own leader and fails without one. Returns 0 and a newly allocated pulse list
// (free_pulse_list), or 1 with a one-line message "<name>: <what is wrong>"
// in message. facts is filled as far as the reading got.
int read_recording(const char* path, const uint8_t* data, size_t size,
                   const recording_options& options, pulse_list* out, recording_facts* facts,
                   char* message, int32_t message_size);

// The same for a recording read once from its start, as a pipe gives it:
// the caller has read its first prefix_size bytes (to tell what it is), the
// rest follows in stream, which is closed. Only containers whose header
// stands before the sound (WAV, AIFF, AU, FLAC, Ogg), with encodings read
// sample by sample, are taken from a pipe; any other recording libsndfile
// knows, and one whose header it could find only by seeking, gets the
// message "<name>: this kind of recording cannot be read from a pipe; give
// it as a file", status 2 (so it may be audio). Nothing is read past the
// bytes the pipe held, and memory stays bounded as for a file.
int read_recording_stream(const char* name, std::FILE* stream, const uint8_t* prefix, int32_t prefix_size,
                          const recording_options& options, pulse_list* out, recording_facts* facts,
                          char* message, int32_t message_size);

// One deck plays both sides: with speed_auto, side B is read at the speed
// measured on side A's leader (side B holds turbo blocks only), whether side
// A was a recording (its facts) or a TAP image (its pulses). Returns false
// when side A was a TAP image without a standard leader.
bool side_b_options(const recording_options& options, const recording_facts& side_a_facts,
                    const uint32_t* side_a_pulses, int32_t side_a_count, recording_options* side_b);

// "the file is cut short: its header declares 64.6 s of sound, the file
// holds 3.4 s" (or of a stream, which "held" it) for a recording shorter
// than it declares; false and nothing written for any other.
bool recording_cut_short_text(const recording_facts& facts, char* text, int32_t text_size);

// "rising edges", "falling edges (--invert)" and the like, for summaries.
const char* recording_polarity_name(const recording_facts& facts);
